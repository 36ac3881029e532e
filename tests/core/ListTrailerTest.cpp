// The signed list's trailer and signature block: round trips, the strict refusals, and the rules of
// freshness and memory that a launcher built with keys applies to it.
#include "PatchManifest/ListTrailer.h"
#include "PatchManifest/ManifestWriter.h"
#include "PatchManifest/transparency/LogProof.h"
#include "verify/Freshness.h"
#include "verify/ListMemory.h"
#include "verify/LogMemory.h"

#include "Framework/Remembered.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <string>
#include <vector>

namespace {

// Builds the trailer the tests compare against and alter. Release 7 was issued at 1700000000, its
// freshness lasts one day (to 1700086400), and the release itself lasts until 1700100000, 13600
// seconds longer. That gap lets the tests tell the two expiries apart.
ListTrailer Sample(size_t hashes = 2)
{
    ListTrailer t{"live", 7, 1700000000, 1700086400, {}, 1700100000};
    // One hash per list entry, because the parser compares the two counts. Hash i starts with byte
    // i + 1, so the hashes differ and a changed order would show when trailers are compared.
    for (size_t i = 0; i < hashes; ++i)
        t.sha256.push_back({static_cast<uint8_t>(i + 1)});
    return t;
}

// Makes a signature by shape alone: a run of 0x30 bytes and a key told apart by its first byte.
// The trailer tests check layout and lengths, so nothing here has to verify against a real key.
ListSignature Signature(SignatureRole role, uint8_t id, size_t length = 70)
{
    ListSignature s{role, {}, std::vector<uint8_t>(length, 0x30)};
    s.key[0] = id;
    return s;
}

// One signature of each role. The second is 8 bytes long, the shortest length used here that must
// be accepted, since the malformed cases refuse one of 7.
const std::vector<ListSignature> TWO = {Signature(SignatureRole::Release, 1), Signature(SignatureRole::Freshness, 2, 8)};

// The trailer's parts, then a signature block.
std::vector<uint8_t> Whole(const ListTrailer& trailer, const std::vector<ListSignature>& signatures = TWO)
{
    // The signature block has to come last, because LocateSignatures starts from the footer at the
    // very end of the bytes.
    std::vector<uint8_t> bytes = TrailerBytes(trailer);
    const std::vector<uint8_t> block = SignatureBlockBytes(signatures);
    bytes.insert(bytes.end(), block.begin(), block.end());
    return bytes;
}

// The entry count comes from the caller because these bytes hold no entries. The default of 2
// matches the two hashes of Sample().
TrailerParse Parse(const std::vector<uint8_t>& bytes, size_t entries = 2)
{
    return ParseTrailer(bytes.data(), bytes.size(), entries);
}

TEST(ListTrailer, RoundTripsAfterTheEntriesAndIsFoundFromTheEnd)
{
    // Two entries, to agree with the two hashes in Sample(). With another number the trailer would
    // be refused.
    ManifestWriter writer;
    ASSERT_EQ(writer.Add(u"Patch.exe", 3, 1700000000, u"0123456789abcdef0123456789abcdef"), "");
    ASSERT_EQ(writer.Add(u"data\\a.bin", 4, 1700000000, u"0123456789abcdef0123456789abcdef"), "");
    std::vector<uint8_t> bytes = writer.Bytes();
    // Taken before the tail is appended: this offset is both where the manifest must stop reading
    // and where the trailer begins.
    const size_t entriesEnd = bytes.size();
    const std::vector<uint8_t> tail = Whole(Sample());
    bytes.insert(bytes.end(), tail.begin(), tail.end());

    const TrailedList list = ReadTrailedList(bytes.data(), static_cast<uint32_t>(bytes.size()));
    EXPECT_EQ(list.manifest.error, "");
    EXPECT_EQ(list.manifest.entries.size(), 2u);
    EXPECT_EQ(list.manifest.end, entriesEnd);
    EXPECT_TRUE(list.trailer.present);
    EXPECT_EQ(list.trailer.error, "");
    EXPECT_EQ(list.trailer.trailer, Sample());
    EXPECT_EQ(list.trailer.signatures, TWO);

    // The footer leads to the same signatures and parts without reading an entry.
    std::string error;
    // The second way in: this call gets no entry count or offset, so what it finds has to agree
    // with what the forward read above found.
    const auto regions = LocateSignatures(bytes, error);
    ASSERT_TRUE(regions) << error;
    EXPECT_EQ(regions->signatures, TWO);
    // The expected ends are worked out from the trailer's values and the offset where the entries
    // stop, so they do not depend on the bytes just searched.
    const SignedRegions expected = RegionsOf(entriesEnd, Sample());
    EXPECT_EQ(regions->contentEnd, expected.contentEnd);
    EXPECT_EQ(regions->freshnessEnd, expected.freshnessEnd);
    EXPECT_EQ(regions->freshnessEnd - regions->contentEnd, 16u);
    // Each role's message: its own context text, then exactly its part of the list.
    const std::vector<uint8_t> release = SignedMessage(bytes, *regions, SignatureRole::Release);
    // The explicit length 13 keeps the closing NUL in the expected text: "PLTR release" is 12
    // characters, and a std::string made from the literal alone would stop before the NUL.
    const std::vector<uint8_t> freshness = SignedMessage(bytes, *regions, SignatureRole::Freshness);
    EXPECT_EQ(std::string(release.begin(), release.begin() + 13), std::string("PLTR release\0", 13));
    EXPECT_EQ(std::vector<uint8_t>(release.begin() + 13, release.end()),
              std::vector<uint8_t>(bytes.begin(), bytes.begin() + regions->contentEnd));
    EXPECT_EQ(std::string(freshness.begin(), freshness.begin() + 15), std::string("PLTR freshness\0", 15));
    // The freshness message runs from the first byte of the list to freshnessEnd, behind its 15
    // bytes of context. It therefore covers the release's part as well, plus the 16 bytes after
    // it.
    EXPECT_EQ(freshness.size(), 15 + regions->freshnessEnd);

    // Nothing after the entries: no trailer, and no error.
    const TrailedList bare = ReadTrailedList(bytes.data(), static_cast<uint32_t>(entriesEnd));
    // The same buffer with a size that ends at the entries. An unsigned list has to differ from a
    // damaged one: present is false and the error stays empty, while a malformed trailer sets
    // both.
    EXPECT_FALSE(bare.trailer.present);
    EXPECT_EQ(bare.trailer.error, "");
    EXPECT_FALSE(LocateSignatures(std::span(bytes).first(entriesEnd), error));
    // An empty channel and no entries are a trailer too.
    const ListTrailer empty{"", 0, 0, 1, {}};
    EXPECT_EQ(Parse(Whole(empty), 0).trailer, empty);
}

TEST(ListTrailer, ALogProofFollowsTheKeySetAndAListWithoutOneEndsAsBefore)
{
    const LogProof proof{3, {TreeHash{1}, TreeHash{2}}, "launch.test/releases\n4\nAAAA\n\n"};
    const std::vector<uint8_t> proofBytes = LogProofBytes(proof);
    std::string error;
    EXPECT_EQ(ParseLogProof(proofBytes, error), proof) << error;
    std::vector<uint8_t> bytes = TrailerBytes(Sample());
    // The key set argument is left empty and the proof comes third, so the check further down that
    // KeySetOf is empty shows that the proof's bytes are not taken for a key set.
    const std::vector<uint8_t> block = SignatureBlockBytes(TWO, {}, proofBytes);
    bytes.insert(bytes.end(), block.begin(), block.end());
    // The last four bytes tell the two forms apart: PLTP when a proof is carried, PLTS for the
    // block built below without one.
    EXPECT_EQ(std::string(bytes.end() - 4, bytes.end()), "PLTP");
    const TrailerParse parsed = Parse(bytes);
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.logProof, proofBytes);
    EXPECT_EQ(parsed.signatures, TWO);
    const auto regions = LocateSignatures(bytes, error);
    ASSERT_TRUE(regions) << error;
    EXPECT_EQ(regions->signatures, TWO);
    EXPECT_EQ(std::vector<uint8_t>(LogProofOf(bytes, *regions).begin(), LogProofOf(bytes, *regions).end()), proofBytes);
    EXPECT_TRUE(KeySetOf(bytes, *regions).empty());
    const std::vector<uint8_t> plain = SignatureBlockBytes(TWO);
    EXPECT_EQ(std::string(plain.end() - 4, plain.end()), "PLTS");

