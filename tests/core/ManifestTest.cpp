// The manifest's byte layout: reader edge cases, malformed input, and writer round trips.
#include "PatchManifest/ManifestReader.h"
#include "PatchManifest/ManifestWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds manifest bytes field by field, so a fixture can break any rule of the layout.
struct Bytes {
    std::vector<uint8_t> data;
    // The parameter is 64 bits wide so that a test can give either a signed value or a raw pattern
    // such as 0xffffffff. Only the low 32 bits are stored, lowest byte first: -2 becomes FE FF FF
    // FF. The cast to unsigned comes before the shift so that negative values shift in a defined
    // way.
    Bytes& I32(int64_t value)
    {
        for (int shift = 0; shift < 32; shift += 8)
            data.push_back(static_cast<uint8_t>(static_cast<uint64_t>(value) >> shift));
        return *this;
    }
    // The units are written low byte first, with no length and no closing zero. The caller writes
    // the length itself, which lets a fixture give a wrong one.
    Bytes& Units(const std::u16string& text)
    {
        for (char16_t unit : text) {
            data.push_back(static_cast<uint8_t>(unit));
            data.push_back(static_cast<uint8_t>(unit >> 8));
        }
        return *this;
    }
    // One entry with correct lengths.
    Bytes& Entry(int32_t size, int64_t time, const std::u16string& name, const std::u16string& md5, int64_t skipped = 0)
    {
        // Both lengths count UTF-16 units and not bytes, so a name of 9 units takes up 18 bytes.
        return I32(size).I32(time).I32(skipped).I32(static_cast<int32_t>(name.size())).Units(name).I32(static_cast<int32_t>(md5.size())).Units(md5);
    }
};

const std::u16string DIGEST = u"0123456789abcdef0123456789abcdef";

ManifestParse Parse(const std::vector<uint8_t>& bytes)
{
    return ParseManifest(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

TEST(ManifestReader, ReadsOnePatcherEntryOf110Bytes)
{
    const auto bytes = Bytes().I32(0).I32(1).Entry(4096, 1700000000, u"Patch.exe", DIGEST).data;
    // The sum is 8 for the header, 12 for the three fixed fields, 4 + 18 for the name and 4 + 64
    // for the digest, 110 in all.
    ASSERT_EQ(bytes.size(), 110u);
    const auto entries = ReadManifest(bytes.data(), 110);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0], (ManifestEntry{4096, 1700000000, u"Patch.exe", DIGEST}));
}

TEST(ManifestReader, EmptyListsWithoutError)
{
    // The count is read as signed, so 0x80000000 and 0xfffffff0 are negative. Zero and negative
    // counts mean an empty list and not an error, even with an entry's bytes following.
    for (int64_t count : std::vector<int64_t>{0, -1, 0x80000000ll, 0xfffffff0ll}) {
        const auto parse = Parse(Bytes().I32(0).I32(count).Entry(1, 1, u"a", u"b").data);
        EXPECT_TRUE(parse.entries.empty()) << count;
        EXPECT_TRUE(parse.error.empty()) << count;
    }
    EXPECT_TRUE(ReadManifest(nullptr, 0).empty());
}

TEST(ManifestReader, NameCutAtZeroUnitButAdvancedByDeclaredLength)
{
    // The declared 11 units are the 9 of the name, a zero and an X. The name ends at the zero, but
    // the reader must still move on by 22 bytes. Stopping after 18, it would take the zero and the
    // X for the digest's length. The empty second entry shows that it ends up in the right place.
    auto bytes = Bytes().I32(0).I32(2).I32(5).I32(6).I32(0).I32(11).Units(u"Patch.exe").Units(std::u16string(1, u'\0')).Units(u"X");
    bytes.I32(32).Units(DIGEST).Entry(0, 0, u"", u"");
    const auto entries = Parse(bytes.data).entries;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, u"Patch.exe");
    EXPECT_EQ(entries[0].md5, DIGEST);
    EXPECT_EQ(entries[1], ManifestEntry{});
}

TEST(ManifestReader, TimeIsSignExtendedAndSkippedFieldsIgnored)
{
    const struct {
        int64_t stored;
        int64_t expected;
    } cases[] = {{0xffffffffll, -1}, {2147483647, 2147483647}, {0x80000000ll, -2147483648ll}, {0, 0}};
    for (const auto& c : cases) {
        // The two skipped fields hold values other than zero to show that they change nothing. The
        // size of -5 comes back as it is: the reader keeps negative sizes, although the writer
        // refuses them.
        const auto bytes = Bytes().I32(0x12345678).I32(1).Entry(-5, c.stored, u"n", u"m", 0x7eadbeef).data;
        const auto entries = Parse(bytes).entries;
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].time, c.expected);
        EXPECT_EQ(entries[0].size, -5);
    }
}

