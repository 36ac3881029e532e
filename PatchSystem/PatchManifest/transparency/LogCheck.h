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

// Where the release stands in the log, once proven.
struct LogPlace {
    uint64_t index = 0;
    Checkpoint checkpoint;
};

// The place of `record` in the log of `key` (whose name is the log's origin), by the proof part
// `proofBytes` (empty: the list carries none). Nothing, with the cause in `error`, otherwise.
std::optional<LogPlace> CheckLogProof(std::span<const uint8_t> proofBytes, const ReleaseRecord& record,
                                      const NoteVerifierKey& key, std::string& error);

// The checkpoint note `text`, when it is of the log of `key` and signed by it.
std::optional<Checkpoint> SignedCheckpoint(std::string_view text, const NoteVerifierKey& key, std::string& error);