    // A proof that does not hold together refuses the trailer, as a malformed key set does.
    std::vector<uint8_t> badTag = bytes;
    badTag[TrailerBytes(Sample()).size()] = 'X';
    // Built from a block without a proof: its four-byte closing tag is dropped, four zero bytes go
    // in eight bytes before the new end, and PLTP is put last. The ending then announces a proof
    // although no proof bytes were written.
    std::vector<uint8_t> noProof = TrailerBytes(Sample());
    const std::vector<uint8_t> empty = SignatureBlockBytes(TWO);
    noProof.insert(noProof.end(), empty.begin(), empty.end() - 4);
    noProof.insert(noProof.end() - 8, {0, 0, 0, 0});
    noProof.insert(noProof.end(), {'P', 'L', 'T', 'P'});
    for (const auto& malformed : {badTag, noProof})
        EXPECT_NE(Parse(malformed).error, "");
    std::vector<uint8_t> tooMany = proofBytes;
    tooMany[14] = 64;
    EXPECT_FALSE(ParseLogProof(tooMany, error));
}

// Each row damages one thing in a good trailer or its signature block, or passes another entry
// count, and expects the whole to be refused with nothing of it handed back.
TEST(ListTrailer, APresentButMalformedTrailerIsRefusedWhole)
{
    const std::vector<uint8_t> good = Whole(Sample());
    // Counted back from the end, so the offset stays right if the trailer's parts change in
    // length.
    const size_t block = good.size() - SignatureBlockBytes(TWO).size(); // where the signature block begins
    // Works on a copy, so one row's damage does not reach the next.
    const auto with = [&](size_t at, uint8_t value) {
        std::vector<uint8_t> b = good;
        b[at] = value;
        return b;
    };
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    const std::vector<uint8_t> shorter(good.begin(), good.end() - 1);
    ListTrailer backwards = Sample();
    // Equal times are the edge: a list that expires in the very second it was issued is refused.
    // The empty trailer in the round-trip test, issued at 0 and expiring at 1, shows that one
    // second is enough.
    backwards.expires = backwards.issued;
    const std::vector<ListSignature> seventeen(17, Signature(SignatureRole::Release, 1));
    // The layout before signatures moved into the list: a launcher of this layout refuses it.
    std::vector<uint8_t> earlier = {'P', 'L', 'T', 'R', 1, 0, 4, 0, 'l', 'i', 'v', 'e'};
    // After the 12 bytes above come 28 bytes of fields and 64 bytes for two 32-byte hashes, 104
    // bytes in all. The hash count sits 24 bytes into those fields and is set to 2, so that it
    // agrees with the entry count passed in.
    earlier.resize(earlier.size() + 28 + 64);
    earlier[12 + 24] = 2;
    // The offsets follow the layout: byte 0 starts the tag, 4 the version, 6 the channel's length
    // and 8 its first character. In the block, the byte after the first is the first signature's
    // role. The footer is the last 8 bytes, a length and then a tag. The two rows on hash counts
    // leave the bytes as they are and change the entry count instead.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        size_t entries;
    } cases[] = {
        {"wrong tag", with(0, 'X'), 2},
        {"the earlier layout", earlier, 2},
        {"the layout before the release expiry", with(4, 2), 2},
        {"unknown layout version", with(4, 4), 2},
        {"channel length past the end", with(6, 200), 2},
        {"a channel character that is not allowed", with(8, '/'), 2},
        {"expires before it was issued", Whole(backwards), 2},
        {"fewer hashes than entries", good, 3},
        {"more hashes than entries", good, 1},
        {"no signatures", Whole(Sample(), {}), 2},
        {"more signatures than allowed", Whole(Sample(), seventeen), 2},
        {"an unknown role", with(block + 1, 3), 2},
        {"a signature shorter than any DER", Whole(Sample(), {Signature(SignatureRole::Release, 1, 7)}), 2},
        {"a signature longer than any DER", Whole(Sample(), {Signature(SignatureRole::Release, 1, 73)}), 2},
        {"a footer that names another length", with(good.size() - 8, 1), 2},
        {"a footer with another tag", with(good.size() - 1, 'X'), 2},
        {"cut short", shorter, 2},
        {"a byte after it", longer, 2},
        {"only part of the header", {'P', 'L', 'T'}, 2},
    };
    for (const auto& c : cases) {
        const TrailerParse parse = Parse(c.bytes, c.entries);
        // A damaged trailer must still count as present. If it were reported as absent, a caller
        // could take a damaged signed list for one that was never signed.
        EXPECT_TRUE(parse.present) << c.what;
        EXPECT_NE(parse.error, "") << c.what;
        // Values read before the fault was found must not leak out, so the result is compared with
        // an untouched ListTrailer.
        EXPECT_EQ(parse.trailer, ListTrailer{}) << c.what;
        EXPECT_TRUE(parse.signatures.empty()) << c.what;
    }
    // Sixty-five characters are too many for a channel name, while letters, digits, '-', '.' and
    // '_' are accepted.
    EXPECT_NE(CheckChannel(std::string(65, 'a')), "");
    EXPECT_EQ(CheckChannel("live-2.beta_1"), "");
}

