// patchlist show: a manifest's entries as a table, or as JSON.
#include "Commands.h"

#include "../../Framework/Path.h"
#include "../../Framework/Utf.h"
#include "../../PatchManifest/digest/HexText.h"
#include "../../PatchManifest/ManifestReader.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A JSON string: UTF-8 for well-formed text, \u escapes for control units and lone surrogates,
// so the units of the manifest come through exactly.
std::string JsonString(const std::u16string& text)
{
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        const bool pair = unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                          text[i + 1] <= 0xDFFF;
        if (pair) {
            out += fw::Utf16ToUtf8Lossy(text.substr(i, 2));
            // Skips the low half, which would otherwise be written again as a lone surrogate.
            ++i;
        } else if (unit == u'"' || unit == u'\\') {
            out += '\\';
            out += static_cast<char>(unit);
        } else if (unit < 0x20 || (unit >= 0xD800 && unit <= 0xDFFF)) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(unit));
            out += escape;
        } else {
            // Surrogates have been dealt with above, so a single unit here is a whole character
            // and nothing is lost in the conversion.
            out += fw::Utf16ToUtf8Lossy(std::u16string_view(&text[i], 1));
        }
    }
    return out + "\"";
}

// The entries as a JSON array; with a trailer, an object of the trailer and the entries, each
// with its SHA-256.
void PrintJson(const std::vector<ManifestEntry>& entries, const ListTrailer* trailer)
{
    // Entries sit one level deeper when the array is inside the trailer's object.
    const char* indent = trailer ? "    " : "  ";
    if (trailer)
        std::printf("{\n  \"trailer\": {\"channel\": \"%s\", \"version\": %llu, \"issued\": \"%s\", \"expires\": \"%s\", "
                    "\"expired\": %s},\n  \"entries\": ",
                    trailer->channel.c_str(), static_cast<unsigned long long>(trailer->version),
                    UtcText(trailer->issued, true).c_str(), UtcText(trailer->expires, true).c_str(),
                    trailer->expires < NowUtc() ? "true" : "false");
    std::puts("[");
    for (size_t i = 0; i < entries.size(); ++i) {
        const ManifestEntry& e = entries[i];
        // Needs a SHA-256 for each entry, in the same order as the entries.
        const std::string sha256 = trailer ? ", \"sha256\": \"" + HexText(trailer->sha256[i]) + "\"" : "";
        // JSON allows no comma after the last element, so the last entry goes without. With no
        // entries the array is just its two brackets.
        std::printf("%s{\"name\": %s, \"size\": %d, \"time\": %lld, \"md5\": %s%s}%s\n", indent,
                    JsonString(e.name).c_str(), e.size, static_cast<long long>(e.time), JsonString(e.md5).c_str(),
                    sha256.c_str(), i + 1 < entries.size() ? "," : "");
    }
    // Closes what was opened above: the array and the object around it with a trailer, the array
    // alone without.
    std::puts(trailer ? "  ]\n}" : "]");
}

// Prints the trailer as text ahead of the table. A list whose expiry is this very second is not
// yet marked as expired.
void PrintTrailer(const ListTrailer& trailer, const std::vector<ManifestEntry>& entries)
{
    std::printf("channel: \"%s\"\nversion: %llu\nissued:  %s\nexpires: %s%s\n", trailer.channel.c_str(),
                static_cast<unsigned long long>(trailer.version), UtcText(trailer.issued, true).c_str(),
                UtcText(trailer.expires, true).c_str(), trailer.expires < NowUtc() ? " (expired)" : "");
    std::puts("SHA-256");
    // Hashes are matched to entries by position, as in PrintJson.
    for (size_t i = 0; i < entries.size(); ++i)
        std::printf("%s  %s\n", HexText(trailer.sha256[i]).c_str(), fw::Utf16ToUtf8Lossy(entries[i].name).c_str());
    std::puts("");
}

// Works in two passes: all cells are turned into text first, because the column widths are known
// only after the longest cell has been seen.
void PrintTable(const std::vector<ManifestEntry>& entries)
{
    struct Row {
        std::string size, time, md5, name;
    };
    // The headings are a row like the others, so a column is at least as wide as its title.
    std::vector<Row> rows{{"SIZE", "TIME (UTC)", "MD5", "NAME"}};
    for (const ManifestEntry& e : entries)
        rows.push_back({std::to_string(e.size), UtcText(e.time, false), fw::Utf16ToUtf8Lossy(e.md5), fw::Utf16ToUtf8Lossy(e.name)});
    size_t sizeWidth = 0, timeWidth = 0, md5Width = 0;
    for (const Row& row : rows) {
        // Widths count bytes. The name has no width because it comes last and is not padded, so
        // names outside ASCII do not push the other columns out of line.
        sizeWidth = std::max(sizeWidth, row.size.size());
        timeWidth = std::max(timeWidth, row.time.size());
        md5Width = std::max(md5Width, row.md5.size());
    }
    // Sizes are set to the right, times and digests to the left. If the longest size is 1048576,
    // that column is 7 wide and SIZE gets three spaces before it. printf takes these widths as
    // int, hence the casts.
    for (const Row& row : rows)
        std::printf("%*s  %-*s  %-*s  %s\n", static_cast<int>(sizeWidth), row.size.c_str(), static_cast<int>(timeWidth),
                    row.time.c_str(), static_cast<int>(md5Width), row.md5.c_str(), row.name.c_str());
}

} // namespace

int ShowCommand(const fs::path& manifest, bool json)
{
    std::vector<uint8_t> bytes;
    TrailedList list;
    // LoadList has already reported what went wrong.
    if (!LoadList(manifest, bytes, list))
        return 1;
    // A damaged trailer is an error, not a reason to show the list as one without a trailer.
    if (list.trailer.present && !list.trailer.error.empty())
        return Fail(ShowPath(manifest) + ": malformed trailer: " + list.trailer.error);
    // Null means a list without a trailer, and that alone picks the shape of the output. The
    // pointer leads into `list`, which stays alive until the printing is done.
    const ListTrailer* trailer = list.trailer.present ? &list.trailer.trailer : nullptr;
    const std::vector<ManifestEntry>& entries = list.manifest.entries;
    if (json) {
        PrintJson(entries, trailer);
        return 0;
    }
    if (trailer)
        PrintTrailer(*trailer, entries);
    PrintTable(entries);
    return 0;
}
