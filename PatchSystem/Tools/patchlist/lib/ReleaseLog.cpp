// The release log's files: read from a folder or a URL, written to a folder.
#include "ReleaseLog.h"

#include "Fetch.h"
#include "ListUpdate.h"
#include "Output.h"

#include "../../../PatchManifest/transparency/LogCheck.h"

#include <cstdio>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The most leaves the tools read of a log: far beyond any game's releases, and a bound on what a
// checkpoint from the network can make them fetch.
constexpr uint64_t LOG_LEAVES_MAX = uint64_t(1) << 24;
constexpr size_t CHECKPOINT_FILE_MAX = NOTE_BYTES_MAX;

// The hashes of every perfect subtree at tree level `height` (subtrees of 2^height leaves), in order.
std::vector<TreeHash> LevelHashes(const std::vector<TreeHash>& leaves, unsigned height)
{
    // Each pass pairs neighbours into their parents and drops an odd last hash, which has no
    // sibling. With height 8, 600 leaves shrink to 300, 150, 75, 37, 18, 9, 4 and 2, the two full
    // subtrees of 256.
    std::vector<TreeHash> level = leaves;
    for (unsigned k = 0; k < height; ++k) {
        std::vector<TreeHash> up(level.size() / 2);
        for (size_t i = 0; i < up.size(); ++i)
            up[i] = NodeHash(level[2 * i], level[2 * i + 1]).value_or(TreeHash{});
        level = std::move(up);
    }
    return level;
}

// The range from `from` to `from + count` must lie within `hashes`; nothing here checks it.
std::vector<uint8_t> Concatenated(const std::vector<TreeHash>& hashes, size_t from, size_t count)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(count * 32);
    for (size_t i = from; i < from + count; ++i)
        bytes.insert(bytes.end(), hashes[i].begin(), hashes[i].end());
    return bytes;
}

// Splits a bundle into its entries. It must end exactly at the end of an entry and hold `width` of
// them: a single byte left over, or a length larger than the rest, fails. After a failure
// `entries` may hold those split so far.
bool ParseBundle(const std::vector<uint8_t>& bytes, size_t width, std::vector<std::string>& entries)
{
    entries.clear();
    size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 2)
            return false;
        // The high byte comes first: the bytes 01 02 give a length of 258.
        const size_t length = static_cast<size_t>(bytes[at]) << 8 | bytes[at + 1];
        at += 2;
        // `at` stays within the size, so this subtraction can't wrap around.
        if (bytes.size() - at < length)
            return false;
        entries.emplace_back(reinterpret_cast<const char*>(bytes.data() + at), length);
        at += length;
    }
    return entries.size() == width;
}

// Nothing when the hash can't be made. That compares unequal to a leaf, so ReadEntries refuses the
// entry.
std::optional<TreeHash> HashOfEntry(const std::string& entry)
{
    return LeafHash(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(entry.data()), entry.size()));
}

} // namespace

bool LogSource::Read(const std::string& relative, size_t limit, std::vector<uint8_t>& bytes, std::string& error,
                     bool* missing) const
{
    // Set first, so the caller finds a defined answer on success as well.
    if (missing)
        *missing = false;
    if (IsUrl(where_)) {
        uint32_t status = 0;
        const std::string base = where_.ends_with("/") ? where_ : where_ + "/";
        const bool got = FetchUrl(base + relative, limit, bytes, status, error);
        // A 404 counts as missing; another status or a failed connection does not, so that
        // ReadTile doesn't take an outage for a retired tile.
        if (!got && missing)
            *missing = status == 404;
        return got;
    }
    const fs::path path = fs::u8path(where_) / fs::u8path(relative);
    const bool got = ReadWholeFile(path, limit, bytes, error);
    std::error_code ec;
    // Asks about the path itself, not what it links to: a dangling link fails to read but is not
    // missing.
    if (!got && missing)
        *missing = !fs::exists(fs::symlink_status(path, ec));
    return got;
}