TEST(Freshness, ReleasesRiseAndTheClockCannotBeSetBack)
{
    const int64_t now = 1700050000;
    const ListTrailer list = Sample(); // release 7, issued 1700000000, expires 1700086400
    const RememberedList seen{7, 1700000000};
    // The later of the clock and the remembered issued time decides. With 1700090000 remembered
    // and the clock at 1600000000, the list that ended at 1700086400 is still expired. With
    // 1700000000 remembered, the same clock leaves it fresh. The expiry second itself still counts
    // as fresh, and one second later does not.
    const struct {
        const char* what;
        std::optional<RememberedList> memory;
        uint64_t floor;
        int64_t now;
        Freshness expected;
    } cases[] = {
        {"nothing remembered", std::nullopt, 0, now, Freshness::Fresh},
        {"below the build's floor", std::nullopt, 8, now, Freshness::Rollback},
        {"the same release: an older or newer freshness of the same content", seen, 0, now, Freshness::Fresh},
        {"below the remembered release", RememberedList{8, 0}, 0, now, Freshness::Rollback},
        {"a floor raised by an upgrade", seen, 9, now, Freshness::Rollback},
        {"expired by the clock", std::nullopt, 0, 1700086401, Freshness::Expired},
        {"the last second", std::nullopt, 0, 1700086400, Freshness::Fresh},
        {"a clock set back revives nothing", RememberedList{7, 1700090000}, 0, 1600000000, Freshness::Expired},
        {"a clock behind only widens the window", seen, 0, 1600000000, Freshness::Fresh},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JudgeFreshness(list, c.memory, c.floor, c.now), c.expected) << c.what;

    // The release keys' own expiry holds whatever freshness a refresh key signed for it.
    ListTrailer refreshed = list;
    // Moves the freshness expiry far past the release's own end at 1700100000, so that the rows
    // below can fail by the release expiry and not by this one.
    refreshed.expires = 1800000000;
    // The last row meets two refusals at once, release 7 below the remembered 8 and a release past
    // its end, and pins their order: the rollback is reported.
    const struct {
        const char* what;
        std::optional<RememberedList> memory;
        int64_t now;
        Freshness expected;
    } release[] = {
        {"within the release's life", std::nullopt, 1700100000, Freshness::Fresh},
        {"past it by the clock", std::nullopt, 1700100001, Freshness::ReleaseExpired},
        {"past it by the latest issued time seen, the clock set back", RememberedList{7, 1700100001}, 1600000000,
         Freshness::ReleaseExpired},
        {"an older release is still a rollback first", RememberedList{8, 0}, 1700100001, Freshness::Rollback},
    };
    for (const auto& c : release)
        EXPECT_EQ(JudgeFreshness(refreshed, c.memory, 0, c.now), c.expected) << c.what;

    // The two fields rise independently. Release 9 at 1600000000 joined with this list's 7 at
    // 1700000000 gives 9 at 1700000000, a pair that no single list carried.
    EXPECT_EQ(Remember(std::nullopt, list, now), (RememberedList{7, 1700000000}));
    EXPECT_EQ(Remember(RememberedList{9, 1600000000}, list, now), (RememberedList{9, 1700000000}));
    EXPECT_EQ(Remember(RememberedList{5, 1800000000}, list, now), (RememberedList{7, 1800000000}));
}

