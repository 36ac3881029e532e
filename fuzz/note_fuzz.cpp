// The release log's readers against any bytes: a signed note, a checkpoint, a verifier key,
// base64, a release record and a list's log proof (checked as a launcher checks it), then an
// inclusion and a consistency proof made of whatever bytes are left. Nothing may
// read past its input, crash or hang; a note that parses is verified against a fixed key. Last, a
// consistency proof read through tiles that the remaining bytes serve, as a launcher reads a log.
#include "PatchManifest/Base64.h"
#include "PatchManifest/transparency/Merkle.h"
#include "PatchManifest/transparency/LogCheck.h"
#include "PatchManifest/transparency/Note.h"
#include "PatchManifest/transparency/Tiles.h"

#include <cstring>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    static const std::optional<NoteVerifierKey> key =
        ParseVerifierKey("PeterNeumann+c74f20a3+ARpc2QcUPDhMQegwxbzhKqiBfsVkmqq/LDE4izWy10TW", error);
    if (const std::optional<Note> note = ParseNote(text, error)) {
        VerifyNote(*note, *key, error);
        ParseCheckpoint(note->text, error);
    }
    ParseCheckpoint(text, error);
    ParseVerifierKey(text, error);
    FromBase64(text);
    if (const auto record = ParseReleaseLeaf(text, error))
        ReleaseLeafText(*record);
    static const ReleaseRecord release{"live", 7, 1707776000, {}, {{"Patch.exe", 3, {}}}};
    CheckLogProof(std::span<const uint8_t>(data, size), release, *key, {}, error);
    // index, size, then whole hashes: a leaf, a root, and the proof.
    if (size < 16 + 64)
        return 0;
    uint64_t index = 0, treeSize = 0;
    std::memcpy(&index, data, 8);
    std::memcpy(&treeSize, data + 8, 8);
    TreeHash leaf{}, root{};
    std::memcpy(leaf.data(), data + 16, 32);
    std::memcpy(root.data(), data + 48, 32);
    std::vector<TreeHash> proof((size - 80) / 32);
    for (size_t i = 0; i < proof.size(); ++i)
        std::memcpy(proof[i].data(), data + 80 + 32 * i, 32);
    VerifyInclusion(leaf, index, treeSize, proof, root);
    VerifyConsistency(index, treeSize, proof, leaf, root);
    // Each tile asked for is the next slice of what is left; a slice too short is not served.
    size_t at = 80;
    TileHashReader tiles(treeSize, [&](const std::string&, size_t limit, std::vector<uint8_t>& bytes) {
        if (size - at < limit)
            return TileFetch::Missing;
        bytes.assign(data + at, data + at + limit);
        at += limit;
        return TileFetch::Got;
    });
    if (const auto fromTiles = ConsistencyProofFromTiles(tiles, index, treeSize, error))
        VerifyConsistency(index, treeSize, *fromTiles, leaf, root);
    return 0;
}
