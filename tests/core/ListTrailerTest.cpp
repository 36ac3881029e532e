// The signed list's trailer: round trips, the strict refusals, and the rules of freshness and
// memory that a launcher built with keys applies to it.
#include "PatchManifest/ListTrailer.h"
#include "PatchManifest/ManifestWriter.h"
#include "verify/Freshness.h"

#include "Framework/Remembered.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

ListTrailer Sample(size_t hashes = 2)
{
    ListTrailer t{"live", 7, 1700000000, 1700086400, {}};
    for (size_t i = 0; i < hashes; ++i)
        t.sha256.push_back({static_cast<uint8_t>(i + 1)});
    return t;
}

TrailerParse Parse(const std::vector<uint8_t>& bytes, size_t entries = 2)
{
    return ParseTrailer(bytes.data(), bytes.size(), entries);
}

TEST(ListTrailer, RoundTripsAfterTheEntries)
{
    ManifestWriter writer;
    ASSERT_EQ(writer.Add(u"Patch.exe", 3, 1700000000, u"0123456789abcdef0123456789abcdef"), "");
    ASSERT_EQ(writer.Add(u"data\\a.bin", 4, 1700000000, u"0123456789abcdef0123456789abcdef"), "");
    std::vector<uint8_t> bytes = writer.Bytes();
    const size_t entriesEnd = bytes.size();
    const std::vector<uint8_t> tail = TrailerBytes(Sample());
    bytes.insert(bytes.end(), tail.begin(), tail.end());

    const TrailedList list = ReadTrailedList(bytes.data(), static_cast<uint32_t>(bytes.size()));
    EXPECT_EQ(list.manifest.error, "");
    EXPECT_EQ(list.manifest.entries.size(), 2u);
    EXPECT_EQ(list.manifest.end, entriesEnd);
    EXPECT_TRUE(list.trailer.present);
    EXPECT_EQ(list.trailer.error, "");
    EXPECT_EQ(list.trailer.trailer, Sample());
    // Nothing after the entries: no trailer, and no error.
    const TrailedList bare = ReadTrailedList(bytes.data(), static_cast<uint32_t>(entriesEnd));
    EXPECT_FALSE(bare.trailer.present);
    EXPECT_EQ(bare.trailer.error, "");
    // An empty channel and no entries are a trailer too.
    const ListTrailer empty{"", 0, 0, 1, {}};
    EXPECT_EQ(Parse(TrailerBytes(empty), 0).trailer, empty);
}

TEST(ListTrailer, APresentButMalformedTrailerIsRefusedWhole)
{
    const std::vector<uint8_t> good = TrailerBytes(Sample());
    const auto with = [&](size_t at, uint8_t value) {
        std::vector<uint8_t> b = good;
        b[at] = value;
        return b;
    };
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    const std::vector<uint8_t> shorter(good.begin(), good.end() - 1);
    ListTrailer backwards = Sample();
    backwards.expires = backwards.issued;
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        size_t entries;
    } cases[] = {
        {"wrong tag", with(0, 'X'), 2},
        {"unknown layout version", with(4, 2), 2},
        {"channel length past the end", with(6, 200), 2},
        {"a channel character that is not allowed", with(8, '/'), 2},
        {"expires before it was issued", TrailerBytes(backwards), 2},
        {"fewer hashes than entries", good, 3},
        {"more hashes than entries", good, 1},
        {"a hash cut short", shorter, 2},
        {"a byte after it", longer, 2},
        {"only part of the header", {'P', 'L', 'T'}, 2},
    };
    for (const auto& c : cases) {
        const TrailerParse parse = Parse(c.bytes, c.entries);
        EXPECT_TRUE(parse.present) << c.what;
        EXPECT_NE(parse.error, "") << c.what;
        EXPECT_EQ(parse.trailer, ListTrailer{}) << c.what;
    }
    EXPECT_NE(CheckChannel(std::string(65, 'a')), "");
    EXPECT_EQ(CheckChannel("live-2.beta_1"), "");
}

TEST(Freshness, VersionsRiseAndTheClockCannotBeSetBack)
{
    const int64_t now = 1700050000;
    const ListTrailer list = Sample(); // version 7, issued 1700000000, expires 1700086400
    const RememberedList seen{7, 1700000000};
    const struct {
        const char* what;
        std::optional<RememberedList> memory;
        uint64_t floor;
        int64_t now;
        Freshness expected;
    } cases[] = {
        {"nothing remembered", std::nullopt, 0, now, Freshness::Fresh},
        {"below the build's floor", std::nullopt, 8, now, Freshness::Rollback},
        {"the same version: nothing new", seen, 0, now, Freshness::Fresh},
        {"below the remembered version", RememberedList{8, 0}, 0, now, Freshness::Rollback},
        {"a floor raised by an upgrade", seen, 9, now, Freshness::Rollback},
        {"expired by the clock", std::nullopt, 0, 1700086401, Freshness::Expired},
        {"the last second", std::nullopt, 0, 1700086400, Freshness::Fresh},
        {"a clock set back revives nothing", RememberedList{7, 1700090000}, 0, 1600000000, Freshness::Expired},
        {"a clock behind only widens the window", seen, 0, 1600000000, Freshness::Fresh},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JudgeFreshness(list, c.memory, c.floor, c.now), c.expected) << c.what;

    EXPECT_EQ(Remember(std::nullopt, list), (RememberedList{7, 1700000000}));
    EXPECT_EQ(Remember(RememberedList{9, 1600000000}, list), (RememberedList{9, 1700000000}));
    EXPECT_EQ(Remember(RememberedList{5, 1800000000}, list), (RememberedList{7, 1800000000}));
}

TEST(Freshness, TheStoredFormAndOneNamePerKey)
{
    const RememberedList memory{18446744073709551615ull, -5};
    EXPECT_EQ(ParseRemembered(FormatRemembered(memory)), memory);
    for (const char* bad : {"", "7", "7 ", " 7 1", "7 1 ", "x 1", "7 1x", "18446744073709551616 1"})
        EXPECT_EQ(ParseRemembered(bad), std::nullopt) << bad;
    fw::P256Point a{}, b{};
    b[0] = 1;
    EXPECT_EQ(MemoryNameOf(a).size(), 5u + 32u);
    EXPECT_NE(MemoryNameOf(a), MemoryNameOf(b));
    EXPECT_EQ(MemoryNameOf(a), MemoryNameOf(a));
}

TEST(Remembered, ValuesSurviveAndReplaceEachOther)
{
    // A store of its own, beside the test program (in the test prefix's registry under Wine).
    const fw::CRememberedValues store(u"LaunchTest-Remembered");
    EXPECT_EQ(store.Read("never-written"), std::nullopt);
    ASSERT_TRUE(store.Write("first", "7 1700000000"));
    ASSERT_TRUE(store.Write("second", "1 2"));
    EXPECT_EQ(store.Read("first"), "7 1700000000");
    ASSERT_TRUE(store.Write("first", "8 1700000001"));
    EXPECT_EQ(store.Read("first"), "8 1700000001");
    EXPECT_EQ(store.Read("second"), "1 2");
}

} // namespace