TEST(Freshness, AnIssuedTimeFarAheadIsRememberedNoFurtherThanADayAhead)
{
    // A publisher's clock (or a stolen refresh key) issues a list in the year 2100: it is accepted,
    // but what is remembered stays within a day of the player's clock, so the correct list that
    // follows is not expired.
    const int64_t now = 1700000000;
    ListTrailer ahead = Sample();
    ahead.issued = 4102444800;
    // The list's own times have to stay in order, so its expiry moves along with the issued time.
    // Its release expiry stays at 1700100000, which is still ahead of this test's clock.
    ahead.expires = ahead.issued + 86400;
    EXPECT_EQ(JudgeFreshness(ahead, std::nullopt, 0, now), Freshness::Fresh);
    const RememberedList memory = Remember(std::nullopt, ahead, now);
    // The remembered time is cut to the clock plus the margin. Were 4102444800 kept, it would
    // stand in for the clock and expire each list that ends before that time.
    EXPECT_EQ(memory, (RememberedList{7, now + ISSUED_MARGIN}));
    ListTrailer correct = Sample();
    correct.issued = now + 60;
    correct.expires = now + 30 * 86400;
    // The remembered time is now ahead of the clock and is the one judged. It still lies before
    // both ends of this list: 30 days after now, and the release's own end 100000 seconds after
    // now.
    EXPECT_EQ(JudgeFreshness(correct, memory, 0, now + 120), Freshness::Fresh);
    // Remembering never goes back either, and the margin never overflows.
    EXPECT_EQ(Remember(memory, correct, now + 120), (RememberedList{7, now + ISSUED_MARGIN}));
    // With the clock at the largest int64_t, adding the margin would overflow. The expected result
    // is the list's own issued time, uncut.
    EXPECT_EQ(Remember(std::nullopt, ahead, INT64_MAX).issued, ahead.issued);
}

