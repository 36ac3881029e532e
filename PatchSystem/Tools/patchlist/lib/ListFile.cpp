// A list.bin read from disk, and the digest of one just written.
#include "ListFile.h"

#include "Fetch.h"

#include "../../../PatchManifest/KeySet.h"

#include "Output.h"

#include "../../../Framework/Path.h"
#include "../../../Framework/Utf.h"
#include "../../../PatchManifest/digest/HexText.h"

#include <cstdio>
#include <fstream>
#include <iterator>

// Loads a list from a file or a URL and hands out its raw bytes with the parse made from those
// same bytes. LoadList chooses the source by the shown form of the path, then parses once for both
// sources, and ends on a failure line if the entries are malformed. LoadManifest goes through it
// and keeps only the entries, so a trailer error does not stop either of them. PrintListDigest
// hashes the bytes its caller passes and does not read the file again.
bool LoadList(const std::filesystem::path& manifest, std::vector<uint8_t>& bytes, TrailedList& list)
{
    const std::string shown = ShowPath(manifest);
    if (IsUrl(shown)) {
        // A served list, fetched as it is served (no launcher build's trust is given here).
        uint32_t status = 0;
        std::string error;
        if (!FetchUrl(shown, LIST_FILE_LIMIT, bytes, status, error)) {
            Fail(shown + ": " + error);
            return false;
        }
    } else {
        std::ifstream in(manifest, std::ios::binary);
        if (!in) {
            Fail(shown + ": cannot be opened");
            return false;
        }
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // The parser takes a 32-bit size: without this bound a file of 0x100000005 bytes would be
        // parsed as if it had 5.
        if (in.bad() || bytes.size() > 0xffffffffu) {
            Fail(shown + ": cannot be read");
            return false;
        }
    }
    list = ReadTrailedList(bytes.data(), static_cast<uint32_t>(bytes.size()));
    // Tried only once the list parse has failed, so that a key set given by mistake is named as
    // one instead of as a malformed list.
    if (!list.manifest.error.empty() && ParseKeySet(bytes).error.empty()) {
        Fail(shown + ": a key set, not a list (patchlist keys show " + shown + " shows it)");
        return false;
    }
    if (!list.manifest.error.empty()) {
        Fail(shown + ": malformed manifest: " + list.manifest.error);
        return false;
    }
    return true;
}

bool LoadManifest(const std::filesystem::path& manifest, std::vector<ManifestEntry>& entries)
{
    std::vector<uint8_t> bytes;
    TrailedList list;
    if (!LoadList(manifest, bytes, list))
        return false;
    entries = std::move(list.manifest.entries);
    return true;
}

namespace fs = std::filesystem;

void PrintListDigest(const fs::path& list, const std::vector<uint8_t>& bytes)
{
    const auto digest = fw::Sha256(bytes);
    // The hash can fail; the line is still printed, with "unknown" in its place.
    std::fprintf(stderr, "patchlist: %s SHA-256 %s\n", ShowPath(list).c_str(), digest ? HexText(*digest).c_str() : "unknown");
}
