// Proving from the log's own tiles that a list's checkpoint extends the one remembered.
#include "../PatchServer.h"

#include "../../Framework/Utf.h"
#include "../../PatchManifest/transparency/Tiles.h"

#include <algorithm>

namespace {
// The most one tile may take, whatever is left of the deadline of all of them.
constexpr std::chrono::seconds TILE_DEADLINE(10);
} // namespace

std::optional<std::vector<TreeHash>> CPatchServer::FetchConsistencyProof(const std::u16string& logPath, uint64_t older,
                                                                         uint64_t newer, std::string& why,
                                                                         size_t& requests,
                                                                         std::optional<TreeHash>* olderRoot) const
{
    const std::u16string base = logPath.ends_with(u"/") ? logPath : logPath + u"/";
    // Every tile of the proof, however many, within one deadline, and each within one of its own.
    const auto deadline = fw::SteadyClock::now() + std::chrono::milliseconds(limits.logDeadlineMs);
    TileHashReader tiles(newer, [&](const std::string& path, size_t limit, std::vector<uint8_t>& bytes) {
        // One GET, held to the tile's own size.
        std::optional<std::vector<uint8_t>> buffer;
        uint32_t size = 0;
        FetchOutcome outcome{FetchEnd::Failed, 0, std::nullopt};
        const auto own = std::min(deadline, fw::SteadyClock::now() + TILE_DEADLINE);
        if (!DownloadSmall(base + fw::Widen(path), limit, buffer, size, outcome, own))
            return TileFetch::Failed;
        if (!buffer)
            return outcome.status == 404 || outcome.status == 410 ? TileFetch::Missing : TileFetch::Failed;
        bytes.assign(buffer->begin(), buffer->begin() + size);
        return TileFetch::Got;
    });
    auto proof = ConsistencyProofFromTiles(tiles, older, newer, why);
    if (proof && olderRoot && older > 0) {
        *olderRoot = tiles.RangeHash(0, older);
        if (!*olderRoot) {
            why = tiles.Error();
            proof.reset();
        }
    }
    requests = tiles.Requests();
    return proof;
}
