// A release log's tree read through its tiles, as the tiled layout serves them: "tile/<level>/<index>"
// holds 256 hashes of one level of the tree (level L: subtrees of 256^L leaves, 32 bytes each),
// "<index>.p/<width>" the first `width` of them while the tile is still filling; an index is
// written in groups of three digits, all but the last after an "x" (1234067 is "x001/x234/067").
// A partial tile may be gone once its full tile exists: a reader then takes the full one. Pure
// code: the tiles come from whoever calls, and every one is checked for its size.
#pragma once

#include "Merkle.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

inline constexpr size_t TILE_WIDTH = 256;
inline constexpr size_t TILE_BYTES_MAX = TILE_WIDTH * 32;

// The path of a tile of `level` (-1: entries) at `index` holding `width` items (TILE_WIDTH: full).
std::string TilePath(int level, uint64_t index, size_t width);

// What asking for one tile gave.
enum class TileFetch { Got, Missing, Failed };

// Reads the hashes of the tree of `size` leaves from its tiles, each tile asked of `fetch` at most
// once: `fetch(path, limit, bytes)` fills `bytes` with at most `limit` bytes. A partial tile that
// is Missing is asked for again as its full tile.
class TileHashReader {
public:
    using Fetcher = std::function<TileFetch(const std::string& path, size_t limit, std::vector<uint8_t>& bytes)>;

    TileHashReader(uint64_t size, Fetcher fetch) : size_(size), fetch_(std::move(fetch)) {}

    // The hash of the leaves [begin, end) as a tree of their own; nothing, with the cause in
    // Error(), when a tile could not be had or does not hold what it must.
    std::optional<TreeHash> RangeHash(uint64_t begin, uint64_t end);

    const std::string& Error() const { return error_; }
    // How many tiles were asked for (each full tile asked for after a missing partial one counts too).
    size_t Requests() const { return requests_; }

private:
    // The hash of the perfect subtree of 2^height leaves at `index` (its first leaf: index << height).
    std::optional<TreeHash> Perfect(unsigned height, uint64_t index);
    const std::vector<uint8_t>* Tile(unsigned level, uint64_t index);

    uint64_t size_;
    Fetcher fetch_;
    std::map<std::pair<unsigned, uint64_t>, std::vector<uint8_t>> tiles_;
    std::string error_;
    size_t requests_ = 0;
};

// The consistency proof from the tree of `older` leaves to the tree of `newer` leaves, read from
// the tiles of the tree of `newer`; nothing, with the cause in `error`, when it cannot be had.
std::optional<std::vector<TreeHash>> ConsistencyProofFromTiles(TileHashReader& tiles, uint64_t older, uint64_t newer,
                                                               std::string& error);
