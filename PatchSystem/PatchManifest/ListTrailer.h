// The signed trailer of a patch list: after the last counted entry of "list.bin", where readers
// that do not know it never look. Its content part binds the list to a channel, a release version
// and each entry's SHA-256; its freshness part gives the issued and expiry times; its signature
// block carries the signatures of both, and a footer at the very end of the file says where that
// block begins, so the signatures are found and checked before anything else is read. The byte
// layout is documented in docs/list-trailer.md.
#pragma once

#include "ManifestReader.h"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct ListTrailer {
    static constexpr size_t CHANNEL_MAX = 64;

    std::string channel;   // letters, digits, ".", "_" and "-"; may be empty
    uint64_t release = 0;  // the release version: rises whenever the content changes
    int64_t issued = 0;    // seconds since 1970-01-01 UTC
    int64_t expires = 0;   // the same; later than `issued`
    std::vector<std::array<uint8_t, 32>> sha256; // one per counted entry, in entry order
    // Until when the release keys vouch for this release (seconds since 1970-01-01 UTC); part of
    // the content, so only release keys set it, and no freshness can carry the release past it.
    int64_t releaseExpires = std::numeric_limits<int64_t>::max();

    bool operator==(const ListTrailer&) const = default;
};

// What a signature vouches for. Release: the entries and the content part (what is released).
// Freshness: all of that and the times (that it is still current).
enum class SignatureRole : uint8_t { Release = 1, Freshness = 2 };

// The SHA-256 of a public key's DER form (SubjectPublicKeyInfo): how a signature names its key.
using KeyId = std::array<uint8_t, 32>;

struct ListSignature {
    SignatureRole role = SignatureRole::Release;
    KeyId key{};
    std::vector<uint8_t> der; // ECDSA P-256, DER

    bool operator==(const ListSignature&) const = default;
};

inline constexpr size_t SIGNATURES_MAX = 16;      // in one list
inline constexpr size_t SIGNATURE_DER_MIN = 8;    // the shortest DER that ParseSignatureDer could take
inline constexpr size_t SIGNATURE_DER_MAX = 72;   // the longest DER of a P-256 signature
inline constexpr uint16_t TRAILER_LAYOUT_VERSION = 3;

// Where the parts of a signed list lie, as offsets from the file's first byte.
struct SignedRegions {
    size_t contentEnd = 0;   // the release signatures cover the bytes before this
    size_t freshnessEnd = 0; // the freshness signatures cover the bytes before this
    size_t keySetEnd = 0;    // a key set, if any, lies from freshnessEnd to here
    size_t proofEnd = 0;     // a log proof, if any, lies from keySetEnd to here; the signature block follows
    std::vector<ListSignature> signatures;
};

// The most bytes a log proof may take (what follows the key set when a list carries one).
inline constexpr size_t LOG_PROOF_BYTES_MAX = 20 * 1024;

// The key set after the freshness part, and the log proof after it; empty when there is none.
std::span<const uint8_t> KeySetOf(std::span<const uint8_t> bytes, const SignedRegions& regions);
std::span<const uint8_t> LogProofOf(std::span<const uint8_t> bytes, const SignedRegions& regions);

// Finds the signature block from the footer at the end of `bytes` and reads it, without looking
// at the entries: nothing when there is no footer, it points outside the file, or the block is
// malformed (a count of 0 or above SIGNATURES_MAX, an unknown role, a length outside the DER
// bounds, bytes left over). `error` says why. A pure function: it never reads past the span.
std::optional<SignedRegions> LocateSignatures(std::span<const uint8_t> bytes, std::string& error);

// The exact message that a signature of `role` covers: a fixed context text naming the role,
// then the bytes of the list before the role's end.
std::vector<uint8_t> SignedMessage(std::span<const uint8_t> bytes, const SignedRegions& regions, SignatureRole role);

struct TrailerParse {
    bool present = false;                  // something follows the counted entries
    ListTrailer trailer;                   // valid only when present and `error` is empty
    std::vector<ListSignature> signatures; // the same
    std::vector<uint8_t> keySet;           // the same: the key set's bytes, empty when there is none
    std::vector<uint8_t> logProof;         // the same: the log proof's bytes, empty when there is none
    std::string error;                     // why a trailer that is present was refused
};

// Reads what follows the counted entries: `size` bytes at `data`, for a list of `entryCount`
// entries (layout 3 only; the earlier layouts are refused). Nothing there is no trailer. Anything else must be exactly one well-formed trailer: a
// wrong tag or layout version, a channel that is too long or holds other characters, an expiry
// not after the issued time, a hash count other than `entryCount`, a malformed key set, log proof,
// signature block or footer, a short read or bytes left over refuse the whole trailer. A pure function: it never
// reads past `size`.
TrailerParse ParseTrailer(const uint8_t* data, size_t size, size_t entryCount);

// Whether `channel` may stand in a trailer; empty text when it may, or why not.
std::string CheckChannel(const std::string& channel);

// The trailer's content and freshness parts (no signatures), for a trailer that CheckChannel and
// the time rule allow. The release signatures cover the entries and the first
// ContentPartSize(trailer) bytes of these; the freshness signatures cover them all.
std::vector<uint8_t> TrailerBytes(const ListTrailer& trailer);
size_t ContentPartSize(const ListTrailer& trailer);

// What follows the freshness part: `keySet` (empty: none), `logProof` (empty: none), the signature
// block and the footer. At most SIGNATURES_MAX signatures, each of SIGNATURE_DER_MIN to
// SIGNATURE_DER_MAX bytes. A list without a proof ends as lists did before proofs existed.
std::vector<uint8_t> SignatureBlockBytes(const std::vector<ListSignature>& signatures,
                                         std::span<const uint8_t> keySet = {}, std::span<const uint8_t> logProof = {});

// A whole list read with its trailer.
struct TrailedList {
    ManifestParse manifest;
    TrailerParse trailer;
};

// Reads the manifest at `data`, then what follows its counted entries as the trailer. A malformed
// manifest leaves the trailer unread (not present).
TrailedList ReadTrailedList(const uint8_t* data, uint32_t size);

// The regions of a whole unsigned list: the entries end at `entriesEnd` and TrailerBytes(trailer)
// follow them.
SignedRegions RegionsOf(size_t entriesEnd, const ListTrailer& trailer);
