// patchlist check: which files of a manifest are missing or stale in a local tree.
#include "../Verbs.h"

#include "../lib/ListFile.h"
#include "../lib/Output.h"

#include "../../../Framework/CFile.h"
#include "../../../Framework/Path.h"
#include "../../../Framework/Utf.h"
#include "../../../PatchManifest/EntryName.h"
#include "../../../PatchManifest/UpToDate.h"

#include <cstdio>
#include <vector>

// Compares a local tree with a manifest and prints one line for each file that does not match.
// CheckMain hands its two operands to CheckCommand, which loads the list, turns the folder into
// UTF-16 text and tests the entries in list order. The exit code is 0 when the counter of matching
// files reaches the number of entries, so a list without entries gives 0.
int CheckCommand(const std::filesystem::path& directory, const std::filesystem::path& manifest)
{
    std::vector<uint8_t> bytes;
    TrailedList list;
    if (!LoadList(manifest, bytes, list))
        return 1;
    if (list.trailer.present && !list.trailer.error.empty())
        return Fail(ShowPath(manifest) + ": malformed trailer: " + list.trailer.error);
    const std::vector<ManifestEntry>& entries = list.manifest.entries;
    // Null means there is no SHA-256 to compare. Otherwise the digests are read by entry index, so
    // they must stand in the same order as the entries.
    const auto* hashes = list.trailer.present ? &list.trailer.trailer.sha256 : nullptr;
    std::u16string root;
    if (!fw::PathToText(directory, root))
        return Fail(ShowPath(directory) + ": the name is not valid text");
    size_t upToDate = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const ManifestEntry& entry = entries[i];
        // Where the trailer gives a SHA-256, the file must match it as well as the size and MD5.
        if (IsFileUpToDate(entry, root, hashes ? &(*hashes)[i] : nullptr)) {
            ++upToDate;
            continue;
        }
        fw::CFileStatus status;
        // The name is judged before it is joined to the root, so a refused name is not looked up
        // here. A refused entry was not counted above, so it makes the exit code 1 as well.
        const char* state = !IsSafeEntryName(entry.name)                    ? "refused"
                            : fw::CFile::GetStatus(JoinPath(root, entry.name), status) ? "stale"
                                                                                : "missing";
        std::printf("%-8s %s\n", state, fw::Utf16ToUtf8Lossy(entry.name).c_str());
    }
    std::fprintf(stderr, "patchlist: %zu of %zu files up to date\n", upToDate, entries.size());
    return upToDate == entries.size() ? 0 : 1;
}

namespace {

int CheckMain(const Arguments& a)
{
    return CheckCommand(a.operands[0], a.operands[1]);
}

} // namespace

const CommandSpec CHECK_COMMAND = {
    "check", 2,
    "       patchlist check DIR LIST.BIN|URL\n",
    "Lists the files of the list (a file, or a URL) that are missing or stale under DIR, "
    "by size and MD5, and by SHA-256 where the list has a trailer.",
    {},
    {},
    "nothing.",
    "0 every file is up to date, 1 some are not (or the list cannot be read), 2 usage.",
    CheckMain};
