// A release's record in the release log.
#include "ReleaseLeaf.h"

#include "../EntryName.h"
#include "../digest/HexText.h"

#include "../../Framework/Utf.h"

#include <charconv>

namespace {

constexpr std::string_view FIRST_LINE = "launch-release/v1";
constexpr size_t LEAF_BYTES_MAX = 16 * 1024;

// Takes one line off the front of the text and returns it without its newline. A last line without
// a newline is taken whole, and an empty text gives an empty line.
std::string_view NextLine(std::string_view& text)
{
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    return line;
}

template <typename Number> bool ReadNumber(std::string_view text, Number& value)
{
    // The whole text must be the number: "12x" stops early and fails, and a value too large for
    // Number fails too. Leading zeroes do pass here; the comparison at the end of ParseReleaseLeaf
    // refuses them.
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && parsed.ec == std::errc() && parsed.ptr == text.data() + text.size();
}

bool ReadDigest(std::string_view text, fw::Sha256Digest& digest)
{
    const auto bytes = FromHexText(text);
    // The length is checked before the copy into the fixed-size digest.
    if (!bytes || bytes->size() != digest.size())
        return false;
    std::copy(bytes->begin(), bytes->end(), digest.begin());
    return true;
}

} // namespace

std::optional<ReleaseRecord> ReleaseRecordOf(std::span<const uint8_t> bytes, const SignedRegions& regions,
                                             const ListTrailer& trailer, const std::vector<ManifestEntry>& entries)
{
    // Hashes the message for the Release role, not the whole list, so the record is tied to the
    // bytes that role signs.
    const auto digest = fw::Sha256(SignedMessage(bytes, regions, SignatureRole::Release));
    if (!digest)
        return std::nullopt;
    ReleaseRecord record{trailer.channel, trailer.release, trailer.releaseExpires, *digest, {}};
    // The trailer's hashes are matched to the entries by position: entry i has trailer.sha256[i].
    // The loop ends at the shorter of the two, so neither is read past its end.
    for (size_t i = 0; i < entries.size() && i < trailer.sha256.size(); ++i)
        if (IsPatcherName(entries[i].name))
            record.patchers.push_back({fw::Utf16ToUtf8Lossy(entries[i].name), entries[i].size, trailer.sha256[i]});
    return record;
}

// The order of fields, the single spaces and the final newline are all part of the hashed leaf.
// Any change here gives the same release another leaf hash, and ParseReleaseLeaf, which reads in
// this order, must change with it.
std::string ReleaseLeafText(const ReleaseRecord& record)
{
    std::string text = std::string(FIRST_LINE) + "\n";
    text += "channel " + record.channel + "\n";
    text += "release " + std::to_string(record.release) + "\n";
    text += "release-expires " + std::to_string(record.releaseExpires) + "\n";
    text += "signed " + HexText(record.signedDigest) + "\n";
    for (const ReleasedPatcher& patcher : record.patchers)
        text += "patcher " + patcher.name + " " + std::to_string(patcher.size) + " " + HexText(patcher.sha256) + "\n";
    return text;
}

std::optional<ReleaseRecord> ParseReleaseLeaf(std::string_view text, std::string& error)
{
    error = "not a release record";
    if (text.size() > LEAF_BYTES_MAX || text.empty() || text.back() != '\n')
        return std::nullopt;
    std::string_view rest = text;
    if (NextLine(rest) != FIRST_LINE)
        return std::nullopt;
    ReleaseRecord record;
    // Each call uses up one line, whether or not it matches, so the calls must follow the order in
    // which ReleaseLeafText writes. The views it returns point into the caller's text.
    const auto field = [&](std::string_view name) -> std::optional<std::string_view> {
        const std::string_view line = NextLine(rest);
        if (line.substr(0, name.size() + 1) != std::string(name) + " ")
            return std::nullopt;
        return line.substr(name.size() + 1);
    };
    const auto channel = field("channel");
    const auto release = field("release");
    const auto expires = field("release-expires");
    const auto digest = field("signed");
    // CheckChannel answers with a text, and an empty one means that the channel is accepted.
    if (!channel || !CheckChannel(std::string(*channel)).empty() || !release || !ReadNumber(*release, record.release) ||
        !expires || !ReadNumber(*expires, record.releaseExpires) || !digest || !ReadDigest(*digest, record.signedDigest))
        return std::nullopt;
    record.channel = *channel;
    while (!rest.empty()) {
        const auto patcher = field("patcher");
        if (!patcher)
            return std::nullopt;
        // The line's value is name, size and digest, split at the first two spaces. In "a.exe 12
        // ab" those stand at 5 and 8, so the size is the two characters from 6. A name with a
        // space would push its rest into the size, which then fails to read as a number.
        const size_t first = patcher->find(' ');
        const size_t second = first == std::string_view::npos ? first : patcher->find(' ', first + 1);
        if (second == std::string_view::npos)
            return std::nullopt;
        ReleasedPatcher entry;
        entry.name = std::string(patcher->substr(0, first));
        std::u16string name;
        // The name is checked in UTF-16 because IsPatcherName takes it so, but the record keeps
        // the UTF-8 bytes as they were read.
        if (!fw::Utf8ToUtf16(entry.name, name) || !IsPatcherName(name) ||
            !ReadNumber(patcher->substr(first + 1, second - first - 1), entry.size) ||
            !ReadDigest(patcher->substr(second + 1), entry.sha256))
            return std::nullopt;
        record.patchers.push_back(std::move(entry));
    }
    // One record, one text: anything another writer could spell differently is refused.
    if (ReleaseLeafText(record) != text)
        return std::nullopt;
    error.clear();
    return record;
}

// Hashes the text that ReleaseLeafText writes, so a record computed from a list and one parsed
// from the log give the same leaf hash when they are equal.
std::optional<TreeHash> ReleaseLeafHash(const ReleaseRecord& record)
{
    const std::string text = ReleaseLeafText(record);
    return LeafHash(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}
