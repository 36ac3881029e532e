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
// `keys` (none: no cosignature is needed). A witness is its public key: the same key under two
// names is one witness.
struct WitnessQuorum {
    std::vector<NoteVerifierKey> keys;
    size_t threshold = 1;

    bool operator==(const WitnessQuorum&) const = default;
};

// A witness whose cosignature counted, and the time it gave.
struct Cosigner {
    std::string name;
    uint64_t time = 0; // seconds since 1970 UTC

    bool operator==(const Cosigner&) const = default;
};

// Where the release stands in the log, once proven, and which witnesses saw that tree.
struct LogPlace {
    uint64_t index = 0;
    Checkpoint checkpoint;
    std::vector<Cosigner> cosigners;  // the witnesses whose cosignatures counted
    std::vector<std::string> missing; // the others, each with why when it cosigned but did not count
    NoteVerifierKey log;              // the key its checkpoint is signed with
};


// The place of `record` in the log of `key` (whose name is the log's origin), by the proof part
// `proofBytes` (empty: the list carries none), its checkpoint cosigned as `quorum` requires by
// cosignatures dated no later than `latest` (the list's expiry: a witness cannot have seen the
// tree after the list stopped being current). Nothing, with the cause in `error`, otherwise.
std::optional<LogPlace> CheckLogProof(std::span<const uint8_t> proofBytes, const ReleaseRecord& record,
                                      const NoteVerifierKey& key, const WitnessQuorum& quorum, std::string& error,
                                      uint64_t latest = UINT64_MAX);

// The checkpoint note `text`, when it is of the log of `key` and signed by it; `note` (optional)
// receives the note.
std::optional<Checkpoint> SignedCheckpoint(std::string_view text, const NoteVerifierKey& key, std::string& error,
                                           Note* note = nullptr);

// The distinct witnesses of `quorum` that validly cosigned `note` at a time no later than
// `latest`, and those that did not (a late cosignature says so beside the name).
void CountCosigners(const Note& note, const WitnessQuorum& quorum, uint64_t latest, std::vector<Cosigner>& cosigners,
                    std::vector<std::string>& missing);