TEST(ManifestReader, KeepsOrderDuplicatesAndIgnoresTrailingBytes)
{
    auto bytes = Bytes().I32(0).I32(3).Entry(1, 1, u"a", u"1").Entry(2, 2, u"b", u"2").Entry(3, 3, u"a", u"3");
    // Bytes after the last counted entry are not an error for this reader. A signed list depends
    // on that, as its trailer is stored there.
    bytes.Units(u"trailing garbage that is never read");
    const auto entries = Parse(bytes.data).entries;
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].md5, u"1");
    EXPECT_EQ(entries[1].name, u"b");
    EXPECT_EQ(entries[2].name, u"a");
}

TEST(ManifestReader, MalformedManifestsGiveNoEntriesAtAll)
{
    const auto good = Bytes().I32(0).I32(1).Entry(7, 7, u"Patch.exe", DIGEST).data;
    // A size of 0 means that all the bytes are reported. The name length 0x7fffffff doubles to
    // 4294967294 bytes, so a bounds check that adds this to a position in 32 bits could wrap round
    // and pass. In the last row the first entry is complete, and it must be dropped as well.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        uint32_t size; // reported size
    } cases[] = {
        {"short header", {1, 2, 3}, 3},
        {"count larger than entries", Bytes().I32(0).I32(2).Entry(1, 1, u"a", u"b").data, 0},
        {"negative name length", Bytes().I32(0).I32(1).I32(1).I32(1).I32(0).I32(-1).I32(0).data, 0},
        {"negative digest length", Bytes().I32(0).I32(1).I32(1).I32(1).I32(0).I32(0).I32(-2).data, 0},
        {"name past the end", Bytes().I32(0).I32(1).I32(1).I32(1).I32(0).I32(0x7fffffff).I32(0).data, 0},
        {"digest past the end", Bytes().I32(0).I32(1).I32(1).I32(1).I32(0).I32(0).I32(100).Units(u"ab").data, 0},
        {"reported size one short", good, static_cast<uint32_t>(good.size() - 1)},
        {"good entry then half a second", Bytes().I32(0).I32(2).Entry(1, 1, u"a", u"b").I32(1).data, 0},
    };
    for (const auto& c : cases) {
        const uint32_t size = c.size ? c.size : static_cast<uint32_t>(c.bytes.size());
        // A copy of exactly the reported size, so AddressSanitizer catches any read past it.
        const std::vector<uint8_t> exact(c.bytes.begin(), c.bytes.begin() + size);
        const auto parse = ParseManifest(exact.data(), size);
        EXPECT_TRUE(parse.entries.empty()) << c.what;
        EXPECT_FALSE(parse.error.empty()) << c.what;
    }
}

TEST(ManifestWriter, RoundTripsThroughTheReader)
{
    ManifestWriter writer;
    // The rows hold the limits of the layout: empty texts with zeros, the largest size with the
    // earliest time, and a name outside ASCII.
    const std::vector<ManifestEntry> entries = {
        {0, 0, u"", u""},
        {2147483647, -2147483648ll, u"data\\x.bin", DIGEST},
        {12, 1700000000, u"\uD55C\uAE00.txt", u"ABC"},
    };
    for (const auto& e : entries)
        ASSERT_EQ(writer.Add(e.name, e.size, e.time, e.md5), "");
    const auto bytes = writer.Bytes();
    EXPECT_EQ(Parse(bytes).entries, entries);
    // The writer puts 0 in both skipped fields.
    EXPECT_EQ(bytes[0] | bytes[1] | bytes[2] | bytes[3], 0);
    // The header takes 8 bytes and the first entry's size and time another 8, so its skipped field
    // starts at 16.
    EXPECT_EQ(bytes[16] | bytes[17] | bytes[18] | bytes[19], 0);
}

TEST(ManifestWriter, RefusesValuesTheLayoutCannotHold)
{
    ManifestWriter writer;
    // Each row is one step outside the accepted range: sizes run from 0 to 2147483647, and times
    // cover the signed 32-bit range.
    EXPECT_NE(writer.Add(u"big", 2147483648ll, 0, DIGEST), "");
    EXPECT_NE(writer.Add(u"neg", -1, 0, DIGEST), "");
    EXPECT_NE(writer.Add(u"late", 1, 2147483648ll, DIGEST), "");
    EXPECT_NE(writer.Add(u"early", 1, -2147483649ll, DIGEST), "");
    EXPECT_EQ(writer.Count(), 0u);
    // Only the 8-byte header is left, so a refused entry has added neither bytes nor a count.
    EXPECT_EQ(writer.Bytes().size(), 8u);
}

} // namespace
