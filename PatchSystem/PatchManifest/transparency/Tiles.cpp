// Reading a tiled log's hashes.
#include "Tiles.h"

#include <cstdio>

namespace {

// Builds the path from its last group forward. For 1234067 it starts with "067", then puts "x234/"
// and "x001/" before it. Index 0 skips the loop and gives "000".
std::string IndexPath(uint64_t index)
{
    char group[8];
    std::snprintf(group, sizeof group, "%03u", static_cast<unsigned>(index % 1000));
    std::string path = group;
    for (index /= 1000; index > 0; index /= 1000) {
        std::snprintf(group, sizeof group, "x%03u/", static_cast<unsigned>(index % 1000));
        path = group + path;
    }
    return path;
}

} // namespace

std::string TilePath(int level, uint64_t index, size_t width)
{
    // A negative level names the entries. The width is added only for a partial tile, so a full
    // one has a single path.
    std::string path = "tile/" + (level < 0 ? std::string("entries") : std::to_string(level)) + "/" + IndexPath(index);
    if (width < TILE_WIDTH)
        path += ".p/" + std::to_string(width);
    return path;
}

// Returns the tile's bytes from tiles_, fetching them first if needed, or null with the cause in
// error_. The pointer stays good through later calls, since a map does not move its elements when
// others are added.
const std::vector<uint8_t>* TileHashReader::Tile(unsigned level, uint64_t index)
{
    const auto known = tiles_.find({level, index});
    if (known != tiles_.end())
        return &known->second;
    // A level stores only the hashes of complete subtrees. With 70000 leaves, level 0 has 70000
    // hashes and level 1 has 70000 / 256 = 273. The test for 64 is there because shifting a 64-bit
    // value by its full width is undefined.
    const uint64_t count = 8 * level >= 64 ? 0 : size_ >> (8 * level); // hashes stored at this level
    if (index >= (count + TILE_WIDTH - 1) / TILE_WIDTH) {
        error_ = "the tree of " + std::to_string(size_) + " has no tile " + std::to_string(index) + " at level " +
                 std::to_string(level);
        return nullptr;
    }
    // The last tile of a level holds what is left over. For the 70000 hashes of level 0, tile 273
    // starts at 69888 and so is 112 wide.
    const size_t width = static_cast<size_t>(std::min<uint64_t>(TILE_WIDTH, count - index * TILE_WIDTH));
    std::vector<uint8_t> bytes;
    std::string path = TilePath(static_cast<int>(level), index, width);
    ++requests_;
    TileFetch got = fetch_(path, width * 32, bytes);
    std::string tried = path;
    // Only Missing leads to the full tile; a Failed fetch is reported as it is. A full tile that
    // is Missing has nothing to fall back on.
    if (got == TileFetch::Missing && width < TILE_WIDTH) {
        // A partial tile is retired once its full tile is written: its first hashes are the same.
        path = TilePath(static_cast<int>(level), index, TILE_WIDTH);
        tried += ", nor its full tile " + path + ",";
        ++requests_;
        got = fetch_(path, TILE_BYTES_MAX, bytes);
        // A full tile is cut to the width that this tree's size calls for, so that later reads see
        // only hashes belonging to the tree of size_ leaves.
        if (got == TileFetch::Got && bytes.size() == TILE_BYTES_MAX)
            bytes.resize(width * 32);
    }
    if (got != TileFetch::Got) {
        error_ = got == TileFetch::Missing ? tried + " is not served" : path + " could not be fetched";
        return nullptr;
    }
    // Perfect copies by position in 32-byte steps, so a tile of any other length is refused here,
    // before it enters tiles_.
    if (bytes.size() != width * 32) {
        error_ = path + " holds " + std::to_string(bytes.size()) + " bytes, not " + std::to_string(width * 32);
        return nullptr;
    }
    return &tiles_.emplace(std::make_pair(level, index), std::move(bytes)).first->second;
}

std::optional<TreeHash> TileHashReader::Perfect(unsigned height, uint64_t index)
{
    // Stored at the tile level below it: 2^rest hashes of that level, in one tile, hashed up.
    const unsigned level = height / 8, rest = height % 8;
    // For height 10 at index 3, level is 1 and rest is 2, so the four hashes 12 to 15 of level 1
    // are needed. The first is a multiple of their count, which is at most 128, so they never
    // cross into a second tile.
    const uint64_t first = index << rest;
    const std::vector<uint8_t>* tile = Tile(level, first / TILE_WIDTH);
    if (!tile)
        return std::nullopt;
    const size_t at = static_cast<size_t>(first % TILE_WIDTH);
    const size_t count = size_t(1) << rest;
    if ((at + count) * 32 > tile->size()) {
        error_ = "the tiles of the tree of " + std::to_string(size_) + " do not reach a subtree it must hold";
        return std::nullopt;
    }
    std::vector<TreeHash> hashes(count);
    for (size_t i = 0; i < count; ++i)
        std::copy(tile->begin() + static_cast<std::ptrdiff_t>((at + i) * 32),
                  tile->begin() + static_cast<std::ptrdiff_t>((at + i + 1) * 32), hashes[i].begin());
    // Each round joins neighbours, left before right, and halves the row until one hash is left.
    // The count is a power of two, so no hash is left without a partner. With rest 0 the stored
    // hash is returned as it is.
    for (; hashes.size() > 1;) {
        std::vector<TreeHash> up(hashes.size() / 2);
        for (size_t i = 0; i < up.size(); ++i) {
            const auto node = NodeHash(hashes[2 * i], hashes[2 * i + 1]);
            if (!node)
                return std::nullopt;
            up[i] = *node;
        }
        hashes = std::move(up);
    }
    return hashes[0];
}

std::optional<TreeHash> TileHashReader::RangeHash(uint64_t begin, uint64_t end)
{
    if (begin >= end || end > size_) {
        error_ = "no leaves " + std::to_string(begin) + " to " + std::to_string(end) + " in the tree of " +
                 std::to_string(size_);
        return std::nullopt;
    }
    const uint64_t length = end - begin;
    // A range is one perfect subtree when its length is a power of two and it starts at a multiple
    // of that length. [4, 8) is one; [2, 6) has the length but not the start, and is split.
    if ((length & (length - 1)) == 0 && begin % length == 0) {
        unsigned height = 0;
        while ((uint64_t(1) << height) < length)
            ++height;
        return Perfect(height, begin >> height);
    }
    // Splits as the tree itself does: [0, 6) becomes [0, 4) and [4, 6), both perfect. The
    // recursion ends because the parts get shorter and a single leaf is always perfect.
    const uint64_t k = SplitOf(length);
    const auto left = RangeHash(begin, begin + k);
    // The right part is asked for only when the left was had, so after a failure no more tiles are
    // fetched and error_ keeps its cause.
    const auto right = left ? RangeHash(begin + k, end) : std::nullopt;
    if (!right)
        return std::nullopt;
    return NodeHash(*left, *right);
}

std::optional<std::vector<TreeHash>> ConsistencyProofFromTiles(TileHashReader& tiles, uint64_t older, uint64_t newer,
                                                               std::string& error)
{
    auto proof = ConsistencyProofOf(older, newer, [&](uint64_t begin, uint64_t end) { return tiles.RangeHash(begin, end); });
    // The reader may have no cause to give, for instance when NodeHash fails or no range was asked
    // for, so a general message stands in and error is not left empty. On success error is not
    // touched.
    if (!proof)
        error = tiles.Error().empty() ? "no consistency proof from " + std::to_string(older) + " to " +
                                            std::to_string(newer)
                                      : tiles.Error();
    return proof;
}
