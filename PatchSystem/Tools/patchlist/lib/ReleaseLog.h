// A release log as static files in the tiled layout: "checkpoint" (the signed note of the latest
// tree), "tile/<level>/<index>" (256 hashes of one level of the tree, 32 bytes each; a partial
// tile "<index>.p/<width>") and "tile/entries/<index>" (256 entries, each after its length in two
// bytes, big-endian). An index is written in groups of three digits, all but the last after an
// "x": 1234067 is "x001/x234/067". Level L holds the hashes of subtrees of 256^L leaves.
// Read from a folder or over HTTP; written only to a folder, each file through a temporary file
// and a rename, the checkpoint last. A new release touches only the tree's right edge: one tile
// per level and the entries it joins. The partial tiles of an index go once its full tile and the
// checkpoint that covers it are written; readers then read the full tile.
#pragma once

#include "../../../PatchManifest/transparency/Merkle.h"
#include "../../../PatchManifest/transparency/Note.h"
#include "../../../PatchManifest/transparency/Tiles.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

inline constexpr size_t LOG_ENTRY_MAX = 0xffff;

// Where a log is read from: a folder, or a URL under which its files are served.
class LogSource {
public:
    explicit LogSource(std::string where) : where_(std::move(where)) {}
    // The file at `relative`, at most `limit` bytes; false with the reason in `error`, and in
    // `missing` whether the file is not there at all (no such file, an HTTP 404).
    bool Read(const std::string& relative, size_t limit, std::vector<uint8_t>& bytes, std::string& error,
              bool* missing = nullptr) const;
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

// The tile of `level` (-1: entries) at `index` with `width` items: its partial tile, or, once that is
// retired, the first `width` items of its full tile. False with the reason in `error`.
bool ReadTile(const LogSource& source, int level, uint64_t index, size_t width, std::vector<uint8_t>& bytes,
              std::string& error);

// The hashes of the tree of `size` leaves of the log at `source`, read through its tiles (the reader
// keeps `source` by reference).
TileHashReader TilesOf(const LogSource& source, uint64_t size);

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

// The signed checkpoint note of a tree with `root`; nothing when it cannot be signed.
using NoteSigner = std::function<std::optional<std::string>(const TreeHash& root)>;

// Appends `leaf` (the hash of `entry`) to the log folder `directory` of `size` leaves whose last
// partial entries tile holds `tailEntries`: the entries tile, then at each level the right-edge
// tile the new hash joins, then the checkpoint `sign` makes for the new root. Reads one tile per
// level. The new `note` and `root` on success;
// false with the reason in `error`, the log still the log of its last checkpoint.
bool AppendToLog(const std::filesystem::path& directory, uint64_t size, const TreeHash& leaf, const std::string& entry,
                 const std::vector<std::string>& tailEntries, const NoteSigner& sign, std::string& note, TreeHash& root,
                 std::string& error);

// Removes the partial tiles of the last full tile of each level of a log of `size` leaves (its
// checkpoint written): the layout lets them go, readers take the full tile.
void RetirePartialTiles(const std::filesystem::path& directory, uint64_t size);

// The entries of the partial entries tile that `size` leaves end in (empty when it ends on a full one).
bool ReadTailEntries(const LogSource& source, uint64_t size, std::vector<std::string>& entries, std::string& error);
