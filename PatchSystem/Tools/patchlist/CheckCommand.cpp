// patchlist check: which files of a manifest are missing or stale in a local tree.
#include "Commands.h"

#include "../../Framework/CFile.h"
#include "../../Framework/Path.h"
#include "../../Framework/Utf.h"
#include "../../PatchManifest/EntryName.h"
#include "../../PatchManifest/UpToDate.h"

#include <cstdio>

int CheckCommand(const std::filesystem::path& directory, const std::filesystem::path& manifest)
{
    std::vector<ManifestEntry> entries;
    if (!LoadManifest(manifest, entries))
        return 1;
    std::u16string root;
    if (!fw::PathToText(directory, root))
        return Fail(ShowPath(directory) + ": the name is not valid text");
    size_t upToDate = 0;
    for (const ManifestEntry& entry : entries) {
        if (IsFileUpToDate(entry, root)) {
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