bool ReadTile(const LogSource& source, int level, uint64_t index, size_t width, std::vector<uint8_t>& bytes,
              std::string& error)
{
    // The read limit follows from the width: 5 hashes may take 160 bytes, while an entry may take
    // 65535 bytes and its two of length.
    const size_t itemLimit = level < 0 ? 2 + LOG_ENTRY_MAX : 32;
    bool missing = false;
    if (source.Read(TilePath(level, index, width), width * itemLimit, bytes, error, &missing))
        return true;
    // The full tile is tried just for a partial tile that is absent. A full tile has nothing to
    // fall back on, and another failure is reported as it is.
    if (!missing || width == TILE_WIDTH)
        return false;
    // A partial tile is retired once its full tile exists; its items are the full tile's first ones.
    std::string fullError;
    if (!source.Read(TilePath(level, index, TILE_WIDTH), TILE_WIDTH * itemLimit, bytes, fullError)) {
        error += " (nor its full tile: " + fullError + ")";
        return false;
    }
    if (level >= 0) {
        // Keeps the first items: a width of 44 keeps 1408 bytes. A file of another size is handed
        // on uncut, for the caller's own check of size or content.
        if (bytes.size() == TILE_BYTES_MAX)
            bytes.resize(width * 32);
        return true;
    }
    // Entries vary in size, so the cut is found by stepping over `width` lengths. Two entries of 3
    // and 5 bytes move `at` from 0 to 5 to 12; the minimum keeps it inside the bytes when a length
    // runs past the end.
    size_t at = 0;
    for (size_t i = 0; i < width && bytes.size() - at >= 2; ++i)
        at = std::min(bytes.size(), at + 2 + (static_cast<size_t>(bytes[at]) << 8 | bytes[at + 1]));
    bytes.resize(at); // a bundle cut short stays short, and its reader says so
    return true;
}

TileHashReader TilesOf(const LogSource& source, uint64_t size)
{
    return TileHashReader(size, [&source](const std::string& path, size_t limit, std::vector<uint8_t>& bytes) {
        std::string error;
        bool missing = false;
        if (source.Read(path, limit, bytes, error, &missing))
            return TileFetch::Got;
        // The error text is dropped here; the reader learns just which of the three outcomes it
        // was.
        return missing ? TileFetch::Missing : TileFetch::Failed;
    });
}

bool ReadCheckpoint(const LogSource& source, const NoteVerifierKey& key, LogState& state, std::string& error)
{
    std::vector<uint8_t> bytes;
    if (!source.Read("checkpoint", CHECKPOINT_FILE_MAX, bytes, error))
        return false;
    // Kept before the signature is checked, so the state holds the served text even when it is
    // refused.
    state.note.assign(bytes.begin(), bytes.end());
    const auto checkpoint = SignedCheckpoint(state.note, key, error);
    if (!checkpoint) {
        // The log answered, but with a note that does not verify. The failed fetch above leaves
        // the alarm unset.
        state.alarm = true;
        error = source.Where() + ": " + error;
        return false;
    }
    state.checkpoint = *checkpoint;
    // Tested before ReadLeaves fetches a tile for every 256 leaves of this size. The note did
    // verify, so this raises no alarm.
    if (state.checkpoint.size > LOG_LEAVES_MAX) {
        error = source.Where() + ": a tree of " + std::to_string(state.checkpoint.size) + " leaves is beyond what this reads";
        return false;
    }
    return true;
}

