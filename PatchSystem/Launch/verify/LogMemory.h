// What a launcher keeps of the release log: per log and channel, the largest checkpoint it
// accepted (tree size and root hash). A list's checkpoint is judged against it as a plain value:
// the same tree; a larger tree, to be proven an extension of it; or a fork (a smaller tree, or one
// of the same size with another root), which no honest log ever shows after the one remembered.
#pragma once

#include "ListMemory.h"

#include "../../PatchManifest/transparency/Merkle.h"
#include "../../PatchManifest/transparency/Note.h"

#include <cstdint>
#include <optional>
#include <string>

struct RememberedCheckpoint {
    uint64_t size = 0;
    TreeHash root{};

    bool operator==(const RememberedCheckpoint&) const = default;
};

enum class CheckpointStep {
    Same,   // the remembered tree, or nothing remembered: nothing to prove
    Larger, // accepted only once proven consistent with the remembered tree
    Fork,   // smaller than the remembered tree, or of its size with another root
};

CheckpointStep JudgeCheckpoint(const Checkpoint& seen, const std::optional<RememberedCheckpoint>& memory);

// The name under which the checkpoints of the log `log` (its origin and its key) are remembered on
// `channel`: "log.<the first 16 hexadecimal digits of the origin's SHA-256>-<the first 16 of the
// SHA-256 of the key's type and public key>", then ".<channel>" for a named one. A log that
// changes its key is another log: a new key starts a memory of its own.
std::string LogMemoryNameOf(const std::string& channel, const NoteVerifierKey& log);
// The name launchers gave the memory before it named the key: the origin's part alone. Read only
// for a log whose key is the build's own, which is the key those memories were made under.
std::string OriginOnlyLogMemoryNameOf(const std::string& channel, const std::string& origin);

// The stored form: "<size> <root in hexadecimal>". Anything else reads as unreadable.
std::string FormatRememberedCheckpoint(const RememberedCheckpoint& memory);
std::optional<RememberedCheckpoint> ParseRememberedCheckpoint(const std::string& text);

struct CheckpointMemoryRead {
    MemoryRead::State state = MemoryRead::State::Nothing;
    std::optional<RememberedCheckpoint> value; // with State::Remembered
};
CheckpointMemoryRead ReadCheckpointMemory(const fw::CRememberedValues& store, const std::string& name);
// Raises what is stored under `name` to `seen`, reading it again first: only a larger tree
// replaces what is there, and an unreadable value is kept.
MemoryWrite RaiseCheckpointMemory(const fw::CRememberedValues& store, const std::string& name,
                                  const RememberedCheckpoint& seen);