TEST(Freshness, TheStoredFormAndOneNamePerChannel)
{
    // The extremes of both fields: the largest unsigned 64-bit release and a negative time must
    // survive being written and read back.
    const RememberedList memory{18446744073709551615ull, -5};
    EXPECT_EQ(ParseRemembered(FormatRemembered(memory)), memory);
    // The stored form is exactly two numbers with one space between them. The last text is one
    // above the largest 64-bit release and must be refused, not wrapped round to 0.
    for (const char* bad : {"", "7", "7 ", " 7 1", "7 1 ", "x 1", "7 1x", "18446744073709551616 1"})
        EXPECT_EQ(ParseRemembered(bad), std::nullopt) << bad;
    // An empty channel gets the bare name, without a trailing dot.
    EXPECT_EQ(MemoryNameOf(""), "release");
    EXPECT_EQ(MemoryNameOf("live"), "release.live");
}

TEST(LogMemory, EachLogIsRememberedByItsOriginAndItsKey)
{
    // The three variants differ from one another in one respect each: the key's first byte for
    // one, the name for the other. A name that ignored either part would make two logs share a
    // memory.
    NoteVerifierKey old{"launch.test/releases", 1, {}, NOTE_ED25519};
    NoteVerifierKey replaced = old;
    replaced.key[0] = 1;
    NoteVerifierKey elsewhere = old;
    elsewhere.name = "launch.test/releases-2";
    // The origin's part is what launchers named the memory by before; the key's follows it.
    const std::string before = OriginOnlyLogMemoryNameOf("live", old.name);
    // For this channel the length is 4 + 16 + 5 = 25 characters: "log.", sixteen for the origin,
    // then ".live".
    EXPECT_EQ(before.size(), std::string("log.").size() + 16 + std::string(".live").size());
    // The first 20 characters are "log." and the origin's sixteen, so the older and the newer name
    // agree up to there.
    EXPECT_EQ(LogMemoryNameOf("live", old).substr(0, 20), before.substr(0, 20));
    EXPECT_NE(LogMemoryNameOf("live", old), LogMemoryNameOf("live", replaced));
    EXPECT_NE(LogMemoryNameOf("live", old), LogMemoryNameOf("live", elsewhere));
    EXPECT_NE(LogMemoryNameOf("live", old), LogMemoryNameOf("beta", old));
    const std::string named = LogMemoryNameOf("", old);
    old.id = 2; // the id is a digest of the name and key, nothing of its own
    EXPECT_EQ(LogMemoryNameOf("", old), named);
}