bool ReadLeaves(const LogSource& source, const std::vector<TreeHash>& known, LogState& state, std::string& error)
{
    const uint64_t size = state.checkpoint.size;
    // An append-only log can't have fewer leaves than were seen before.
    if (known.size() > size) {
        state.alarm = true;
        error = source.Where() + ": the log shrank from " + std::to_string(known.size()) + " to " + std::to_string(size) +
                " leaves";
        return false;
    }
    // Starts at the tile in which `known` ends. With 300 known leaves of 600, tile 1 is read
    // again: its first 44 leaves are compared, the other 212 appended, and tile 2 brings the last
    // 88. Leaves in earlier tiles are not fetched again.
    const uint64_t first = known.size() / TILE_WIDTH;
    state.leaves.assign(known.begin(), known.end());
    for (uint64_t tile = first; tile * TILE_WIDTH < size; ++tile) {
        const size_t width = static_cast<size_t>(std::min<uint64_t>(TILE_WIDTH, size - tile * TILE_WIDTH));
        const std::string path = TilePath(0, tile, width);
        std::vector<uint8_t> bytes;
        if (!ReadTile(source, 0, tile, width, bytes, error))
            return false;
        // The copies below take 32 bytes per item without looking at the size, so this check has
        // to come first.
        if (bytes.size() != width * 32) {
            state.alarm = true;
            error = source.Where() + ": " + path + " holds " + std::to_string(bytes.size()) + " bytes, not " +
                    std::to_string(width * 32);
            return false;
        }
        for (size_t i = 0; i < width; ++i) {
            const uint64_t index = tile * TILE_WIDTH + i;
            TreeHash hash;
            std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(32 * i),
                      bytes.begin() + static_cast<std::ptrdiff_t>(32 * i + 32), hash.begin());
            if (index < known.size()) {
                // The overlap shows which leaf changed; the root check below could tell just that
                // something did.
                if (hash != known[index]) {
                    state.alarm = true;
                    error = source.Where() + ": leaf " + std::to_string(index) + " is not the one seen before";
                    return false;
                }
                continue;
            }
            state.leaves.push_back(hash);
        }
    }
    // Covers all leaves, including the known ones whose tiles were not read. A root that can't be
    // computed counts as unequal too.
    if (RootOf(state.leaves) != state.checkpoint.root) {
        state.alarm = true;
        error = source.Where() + ": the log's leaves do not make the root of its checkpoint";
        return false;
    }
    return true;
}

bool ReadEntries(const LogSource& source, LogState& state, uint64_t from, std::vector<std::string>& entries,
                 std::string& error)
{
    // The leaves must have been read first: their number sets the range and their hashes are what
    // the entries are checked against.
    const uint64_t size = state.leaves.size();
    entries.clear();
    // Bundles are read whole. With `from` 300 and 600 leaves, bundles 1 and 2 are read and entries
    // 256 to 299 passed over, so entries[0] is the log's entry 300.
    for (uint64_t tile = from / TILE_WIDTH; tile * TILE_WIDTH < size; ++tile) {
        const size_t width = static_cast<size_t>(std::min<uint64_t>(TILE_WIDTH, size - tile * TILE_WIDTH));
        const std::string path = TilePath(-1, tile, width);
        std::vector<uint8_t> bytes;
        std::vector<std::string> bundle;
        if (!ReadTile(source, -1, tile, width, bytes, error))
            return false;
        if (!ParseBundle(bytes, width, bundle)) {
            state.alarm = true;
            error = source.Where() + ": " + path + " is not a bundle of " + std::to_string(width) + " entries";
            return false;
        }
        for (size_t i = 0; i < width; ++i) {
            const uint64_t index = tile * TILE_WIDTH + i;
            if (index < from)
                continue;
            if (HashOfEntry(bundle[i]) != state.leaves[index]) {
                state.alarm = true;
                error = source.Where() + ": entry " + std::to_string(index) + " does not hash to its leaf";
                return false;
            }
            // Moved after the hash check, as the move may empty the string. When a later entry
            // fails, the checked ones before it remain in `entries`.
            entries.push_back(std::move(bundle[i]));
        }
    }
    return true;
}

