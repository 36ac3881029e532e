// Proving from the log's own tiles that a list's checkpoint extends the one remembered.
#include "../PatchServer.h"

#include "../../Framework/Utf.h"
#include "../../PatchManifest/transparency/Tiles.h"

std::optional<std::vector<TreeHash>> CPatchServer::FetchConsistencyProof(const std::u16string& logPath, uint64_t older,
                                                                         uint64_t newer, std::string& why,
                                                                         size_t& requests,
                                                                         std::optional<TreeHash>* olderRoot) const
{
    const std::u16string base = logPath.ends_with(u"/") ? logPath : logPath + u"/";
    // Every tile of the proof, however many, within one deadline.
    const auto deadline = fw::SteadyClock::now() + std::chrono::milliseconds(limits.logDeadlineMs);
    TileHashReader tiles(newer, [&](const std::string& path, size_t limit, std::vector<uint8_t>& bytes) {
        // A tile is held to its own size, as the list is held to the manifest bound.
        CPatchServer bounded(*this);
        bounded.limits.manifestMaxBytes = static_cast<uint32_t>(limit);
        std::optional<std::vector<uint8_t>> buffer;
        uint32_t size = 0;
        FetchOutcome outcome{FetchEnd::Failed, 0, std::nullopt};
        if (!bounded.DownloadToMemory(base + fw::Widen(path), buffer, size, fw::CacheUse::Any, &outcome, deadline))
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
