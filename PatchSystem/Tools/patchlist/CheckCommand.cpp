// patchlist check: which files of a manifest are missing or stale in a local tree.
#include "Commands.h"

#include "../../Framework/CFile.h"
#include "../../Framework/File.h"
#include "../../Framework/Signature.h"
#include "../../Framework/Path.h"
#include "../../Framework/Utf.h"
#include "../../PatchManifest/EntryName.h"
#include "../../PatchManifest/UpToDate.h"

#include <cstdio>
#include <optional>
#include <vector>

namespace {

// The SHA-256 of the file at `path`; nothing when it cannot be read.
std::optional<fw::Sha256Digest> FileSha256(const std::u16string& path)
{
    fw::CReadFile file;
    if (!file.Open(path))
        return std::nullopt;
    fw::CSha256 hash;
    std::vector<uint8_t> block(1 << 20);
    for (;;) {
        const long long got = file.Read(block.data(), block.size());
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            return hash.Final();
        hash.Update(block.data(), static_cast<size_t>(got));
    }
}

} // namespace

int CheckCommand(const std::filesystem::path& directory, const std::filesystem::path& manifest)
{
    std::vector<uint8_t> bytes;
    TrailedList list;
    if (!LoadList(manifest, bytes, list))
        return 1;
    if (list.trailer.present && !list.trailer.error.empty())
        return Fail(ShowPath(manifest) + ": malformed trailer: " + list.trailer.error);
    const std::vector<ManifestEntry>& entries = list.manifest.entries;
    const auto* hashes = list.trailer.present ? &list.trailer.trailer.sha256 : nullptr;
    std::u16string root;
    if (!fw::PathToText(directory, root))
        return Fail(ShowPath(directory) + ": the name is not valid text");
    size_t upToDate = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const ManifestEntry& entry = entries[i];
        // Where the trailer gives a SHA-256, the file must match it as well as the size and MD5.
        if (IsFileUpToDate(entry, root) && (!hashes || FileSha256(JoinPath(root, entry.name)) == (*hashes)[i])) {
            ++upToDate;
            continue;
        }
        fw::CFileStatus status;
        const char* state = !IsSafeEntryName(entry.name)                    ? "refused"
                            : fw::CFile::GetStatus(JoinPath(root, entry.name), status) ? "stale"
                                                                                : "missing";
        std::printf("%-8s %s\n", state, fw::Utf16ToUtf8Lossy(entry.name).c_str());
    }
    std::fprintf(stderr, "patchlist: %zu of %zu files up to date\n", upToDate, entries.size());
    return upToDate == entries.size() ? 0 : 1;
}
