// Whether a signed list is current: its release version against what this product accepted before
// on its channel (or the build's floor), and its expiry against the later of the clock and the
// latest issued time seen. Plain values in and out, so every rule is tested without a clock or a
// store.
#pragma once

#include "../../PatchManifest/ListTrailer.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// What a launcher keeps of the lists it accepted on one channel, whichever keys signed them.
struct RememberedList {
    uint64_t release = 0; // the highest release version: only release keys sign it
    int64_t issued = 0;   // the latest issued time, never later than the clock then plus ISSUED_MARGIN

    bool operator==(const RememberedList&) const = default;
};

// How far ahead of the player's clock an issued time is ever remembered: a list issued by a
// publisher's (or a refresh key's) clock years ahead can hold the reference time at most this far
// ahead, so it never makes later, correct lists look expired.
inline constexpr int64_t ISSUED_MARGIN = 86400;

enum class Freshness { Fresh, Rollback, ReleaseExpired, Expired };

// Rollback: the list's release version is below the remembered one, or below `floor` (which also
// holds when something is remembered). ReleaseExpired: the release keys vouched for this release
// only until before the reference time, the later of `now` and the remembered issued time.
// Expired: the list's freshness expires before that reference time, so a clock set back revives
// nothing. An equal release version is fresh: the same content, refreshed or not.
Freshness JudgeFreshness(const ListTrailer& list, const std::optional<RememberedList>& memory, uint64_t floor,
                         int64_t now);

// What a launcher keeps of the key sets it accepted on one channel: the highest version, and the
// SHA-256 of that version's statement (unknown when an earlier launcher remembered the version alone).
struct RememberedKeySet {
    uint64_t version = 0;
    std::optional<std::array<uint8_t, 32>> statement;

    bool operator==(const RememberedKeySet&) const = default;
};

enum class KeySetFreshness { Fresh, BelowFloor, Older, Twin, Expired };

// BelowFloor: the key set's version is below `floor`, the lowest one the launcher was built to
// accept (so a key retired before it was built stays retired on a fresh install). Older: below the
// remembered version (the highest accepted, so a retired key stays retired). Twin: the remembered
// version with another statement: one version names one set of keys. Expired: it expires before
// `reference`, the later of the clock and the remembered issued time.
KeySetFreshness JudgeKeySet(uint64_t version, const std::array<uint8_t, 32>& statement, int64_t expires,
                            const std::optional<RememberedKeySet>& memory, uint64_t floor, int64_t reference);

// Why a list JudgeFreshness did not find Fresh was refused, as the run log says it: the bound it
// fell below, or the time that passed before the reference time.
std::string FreshnessRefusal(Freshness judged, const ListTrailer& list, const std::optional<RememberedList>& memory,
                             uint64_t floor, int64_t now);

// The two bounds JudgeFreshness judges by: the lowest release accepted, and the reference time.
uint64_t LowestRelease(const std::optional<RememberedList>& memory, uint64_t floor);
int64_t ReferenceTime(const std::optional<RememberedList>& memory, int64_t now);

// What is remembered after `list` was accepted at `now`: the higher release version and the later
// issued time, that time taken no further than `now` + ISSUED_MARGIN.
RememberedList Remember(const std::optional<RememberedList>& memory, const ListTrailer& list, int64_t now);

// The stored form: "<release> <issued>" in decimal. Anything else reads as nothing remembered.
std::string FormatRemembered(const RememberedList& memory);
std::optional<RememberedList> ParseRemembered(const std::string& text);

// The name under which the lists of `channel` are remembered: "release" for the empty channel,
// "release.<channel>" otherwise. One memory for every key, so that rotating keys opens no window
// for older lists.
std::string MemoryNameOf(const std::string& channel);

// The stored form of a key set's memory: "<version> <statement SHA-256 in hexadecimal>". A bare
// "<version>" (what earlier launchers wrote) reads as that version with its statement unknown.
std::string FormatRememberedKeySet(const RememberedKeySet& memory);
std::optional<RememberedKeySet> ParseRememberedKeySet(const std::string& text);

// The name under which the key sets of `channel` are remembered: "keyset" for the empty channel,
// "keyset.<channel>" otherwise. Earlier launchers kept one "keyset" for the whole product; a bare
// version there still counts for every channel (KEYSET_MEMORY_NAME).
std::string KeySetMemoryNameOf(const std::string& channel);
inline constexpr char KEYSET_MEMORY_NAME[] = "keyset";
