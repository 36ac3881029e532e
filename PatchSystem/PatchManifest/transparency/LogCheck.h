// Whether a list's release is in the release log that a launcher trusts: the checkpoint is of the
// log's origin and signed by its key, and the proof shows the leaf computed from the list's own
// bytes in that checkpoint's tree.
#pragma once

#include "LogProof.h"
#include "Note.h"
#include "ReleaseLeaf.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

// The witnesses that must have cosigned a checkpoint: at least `threshold` distinct ones of
// `keys` (none: no cosignature is needed).
struct WitnessQuorum {
    std::vector<NoteVerifierKey> keys;
    size_t threshold = 1;

    bool operator==(const WitnessQuorum&) const = default;
};

// Where the release stands in the log, once proven, and which witnesses saw that tree.
struct LogPlace {
    uint64_t index = 0;
    Checkpoint checkpoint;
    std::vector<std::string> cosigners; // the witnesses whose cosignatures counted
    std::vector<std::string> missing;   // the others
};

// The place of `record` in the log of `key` (whose name is the log's origin), by the proof part
// `proofBytes` (empty: the list carries none), its checkpoint cosigned as `quorum` requires.
// Nothing, with the cause in `error`, otherwise.
std::optional<LogPlace> CheckLogProof(std::span<const uint8_t> proofBytes, const ReleaseRecord& record,
                                      const NoteVerifierKey& key, const WitnessQuorum& quorum, std::string& error);

// The checkpoint note `text`, when it is of the log of `key` and signed by it; `note` (optional)
// receives the note.
std::optional<Checkpoint> SignedCheckpoint(std::string_view text, const NoteVerifierKey& key, std::string& error,
                                           Note* note = nullptr);

// The distinct witnesses of `quorum` that validly cosigned `note`, and those that did not.
void CountCosigners(const Note& note, const WitnessQuorum& quorum, std::vector<std::string>& cosigners,
                    std::vector<std::string>& missing);
