// The check of the program file about to start against a signed list's patcher entries.
#include "ListedPatcher.h"

#include "../TextRules.h"
#include "../../PatchManifest/digest/BlockPipeline.h"
#include "../../PatchManifest/digest/MD5Context.h"

#include <vector>

// Streams the held program once through MD5 and SHA-256 together, counting its size from the bytes
// read, and then compares the result with a signed list's entries. A failed read or an unavailable
// SHA-256 gives no fingerprint at all, so a partial one cannot reach the comparison.
std::optional<ProgramFingerprint> FingerprintOf(fw::CHeldProgram& program)
{
    ProgramFingerprint fingerprint;
    MD5Context md5;
    fw::CSha256 sha256;
    BlockPipeline pipeline({[&](const uint8_t* data, size_t count) { md5.Update(data, count); },
                            [&](const uint8_t* data, size_t count) { sha256.Update(data, count); }});
    for (;;) {
        const std::span<uint8_t> space = pipeline.Space();
        const long long count = program.Read(space.data(), space.size());
        if (count < 0)
            return std::nullopt;
        if (count == 0)
            break;
        pipeline.Commit(static_cast<size_t>(count));
        fingerprint.size += count;
    }
    // Both digests are finalised only after Finish, once the last block has been committed and a
    // zero-byte read has ended the loop.
    pipeline.Finish();
    const auto strong = sha256.Final();
    if (!strong)
        return std::nullopt;
    fingerprint.md5 = HexDigest(md5.Final());
    fingerprint.sha256 = *strong;
    return fingerprint;
}

std::optional<size_t> ListedPatcherOf(const ProgramFingerprint& program, const std::vector<ManifestEntry>& entries,
                                      const std::vector<std::array<uint8_t, 32>>& sha256)
{
    // The shorter of the two vectors bounds the search, so an entry without a SHA-256 at its index
    // cannot match, and an empty `sha256` matches nothing.
    for (size_t i = 0; i < entries.size() && i < sha256.size(); ++i)
        if (IsPatcherName(entries[i].name) && entries[i].size == program.size && entries[i].md5 == program.md5 &&
            sha256[i] == program.sha256)
            return i;
    return std::nullopt;
}
