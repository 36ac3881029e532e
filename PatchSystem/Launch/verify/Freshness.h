// Whether a signed list is current: its version against what was accepted before under the same
// key (or the build's floor), and its expiry against the later of the clock and the latest issued
// time seen. Plain values in and out, so every rule is tested without a clock or a store.
#pragma once

#include "../../Framework/Signature.h"
#include "../../PatchManifest/ListTrailer.h"

#include <cstdint>
#include <optional>
#include <string>

// What a launcher keeps of the lists that one key signed and it accepted.
struct RememberedList {
    uint64_t version = 0; // the highest list version
    int64_t issued = 0;   // the latest issued time

    bool operator==(const RememberedList&) const = default;
};

enum class Freshness { Fresh, Rollback, Expired };

// Rollback: the list's version is below the remembered one, or below `floor` (which also holds
// when something is remembered). Expired: the list expires before the reference time, the later
// of `now` and the remembered issued time, so a clock set back revives nothing. An equal version
// is fresh: nothing new was published.
Freshness JudgeFreshness(const ListTrailer& list, const std::optional<RememberedList>& memory, uint64_t floor,
                         int64_t now);

// What is remembered after `list` was accepted: the higher version and the later issued time.
RememberedList Remember(const std::optional<RememberedList>& memory, const ListTrailer& list);

// The stored form: "<version> <issued>" in decimal. Anything else reads as nothing remembered.
std::string FormatRemembered(const RememberedList& memory);
std::optional<RememberedList> ParseRemembered(const std::string& text);

// The name under which a key's memory is kept: "list-" and the first 16 bytes of the SHA-256 of
// its point, in hexadecimal, so each key has a ratchet of its own.
std::string MemoryNameOf(const fw::P256Point& key);
