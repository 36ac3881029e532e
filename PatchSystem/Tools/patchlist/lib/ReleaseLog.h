// A release log as static files in the tiled layout: "checkpoint" (the signed note of the latest
// tree), "tile/<level>/<index>" (256 hashes of one level of the tree, 32 bytes each; a partial
// tile "<index>.p/<width>") and "tile/entries/<index>" (256 entries, each after its length in two
// bytes, big-endian). An index is written in groups of three digits, all but the last after an
// "x": 1234067 is "x001/x234/067". Level L holds the hashes of subtrees of 256^L leaves.
// Read from a folder or over HTTP; written only to a folder, each file through a temporary file
// and a rename, the checkpoint last, a full tile never rewritten.
#pragma once

#include "../../../PatchManifest/transparency/Merkle.h"
#include "../../../PatchManifest/transparency/Note.h"
#include "../../../PatchManifest/transparency/Tiles.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

inline constexpr size_t LOG_ENTRY_MAX = 0xffff;

// Where a log is read from: a folder, or a URL under which its files are served.
class LogSource {
public:
    explicit LogSource(std::string where) : where_(std::move(where)) {}
    // The file at `relative`, at most `limit` bytes; false with the reason in `error`.
    bool Read(const std::string& relative, size_t limit, std::vector<uint8_t>& bytes, std::string& error) const;
    const std::string& Where() const { return where_; }

private:
    std::string where_;
};

// What a log holds at its checkpoint.
struct LogState {
    std::string note;        // the checkpoint note as served
    Checkpoint checkpoint;
    std::vector<TreeHash> leaves; // every leaf hash of the checkpoint's tree
    bool alarm = false; // set when a read failed because the log is not what it must be (not a fetch failure)
};

// Reads the checkpoint, which must be of `key`'s log and signed by it. False with the reason in `error`.
bool ReadCheckpoint(const LogSource& source, const NoteVerifierKey& key, LogState& state, std::string& error);

// Reads the leaf hashes of the checkpoint's tree from the level-0 tiles: those after `known`
// (leaves already read and trusted, such as a monitor's) from the tile they fall in on, and checks
// that they and `known` make the checkpoint's root. False with the reason in `error`.
bool ReadLeaves(const LogSource& source, const std::vector<TreeHash>& known, LogState& state, std::string& error);

// Reads the entries [from, state.leaves.size()) and checks each against its leaf hash.
bool ReadEntries(const LogSource& source, LogState& state, uint64_t from, std::vector<std::string>& entries,
                 std::string& error);

// Checks every tile above level 0 against the leaves. False with the reason in `error`.
bool CheckUpperTiles(const LogSource& source, LogState& state, std::string& error);

// Writes into the log folder `directory` the entries and tiles of a tree of `leaves` that grew
// from `oldSize` leaves by `added` (the new entries' data, in order), then `note` as the
// checkpoint. A full tile already complete at `oldSize` is never written again.
bool WriteLog(const std::filesystem::path& directory, const std::vector<TreeHash>& leaves, uint64_t oldSize,
              const std::vector<std::string>& added, const std::vector<std::string>& oldTailEntries,
              const std::string& note, std::string& error);

// The entries of the partial entries tile that `size` leaves end in (empty when it ends on a full one).
bool ReadTailEntries(const LogSource& source, uint64_t size, std::vector<std::string>& entries, std::string& error);