bool CheckUpperTiles(const LogSource& source, LogState& state, std::string& error)
{
    const uint64_t size = state.leaves.size();
    // A level exists once it has one full subtree. 70000 leaves give 273 hashes at level 1, in
    // tiles of 256 and 17, one hash at level 2 and no level 3.
    for (int level = 1; (size >> (8 * level)) > 0; ++level) {
        const std::vector<TreeHash> hashes = LevelHashes(state.leaves, 8 * static_cast<unsigned>(level));
        for (uint64_t tile = 0; tile * TILE_WIDTH < hashes.size(); ++tile) {
            const size_t width = static_cast<size_t>(std::min<uint64_t>(TILE_WIDTH, hashes.size() - tile * TILE_WIDTH));
            const std::string path = TilePath(level, tile, width);
            std::vector<uint8_t> bytes;
            if (!ReadTile(source, level, tile, width, bytes, error))
                return false;
            // Compares length and content at once, so a tile that is short or has extra bytes
            // fails here as well.
            if (bytes != Concatenated(hashes, static_cast<size_t>(tile * TILE_WIDTH), width)) {
                state.alarm = true;
                error = source.Where() + ": " + path + " does not hold the hashes of the tree below it";
                return false;
            }
        }
    }
    return true;
}

bool ReadTailEntries(const LogSource& source, uint64_t size, std::vector<std::string>& entries, std::string& error)
{
    entries.clear();
    // 600 leaves end in bundle 2 with 88 entries. A multiple of 256 has no partial bundle, and the
    // next append starts a new one.
    const size_t width = static_cast<size_t>(size % TILE_WIDTH);
    if (width == 0)
        return true;
    std::vector<uint8_t> bytes;
    const std::string path = TilePath(-1, size / TILE_WIDTH, width);
    if (!ReadTile(source, -1, size / TILE_WIDTH, width, bytes, error))
        return false;
    if (!ParseBundle(bytes, width, entries)) {
        error = source.Where() + ": " + path + " is not a bundle of " + std::to_string(width) + " entries";
        return false;
    }
    return true;
}