// The memory in a place of the test's own: a state folder made for it (POSIX), or the test
// prefix's registry under Wine, with names no earlier run used.
class Memory : public ::testing::Test {
protected:
    // Runs after the store member has been constructed, so the store has to look up the state
    // folder when it is used. A later test relies on this too, when it unsets the variable and
    // expects the same object to find no store.
    void SetUp() override
    {
#ifndef _WIN32
        ::setenv("XDG_STATE_HOME", state.Root().c_str(), 1);
#endif
    }
    // Runs before the fixture's members are destroyed, so the variable does not go on naming a
    // folder that TempDir has removed.
    void TearDown() override
    {
#ifndef _WIN32
        ::unsetenv("XDG_STATE_HOME");
#endif
    }
    // The run number matters where the store outlives the test, as a registry does: a name used by
    // an earlier run would already hold a value.
    std::string Fresh(const std::string& what) const { return "release." + what + "-" + run; }

    TempDir state;
    const fw::CRememberedValues store{u"LaunchTest-Memory"};
    // Drawn once for each fixture object, so repeated calls to Fresh with the same text within one
    // test give the same name.
    const std::string run = std::to_string(std::random_device()());
};

TEST_F(Memory, ValuesSurviveAndReplaceEachOther)
{
    // A name that was never written is reported as None, which is different from an empty stored
    // text: a test below stores "" and expects it to be kept as unreadable.
    EXPECT_EQ(store.Read(Fresh("never-written")).state, fw::RememberedText::State::None);
    ASSERT_TRUE(store.Write(Fresh("first"), "7 1700000000"));
    ASSERT_TRUE(store.Write(Fresh("second"), "1 2"));
    EXPECT_EQ(store.Read(Fresh("first")).text, "7 1700000000");
    ASSERT_TRUE(store.Write(Fresh("first"), "8 1700000001"));
    EXPECT_EQ(store.Read(Fresh("first")).text, "8 1700000001");
    // Rewriting the first value must leave its neighbour alone, which matters where both are kept
    // in one file.
    EXPECT_EQ(store.Read(Fresh("second")).text, "1 2");
    EXPECT_NE(store.Where(), u"");
}

TEST_F(Memory, NeverGoesDownAndKeepsWhatItCannotRead)
{
    const RememberedList seen{8, 1650000000};
    // The stored pair and the seen pair are joined field by field, and the result is Raised if
    // either field rose. Stored 9 at 1600000000 becomes 9 at 1650000000, though its release did
    // not change. Equal pairs count as AlreadyHigher. A text that does not parse, the empty one
    // included, is left exactly as it was.
    const struct {
        const char* what;
        const char* stored; // nothing stored when null
        MemoryWrite expected;
        const char* after;
    } cases[] = {
        {"nothing yet", nullptr, MemoryWrite::Raised, "8 1650000000"},
        {"a lower release, a later time", "7 1700000000", MemoryWrite::Raised, "8 1700000000"},
        {"a higher release, an earlier time", "9 1600000000", MemoryWrite::Raised, "9 1650000000"},
        {"higher in both", "9 1700000000", MemoryWrite::AlreadyHigher, "9 1700000000"},
        {"the same", "8 1650000000", MemoryWrite::AlreadyHigher, "8 1650000000"},
        {"not the stored form", "8 1650000000x", MemoryWrite::KeptUnreadable, "8 1650000000x"},
        {"empty", "", MemoryWrite::KeptUnreadable, ""},
    };
    for (const auto& c : cases) {
        // The row's index, taken from its address, gives each row a name of its own. This needs c
        // to be a reference into the array: a copy would have an unrelated address.
        const std::string name = Fresh(std::to_string(&c - cases));
        if (c.stored) {
            ASSERT_TRUE(store.Write(name, c.stored)) << c.what;
        }
        // The state before the write follows from the row: nothing stored gives Nothing, a text
        // that must be kept gives Unreadable, and the others give Remembered.
        const MemoryRead before = ReadMemory(store, name);
        EXPECT_EQ(before.state, !c.stored                                  ? MemoryRead::State::Nothing
                                : c.expected == MemoryWrite::KeptUnreadable ? MemoryRead::State::Unreadable
                                                                            : MemoryRead::State::Remembered)
            << c.what;
        EXPECT_EQ(RaiseMemory(store, name, seen), c.expected) << c.what;
        EXPECT_EQ(store.Read(name).text, c.after) << c.what;
    }
}

