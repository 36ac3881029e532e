// The record a release log keeps of one release: a few lines of text that a monitor reads without
// fetching the list, and that a launcher computes again from the list it received, so the log's
// proof binds exactly that list's release. The format is documented in docs/release-log.md.
#pragma once

#include "Merkle.h"

#include "../ListTrailer.h"
#include "../ManifestEntry.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct ReleasedPatcher {
    std::string name; // as the list names it: the patcher's name in any case
    int64_t size = 0;
    fw::Sha256Digest sha256{};

    bool operator==(const ReleasedPatcher&) const = default;
};

struct ReleaseRecord {
    std::string channel;
    uint64_t release = 0;
    int64_t releaseExpires = 0;
    fw::Sha256Digest signedDigest{};        // SHA-256 of the exact bytes the release keys signed
    std::vector<ReleasedPatcher> patchers;  // every entry named as the patcher, in the list's order

    bool operator==(const ReleaseRecord&) const = default;
};

// The record of the signed list `bytes` (its regions, trailer and entries as read); nothing when
// the platform cannot hash.
std::optional<ReleaseRecord> ReleaseRecordOf(std::span<const uint8_t> bytes, const SignedRegions& regions,
                                             const ListTrailer& trailer, const std::vector<ManifestEntry>& entries);

// The record's text, the leaf's data: one "<field> <value>" line each, ending in a newline.
std::string ReleaseLeafText(const ReleaseRecord& record);
// Reads a leaf written by ReleaseLeafText, exactly; nothing, with the reason in `error`, otherwise.
std::optional<ReleaseRecord> ParseReleaseLeaf(std::string_view text, std::string& error);
// The leaf's hash in the log's tree.
std::optional<TreeHash> ReleaseLeafHash(const ReleaseRecord& record);
