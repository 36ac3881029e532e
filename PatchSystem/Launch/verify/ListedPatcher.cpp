// The check of the program file about to start against a signed list's patcher entries.
#include "ListedPatcher.h"

#include "../TextRules.h"
#include "../../PatchManifest/digest/MD5Context.h"

#include <vector>

std::optional<ProgramFingerprint> FingerprintOf(fw::CHeldProgram& program)
{
    ProgramFingerprint fingerprint;
    MD5Context md5;
    fw::CSha256 sha256;
    std::vector<uint8_t> block(1 << 20);
    for (;;) {
        const long long count = program.Read(block.data(), block.size());
        if (count < 0)
            return std::nullopt;
        if (count == 0)
            break;
        md5.Update(block.data(), static_cast<size_t>(count));
        sha256.Update(block.data(), static_cast<size_t>(count));
        fingerprint.size += count;
    }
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
    for (size_t i = 0; i < entries.size() && i < sha256.size(); ++i)
        if (IsPatcherName(entries[i].name) && entries[i].size == program.size && entries[i].md5 == program.md5 &&
            sha256[i] == program.sha256)
            return i;
    return std::nullopt;
}