TEST_F(Memory, AKeySetIsRememberedPerChannelWithItsStatement)
{
    // Two different statements for the same key set version, each told apart by its first byte.
    const std::array<uint8_t, 32> a{1}, b{2};
    // A bare number is a version whose statement is not known and reads back with a zeroed one.
    // Seeing version 3 with statement a fills in a stored "3", while a known statement is not
    // exchanged for another of the same version. The product's "5" outranks a seen 3 even though
    // the channel has nothing of its own.
    const struct {
        const char* what;
        const char* stored;  // under the channel's own name; nothing when null
        const char* product; // under the whole product's earlier name; nothing when null
        RememberedKeySet seen;
        MemoryWrite expected;
        std::optional<RememberedKeySet> before, after;
    } cases[] = {
        {"nothing yet", nullptr, nullptr, {3, a}, MemoryWrite::Raised, std::nullopt, RememberedKeySet{3, a}},
        {"a lower version", "2", nullptr, {3, a}, MemoryWrite::Raised, RememberedKeySet{2, {}}, RememberedKeySet{3, a}},
        {"the same version, its statement now known", "3", nullptr, {3, a}, MemoryWrite::Raised,
         RememberedKeySet{3, {}}, RememberedKeySet{3, a}},
        {"the same version, another statement, never replaced", nullptr, nullptr, {3, b}, MemoryWrite::AlreadyHigher,
         std::nullopt, std::nullopt},
        {"a higher one", "4", nullptr, {3, a}, MemoryWrite::AlreadyHigher, RememberedKeySet{4, {}},
         RememberedKeySet{4, {}}},
        {"the product's earlier bare version counts", nullptr, "5", {3, a}, MemoryWrite::AlreadyHigher,
         RememberedKeySet{5, {}}, RememberedKeySet{5, {}}},
        {"not the stored form", "3 x", nullptr, {3, a}, MemoryWrite::KeptUnreadable, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string channel = "c" + run + "-" + std::to_string(&c - cases);
        // This name is fixed, unlike the channel's, so what one row writes under it is still there
        // for the rows after it.
        const std::string product = "keyset";
        if (c.stored) {
            ASSERT_TRUE(store.Write(KeySetMemoryNameOf(channel), c.stored)) << c.what;
        }
        if (c.product) {
            ASSERT_TRUE(store.Write(product, c.product)) << c.what;
        }
        // Picks out the row about a second statement: nothing is stored beforehand, and yet the
        // answer is AlreadyHigher. It needs a first raise with statement a, so it makes its own
        // checks and skips the common ones below.
        if (!c.stored && !c.product && c.expected == MemoryWrite::AlreadyHigher) {
            // Another statement of the version just remembered.
            ASSERT_EQ(RaiseKeySetMemory(store, channel, {3, a}), MemoryWrite::Raised) << c.what;
            EXPECT_EQ(RaiseKeySetMemory(store, channel, c.seen), c.expected) << c.what;
            EXPECT_EQ(ReadKeySetMemory(store, channel).value, (RememberedKeySet{3, a})) << c.what;
            continue;
        }
        EXPECT_EQ(ReadKeySetMemory(store, channel).value, c.before) << c.what;
        EXPECT_EQ(RaiseKeySetMemory(store, channel, c.seen), c.expected) << c.what;
        EXPECT_EQ(ReadKeySetMemory(store, channel).value, c.after) << c.what;
        if (c.product) {
            ASSERT_TRUE(store.Write(product, "0")) << c.what; // the other rows judge their channel alone
        }
    }
}

#ifndef _WIN32
TEST_F(Memory, LivesInThePlayersStateFolderForThePlayerAlone)
{
    ASSERT_TRUE(store.Write("release", "1 2"));
    const std::filesystem::path folder = state.Root() / "LaunchTest-Memory";
    const std::filesystem::path file = folder / "launcher-memory";
    EXPECT_EQ(store.Where(), file.u16string());
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    // The mask drops the file type bits, so what is compared is the permissions alone: the owner
    // may enter the folder, and group and others get nothing.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // A store that is there but cannot be read is neither read as nothing nor replaced.
    std::filesystem::remove(file);
    // A directory in the file's place cannot be read as a file even by an administrator, whom
    // permission bits would not stop, so the test holds under either account.
    std::filesystem::create_directory(file);
    EXPECT_EQ(store.Read("release").state, fw::RememberedText::State::Unreadable);
    EXPECT_EQ(RaiseMemory(store, "release", {5, 5}), MemoryWrite::KeptUnreadable);
    EXPECT_FALSE(store.Write("release", "5 5"));
    EXPECT_TRUE(std::filesystem::is_directory(file));
    // Without a state folder or a home there is no store, and nothing is written anywhere.
    ::unsetenv("XDG_STATE_HOME");
    // Copied into a string because the pointer from getenv may no longer be valid once the
    // variable is unset. The null check keeps an unset HOME apart from an empty one.
    const char* home = std::getenv("HOME");
    const std::string saved = home ? home : "";
    ::unsetenv("HOME");
    EXPECT_EQ(store.Read("release").state, fw::RememberedText::State::None);
    EXPECT_FALSE(store.Write("release", "5 5"));
    // HOME belongs to the whole test process and has to be put back for later tests. The checks
    // just above are EXPECT and not ASSERT, so a failure there still reaches this line.
    if (home)
        ::setenv("HOME", saved.c_str(), 1);
}

TEST_F(Memory, IsKeptOnlyInAFolderNoOtherAccountCanWrite)
{
    // Creates the product folder and the value that the rows below try to read, before any owner
    // or mode is changed.
    ASSERT_TRUE(store.Write("release", "1 2"));
    const std::filesystem::path root = state.Root(), folder = root / "LaunchTest-Memory";
    const bool asRoot = ::geteuid() == 0; // only an administrator can give a folder to another account
    // Each row changes either the state folder or the product folder inside it, since a stranger's
    // write access to either one counts. Group write is accepted for the player's own group and
    // refused for another. The sticky bit makes a shared state folder acceptable, because there
    // other accounts cannot rename or remove what they do not own.
    const struct {
        const char* what;
        const std::filesystem::path* changed;
        mode_t mode;
        int owner; // -1: the player's
        int group; // -1: the player's
        bool trusted;
    } cases[] = {
        {"the player's alone", &folder, 0700, -1, -1, true},
        {"a state folder every account can write", &root, 0777, -1, -1, false},
        {"a shared state folder with the sticky bit", &root, 01777, -1, -1, true},
        {"a product folder every account can write", &folder, 0703, -1, -1, false},
        {"a product folder the player's own group can write", &folder, 0770, -1, -1, true},
        {"a product folder another group can write", &folder, 0770, -1, 65534, false},
        {"a product folder of another account", &folder, 0700, 65534, -1, false},
        {"a state folder of another account", &root, 0755, 65534, -1, false},
    };
    for (const auto& c : cases) {
        // Without administrator rights the chown below would fail and end the test, so the rows
        // that need another owner or group are passed over.
        if ((c.owner >= 0 || c.group >= 0) && !asRoot)
            continue;
        ASSERT_EQ(::chown(c.changed->c_str(), c.owner >= 0 ? c.owner : ::geteuid(), c.group >= 0 ? c.group : ::getegid()), 0);
        ASSERT_EQ(::chmod(c.changed->c_str(), c.mode), 0);
        std::string why;
        EXPECT_EQ(store.Trusted(why), c.trusted) << c.what;
        if (c.trusted) {
            EXPECT_EQ(store.Read("release").text, "1 2") << c.what;
        } else {
            // Named, and neither read nor written: what another account planted counts for nothing.
            EXPECT_NE(why.find(c.changed->string()), std::string::npos) << c.what << ": " << why;
            EXPECT_EQ(store.Read("release").state, fw::RememberedText::State::Unreadable) << c.what;
            EXPECT_FALSE(store.Write("release", "9 9")) << c.what;
        }
        // Both folders have to be the player's alone again before the next row, which may change
        // the other one. A state folder left at 0777 would make that row fail for the wrong
        // reason.
        ASSERT_EQ(::chown(c.changed->c_str(), ::geteuid(), ::getegid()), 0);
        ASSERT_EQ(::chmod(c.changed->c_str(), 0700), 0);
    }
    // The first value is still there, so none of the refused writes of "9 9" got through.
    EXPECT_EQ(store.Read("release").text, "1 2");
}
#endif

} // namespace
