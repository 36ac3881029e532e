// The signed trailer of a patch list: after the last counted entry of "list.bin", where readers
// that do not know it never look. It binds the list to a channel, a rising version and a time
// window, and gives each entry's SHA-256. The byte layout is documented in docs/list-trailer.md.
#pragma once

#include "ManifestReader.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct ListTrailer {
    static constexpr size_t CHANNEL_MAX = 64;

    std::string channel;   // letters, digits, ".", "_" and "-"; may be empty
    uint64_t version = 0;  // rises with every publish and every refresh
    int64_t issued = 0;    // seconds since 1970-01-01 UTC
    int64_t expires = 0;   // the same; later than `issued`
    std::vector<std::array<uint8_t, 32>> sha256; // one per counted entry, in entry order

    bool operator==(const ListTrailer&) const = default;
};

struct TrailerParse {
    bool present = false; // something follows the counted entries
    ListTrailer trailer;  // valid only when present and `error` is empty
    std::string error;    // why a trailer that is present was refused
};

// Reads what follows the counted entries: `size` bytes at `data`, for a list of `entryCount`
// entries. Nothing there is no trailer. Anything else must be exactly one well-formed trailer: a
// wrong tag or layout version, a channel that is too long or holds other characters, an expiry
// not after the issued time, a hash count other than `entryCount`, a short read or bytes after
// it refuse the whole trailer. A pure function: it never reads past `size`.
TrailerParse ParseTrailer(const uint8_t* data, size_t size, size_t entryCount);

// Whether `channel` may stand in a trailer; empty text when it may, or why not.
std::string CheckChannel(const std::string& channel);

// The trailer's bytes, for a trailer that CheckChannel and the time rule allow.
std::vector<uint8_t> TrailerBytes(const ListTrailer& trailer);

// A whole list read with its trailer.
struct TrailedList {
    ManifestParse manifest;
    TrailerParse trailer;
};

// Reads the manifest at `data`, then what follows its counted entries as the trailer. A malformed
// manifest leaves the trailer unread (not present).
TrailedList ReadTrailedList(const uint8_t* data, uint32_t size);