bool AppendToLog(const fs::path& directory, uint64_t size, const TreeHash& leaf, const std::string& entry,
                 const std::vector<std::string>& tailEntries, const NoteSigner& sign, std::string& note,
                 TreeHash& root, std::string& error)
{
    const LogSource source(ShowPath(directory));
    const auto write = [&](const std::string& relative, const std::vector<uint8_t>& bytes) {
        const fs::path path = directory / fs::u8path(relative);
        std::error_code ec;
        // A new index group or partial-tile folder may not exist yet; one that is already there is
        // no error.
        fs::create_directories(path.parent_path(), ec);
        if (ec) {
            error = ShowPath(path.parent_path()) + ": " + ec.message();
            return false;
        }
        TestPause(relative);
        return WriteAtomically(path, bytes, error);
    };
    // The entry first, then the tiles from the lowest level up, the checkpoint last: a log that
    // stops anywhere before the checkpoint is still the log of its last checkpoint.
    std::vector<uint8_t> bundle;
    // Runs one past the old entries, so that the new one goes last. Lengths are written in two
    // bytes, so an entry may have at most LOG_ENTRY_MAX bytes; 256 is written as 01 00.
    for (size_t i = 0; i <= tailEntries.size(); ++i) {
        const std::string& one = i < tailEntries.size() ? tailEntries[i] : entry;
        bundle.push_back(static_cast<uint8_t>(one.size() >> 8));
        bundle.push_back(static_cast<uint8_t>(one.size()));
        bundle.insert(bundle.end(), one.begin(), one.end());
    }
    // The width must come out as size % 256 + 1, so `tailEntries` has to be what ReadTailEntries
    // gives for this `size`. With 255 old entries the width is 256, the full bundle.
    if (!write(TilePath(-1, size / TILE_WIDTH, tailEntries.size() + 1), bundle))
        return false;
    // The new hash at each level goes at the end of that level's right-edge tile; a tile it fills
    // gives the level above its own new hash, the root of its 256.
    TreeHash carry = leaf;
    // The new hash's index within its level. At size 65535 it is 65535 at level 0, in tile 255,
    // which it fills; then 255 at level 1, in tile 0, which it fills too; then 0 at level 2, where
    // a tile of one hash ends the loop.
    uint64_t position = size;
    for (int level = 0;; ++level) {
        const uint64_t tile = position / TILE_WIDTH;
        const size_t width = static_cast<size_t>(position % TILE_WIDTH) + 1;
        std::vector<uint8_t> bytes;
        // The first hash of a tile has no earlier ones to read; `bytes` stays empty and passes the
        // size check below.
        if (width > 1 && !ReadTile(source, level, tile, width - 1, bytes, error))
            return false;
        if (bytes.size() != (width - 1) * 32) {
            error = ShowPath(directory) + ": " + TilePath(level, tile, width - 1) + " is not a tile of " +
                    std::to_string(width - 1) + " hashes";
            return false;
        }
        bytes.insert(bytes.end(), carry.begin(), carry.end());
        if (!write(TilePath(level, tile, width), bytes))
            return false;
        if (width < TILE_WIDTH)
            break;
        std::vector<TreeHash> hashes(TILE_WIDTH);
        for (size_t i = 0; i < TILE_WIDTH; ++i)
            std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(32 * i),
                      bytes.begin() + static_cast<std::ptrdiff_t>(32 * i + 32), hashes[i].begin());
        // 256 is a power of two, so the root over a full tile's hashes is also the hash of that
        // subtree in the whole tree.
        const auto up = RootOf(hashes);
        if (!up) {
            error = "the platform could not hash";
            return false;
        }
        carry = *up;
        // Each full tile is one hash in the level above, so its index is that hash's position.
        position = tile;
    }
    // The new root, from the right edge just written.
    TileHashReader tiles = TilesOf(source, size + 1);
    // Computed from the files and not from the hashes in memory, so a tile that can't be read back
    // stops the append before anything is signed.
    const auto newRoot = tiles.RangeHash(0, size + 1);
    const auto signedNote = newRoot ? sign(*newRoot) : std::nullopt;
    if (!signedNote) {
        error = newRoot ? "the checkpoint could not be signed" : ShowPath(directory) + ": " + tiles.Error();
        return false;
    }
    if (!write("checkpoint", std::vector<uint8_t>(signedNote->begin(), signedNote->end())))
        return false;
    // Set after the checkpoint is written; on a failure the caller's `note` and `root` are
    // unchanged.
    note = *signedNote;
    root = *newRoot;
    return true;
}

void RetirePartialTiles(const fs::path& directory, uint64_t size)
{
    TestPause("retire");
    std::error_code ec;
    // At every level, the partial tiles of the last full tile: the ones of the tiles before it went
    // when it was their turn (or, after a crash before that, at the next append).
    for (int level = -1;; ++level) {
        // Levels -1 and 0 both hold one item per leaf; the case apart also avoids a shift by a
        // negative count. At 65536 leaves the full tiles are number 255 at levels -1 and 0 and
        // number 0 at level 1; level 2 holds one hash and ends the loop.
        const uint64_t count = level <= 0 ? size : size >> (8 * level); // entries and hashes stored
        if (count < TILE_WIDTH)
            break;
        const uint64_t full = count / TILE_WIDTH - 1;
        fs::path partial = directory / fs::u8path(TilePath(level, full, TILE_WIDTH));
        partial += ".p";
        // The partial tiles go just when the full tile is there to stand in for them. Errors are
        // ignored, since a leftover partial tile doesn't stop the log from being read.
        if (fs::exists(directory / fs::u8path(TilePath(level, full, TILE_WIDTH)), ec))
            fs::remove_all(partial, ec);
    }
}
