// What a list carries to show that its release was written into a release log: the index of the
// release's leaf, the hashes that prove the leaf is in the log's tree, and the log's signed
// checkpoint of that tree (a note, with every signature line). The part is not signed by the list's
// keys: it proves itself, so a newer one may replace it. The byte layout is documented in
// docs/list-trailer.md.
#pragma once

#include "Merkle.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct LogProof {
    uint64_t index = 0;           // the leaf's place in the log, counted from 0
    std::vector<TreeHash> hashes; // the inclusion proof, at most PROOF_HASHES_MAX
    std::string checkpoint;       // the checkpoint note as the log served it: 1 to NOTE_BYTES_MAX bytes

    bool operator==(const LogProof&) const = default;
};

inline constexpr uint16_t LOG_PROOF_LAYOUT_VERSION = 1;

// Reads exactly `bytes` as a log proof (tag "PLLP", layout 1, the index, the hash count and the
// hashes, the note's length and the note); nothing, with the reason in `error`, otherwise. The
// note is only measured here; what it says is judged by whoever trusts a log key.
std::optional<LogProof> ParseLogProof(std::span<const uint8_t> bytes, std::string& error);

// The proof's bytes, for a proof within the bounds above.
std::vector<uint8_t> LogProofBytes(const LogProof& proof);
