// The manifest download of a launcher built with list keys, against the scripted server: which
// signatures in which roles make a list trusted, what reaches the wire, and the bound on what is
// held before the check.
#include "PatchManifest/ListTrailer.h"
#include "PatchManifest/ManifestWriter.h"
#include "PatchManifest/signature/KeyFormats.h"
#include "verify/Freshness.h"

#include "TestServer.h"

using namespace testserver;

namespace {

// The freshness judgements below are handed this fixed time instead of the machine's clock, so
// their expected results do not change with the day the tests run.
constexpr int64_t NOW = 1700050000;

fw::P256KeyPair NewKey()
{
    const auto key = fw::GenerateP256KeyPair();
    // EXPECT and not ASSERT, because googletest's ASSERT macros return without a value and cannot
    // stand in a function that returns one. A failed generation marks the test failed and hands
    // back an empty pair.
    EXPECT_TRUE(key);
    return key.value_or(fw::P256KeyPair{});
}

// One signature to put on a list: by `key`, in `role`; over the list whose entry is named
// `over` instead of the list's own, or under the id of `namedAs`, when given.
struct Signer {
    SignatureRole role;
    const fw::P256KeyPair* key;
    // Gives a signature that verifies, but over other content. "Other.exe" is as long as
    // "Patch.exe", so the regions fall at the same offsets and only the signed bytes differ.
    const char16_t* over = nullptr;
    // Changes only the key id written beside the signature; the signing itself is still done with
    // `key`.
    const fw::P256KeyPair* namedAs = nullptr;
};

// A one-entry list: its entries and trailer parts, and the regions of those.
std::vector<uint8_t> Parts(const std::u16string& name, const ListTrailer& trailer, SignedRegions& regions)
{
    ManifestWriter writer;
    EXPECT_EQ(writer.Add(name, 110, 1700000000, u"0123456789abcdef0123456789abcdef"), "");
    std::vector<uint8_t> bytes = writer.Bytes();
    // The regions are reckoned from the size of the entries alone, so this must come before the
    // trailer bytes are appended to `bytes`.
    regions = RegionsOf(bytes.size(), trailer);
    const std::vector<uint8_t> parts = TrailerBytes(trailer);
    bytes.insert(bytes.end(), parts.begin(), parts.end());
    return bytes;
}

// Rebuilds the list's bytes with Parts instead of taking them from the caller. This matches what
// ListWith publishes because Parts gives its entry the same size, time and hash on each call. The
// role goes into the signed message, so the same key signs something different for Release than
// for Freshness.
ListSignature Sign(const Signer& s, const std::u16string& name, const ListTrailer& trailer)
{
    SignedRegions regions;
    const std::vector<uint8_t> bytes = Parts(s.over ? s.over : name, trailer, regions);
    const auto digest = fw::Sha256(SignedMessage(bytes, regions, s.role));
    const auto signature = digest ? fw::SignP256(*s.key, *digest) : std::nullopt;
    const auto id = KeyIdOf((s.namedAs ? s.namedAs : s.key)->point);
    EXPECT_TRUE(signature && id);
    return {s.role, id.value_or(KeyId{}), signature ? EncodeSignatureDer(*signature) : std::vector<uint8_t>{}};
}

// The expiry is one day (86400 s) after `issued`, so the default trailer, issued at NOW - 60,
// still has 86340 s to run at NOW.
ListTrailer Trailer(uint64_t release = 9, const std::string& channel = "live", int64_t issued = NOW - 60)
{
    return {channel, release, issued, issued + 86400, {{}}};
}

// The whole list "Patch.exe" with `trailer` and the signatures of `signers`.
std::vector<uint8_t> ListWith(const std::vector<Signer>& signers, const ListTrailer& trailer = Trailer())
{
    SignedRegions regions;
    std::vector<uint8_t> bytes = Parts(u"Patch.exe", trailer, regions);
    std::vector<ListSignature> signatures;
    // Each signature covers the parts without the signature block, so no signer depends on
    // another, and a case can list them in whatever order, repeated or left out.
    for (const Signer& s : signers)
        signatures.push_back(Sign(s, u"Patch.exe", trailer));
    const std::vector<uint8_t> block = SignatureBlockBytes(signatures);
    bytes.insert(bytes.end(), block.begin(), block.end());
    return bytes;
}

constexpr SignatureRole REL = SignatureRole::Release;
constexpr SignatureRole FRESH = SignatureRole::Freshness;

class SignedList : public ::testing::Test {
protected:
    // googletest builds a new fixture object for each test, so each test gets its own keys. The
    // Signer tables hold pointers to these members, which stay valid for the whole test body.
    fw::P256KeyPair r1 = NewKey(), r2 = NewKey(), r3 = NewKey(), f = NewKey(), stranger = NewKey();
};

TEST_F(SignedList, TheTwoRolesAndTheThreshold)
{
    // Release keys r1, r2, r3 with a threshold of 2, and f the refresh key; or no refresh keys.
    const ListKeys twoRoles{{r1.point, r2.point, r3.point}, 2, {f.point}};
    // With no refresh keys built in, a release key's freshness signature counts: r1 alone fills
    // both roles here, while the same r1 freshness is refused under `twoRoles`.
    const ListKeys oneKey{{r1.point}, 1, {}};
    // The same point listed twice with a threshold of 2. One signature by r1 must count once and
    // not once per listing, or a single key would reach the threshold.
    const ListKeys twiceBuiltIn{{r1.point, r1.point}, 2, {f.point}};
    // Release 8 but issued at NOW - 60, later than the time in `seen`, so the release number is
    // the only thing that goes backwards.
    ListTrailer older = Trailer(8);
    ListTrailer farAhead = Trailer(9, "live", 4102444800); // issued in 2100 by a refresh key's clock
    // Refused is DownloadList's own verdict and leaves no entries. A Rollback list is properly
    // signed, so DownloadList still delivers its entry; it is JudgeFreshness, called afterwards,
    // that turns it away.
    enum Outcome { Accepted, Refused, Rollback };
    const RememberedList seen{9, NOW - 3600};
    const struct {
        const char* what;
        const ListKeys& keys;
        std::vector<Signer> signers;
        ListTrailer trailer;
        Outcome expected;
    } cases[] = {
        {"two release keys and the refresh key", twoRoles, {{REL, &r1}, {REL, &r2}, {FRESH, &f}}, Trailer(), Accepted},
        {"all three release keys", twoRoles, {{REL, &r3}, {REL, &r2}, {REL, &r1}, {FRESH, &f}}, Trailer(), Accepted},
        {"one key, both roles", oneKey, {{REL, &r1}, {FRESH, &r1}}, Trailer(), Accepted},
        {"below the threshold", twoRoles, {{REL, &r1}, {FRESH, &f}}, Trailer(), Refused},
        {"one key signing twice", twoRoles, {{REL, &r1}, {REL, &r1}, {FRESH, &f}}, Trailer(), Refused},
        {"one key built in twice", twiceBuiltIn, {{REL, &r1}, {FRESH, &f}}, Trailer(), Refused},
        {"one key under another key's id", twoRoles, {{REL, &r1}, {REL, &r1, nullptr, &r2}, {FRESH, &f}}, Trailer(),
         Refused},
        {"unknown keys beside enough good ones", twoRoles,
         {{REL, &stranger}, {REL, &r1}, {FRESH, &stranger}, {REL, &r2}, {FRESH, &f}}, Trailer(), Accepted},
        {"unknown keys only", twoRoles, {{REL, &stranger}, {FRESH, &stranger}}, Trailer(), Refused},
        {"the refresh key's freshness over other content", twoRoles,
         {{REL, &r1}, {REL, &r2}, {FRESH, &f, u"Other.exe"}}, Trailer(), Refused},
        {"a release signature over other content", twoRoles,
         {{REL, &r1}, {REL, &r2, u"Other.exe"}, {FRESH, &f}}, Trailer(), Refused},
        {"freshness without content signatures", twoRoles, {{FRESH, &f}}, Trailer(), Refused},
        {"content signatures without freshness", twoRoles, {{REL, &r1}, {REL, &r2}}, Trailer(), Refused},
        {"a release key's freshness where refresh keys are built in", twoRoles, {{REL, &r1}, {REL, &r2}, {FRESH, &r1}},
         Trailer(), Refused},
        {"the refresh key signing the content", twoRoles, {{REL, &r1}, {REL, &f}, {FRESH, &f}}, Trailer(), Refused},
        {"a release signature standing in for freshness", oneKey, {{REL, &r1}, {REL, &r1}}, Trailer(), Refused},
        {"another channel", twoRoles, {{REL, &r1}, {REL, &r2}, {FRESH, &f}}, Trailer(9, "beta"), Refused},
        {"an older release under a fresh freshness signature", twoRoles, {{REL, &r1}, {REL, &r2}, {FRESH, &f}}, older,
         Rollback},
        {"the refresh key's issued time far ahead", twoRoles, {{REL, &r1}, {REL, &r2}, {FRESH, &f}}, farAhead, Accepted},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A name of its own for each case, so that one case's list cannot be served for another's.
        // The names are plain ASCII, which is why copying char by char into a u16string below is
        // enough.
        const std::string name = "signed-" + std::to_string(n++) + ".bin";
        Publish(name, ListWith(c.signers, c.trailer));
        BoxRecorder recorder;
        const DownloadedList got = Endpoint().DownloadList(u"/files/" + std::u16string(name.begin(), name.end()), c.keys,
                                                           "live");
        EXPECT_TRUE(recorder.boxes.empty()) << c.what;
        EXPECT_EQ(got.signatureRefused, c.expected == Refused) << c.what;
        EXPECT_EQ(got.entries.size(), c.expected == Refused ? 0u : 1u) << c.what;
        if (c.expected == Refused)
            continue;
        // ASSERT, because the trailer is dereferenced right after and an empty optional must end
        // the test here.
        ASSERT_TRUE(got.trailer) << c.what;
        // After a list of release 9 was seen: an older release is refused whoever refreshed it.
        const Freshness judged = JudgeFreshness(*got.trailer, seen, 0, NOW);
        EXPECT_EQ(judged, c.expected == Rollback ? Freshness::Rollback : Freshness::Fresh) << c.what;
        if (judged == Freshness::Fresh) {
            // Nothing it leaves behind turns the next correct list away.
            ListTrailer next = Trailer(9, "live", NOW + 60);
            // This matters most for `farAhead`: if its issued time in 2100 were remembered as it
            // stands, a correct list issued at NOW + 60 would look older than the one before it
            // and be turned away until then. The expectation is that Remember leaves a state in
            // which that next list, judged at NOW + 120, is Fresh.
            EXPECT_EQ(JudgeFreshness(next, Remember(seen, *got.trailer, NOW), 0, NOW + 120), Freshness::Fresh) << c.what;
        }
    }
}

TEST_F(SignedList, OnlyTheExactBytesAndAWholeSignatureBlockAreTrusted)
{
    const ListKeys keys{{r1.point}, 1, {}};
    const std::vector<uint8_t> good = ListWith({{REL, &r1}, {FRESH, &r1}});
    const auto changed = [&](size_t at) {
        std::vector<uint8_t> b = good;
        // Flipping the lowest bit always gives a different byte, whatever value stood there, and
        // the list keeps its length.
        b[at] ^= 1;
        return b;
    };
    SignedRegions at;
    // Made from the same name and trailer as `good`, so it equals `good` up to the signature
    // block, and the offsets put into `at` hold for `good` as well.
    const std::vector<uint8_t> unsignedList = Parts(u"Patch.exe", Trailer(), at);
    // The content region covers the entries and then the content part of the trailer; taking that
    // part's size off leaves the end of the entries.
    const size_t entriesEnd = at.contentEnd - ContentPartSize(Trailer());
    // The offsets count back from the region ends and so depend on the trailer's layout and on its
    // single hash. The release version is 8 bytes that start 44 before contentEnd, followed by 4
    // bytes and the 32 of the hash; a second hash or a new field behind it would move the flip to
    // something else.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"an entry's byte", changed(20)},
        {"the release version", changed(at.contentEnd - 32 - 4 - 8)},
        {"a hash", changed(at.contentEnd - 1)},
        {"the expiry", changed(at.freshnessEnd - 2)},
        {"a byte of a signature", changed(good.size() - 20)},
        {"the footer", changed(good.size() - 1)},
        {"the signature block cut off", [&] { auto b = good; b.resize(b.size() - 9); return b; }()},
        {"a byte after the footer", [&] { auto b = good; b.push_back(0); return b; }()},
        {"no signatures", unsignedList},
        {"the entries alone", std::vector<uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(entriesEnd))},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string name = "signed-exact-" + std::to_string(n++) + ".bin";
        Publish(name, c.bytes);
        BoxRecorder recorder;
        const DownloadedList got = Endpoint().DownloadList(u"/files/" + std::u16string(name.begin(), name.end()), keys,
                                                           "live");
        EXPECT_TRUE(got.signatureRefused) << c.what;
        EXPECT_TRUE(got.entries.empty()) << c.what;
        // A refused signature is told through the result only; a box here would mean it was
        // handled as a transfer failure.
        EXPECT_TRUE(recorder.boxes.empty()) << c.what;
    }
    // The control: the unchanged list passes with the same keys and channel, so the refusals above
    // come from the changes and not from the setup.
    Publish("signed-good.bin", good);
    EXPECT_EQ(Endpoint().DownloadList(u"/files/signed-good.bin", keys, "live").entries.size(), 1u);
}

TEST_F(SignedList, OneObjectTwoRequestsAndCachesAskedForTheOriginsList)
{
    // RequestsWith looks requests up by a piece of their text, so this name must not be used by
    // another test, or the count of two below would be off.
    Publish("signed-wire.bin", ListWith({{REL, &r1}, {FRESH, &r1}}));
    const DownloadedList got = Endpoint().DownloadList(u"/files/signed-wire.bin", ListKeys{{r1.point}, 1, {}}, "live");
    EXPECT_EQ(got.entries.size(), 1u);
    // The size query and the GET of the list, nothing else; both ask caches for the origin's list.
    const auto heads = RequestsWith("signed-wire.bin");
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_NE(heads[0].find("User-Agent: getFileSize"), std::string::npos) << heads[0];
    EXPECT_EQ(heads[1].substr(0, heads[1].find("\r\n")), "GET /files/signed-wire.bin HTTP/1.0") << heads[1];
    for (const std::string& head : heads)
        EXPECT_NE(head.find("\r\nPragma: no-cache"), std::string::npos) << head;
    EXPECT_TRUE(RequestsWith("signed-wire.bin.sig").empty());
}

TEST_F(SignedList, WithoutKeysNothingChangesOnTheWire)
{
    // The list is signed all the same: with empty ListKeys its trailer and signatures must not
    // keep the entry from being read.
    Publish("unsigned-list.bin", ListWith({{REL, &r1}, {FRESH, &r1}}));
    const DownloadedList got = Endpoint().DownloadList(u"/files/unsigned-list.bin", ListKeys{}, "");
    EXPECT_FALSE(got.signatureRefused);
    EXPECT_EQ(got.entries.size(), 1u);
    const auto heads = RequestsWith("unsigned-list.bin");
    ASSERT_EQ(heads.size(), 2u); // the size query and the GET of the list only
    for (const std::string& head : heads)
        EXPECT_EQ(head.find("Pragma"), std::string::npos) << head;
}

TEST_F(SignedList, NoManifestIsTheServerNotWorking)
{
    BoxRecorder recorder;
    const DownloadedList got = Endpoint().DownloadList(u"/files/absent-list.bin", ListKeys{{r1.point}, 1, {}}, "live");
    // The entries are empty after a refusal too, so this flag is what tells a missing list from
    // one that is not trusted.
    EXPECT_FALSE(got.signatureRefused); // the server is not working, as without keys
    EXPECT_TRUE(got.entries.empty());
}

TEST(ManifestBound, ABodyPastTheBoundIsATransferFailure)
{
    TransferLimits limits = QuickLimits();
    // 262144 bytes, and the bound is inclusive: /nocl/262144 passes and /nocl/262145 fails. Those
    // two send no Content-Length, so the bound has to be applied to the bytes as they arrive,
    // while /short/300000/0 must fail on its announced length alone, since no body follows.
    limits.manifestMaxBytes = 256 * 1024;
    const CPatchServer server(u"127.0.0.1", Port(), limits);
    const auto key = fw::GenerateP256KeyPair();
    ASSERT_TRUE(key);
    const struct {
        const char* what;
        const char16_t* path;
        bool refused;
    } cases[] = {
        {"endless", u"/endless", true},
        {"announced too long", u"/short/300000/0", true},
        {"one byte too many", u"/nocl/262145", true},
        {"exactly the bound", u"/nocl/262144", false},
    };
    for (const auto& c : cases) {
        BoxRecorder recorder;
        std::optional<std::vector<uint8_t>> buffer;
        uint32_t size = 1;
        EXPECT_EQ(server.DownloadToMemory(c.path, buffer, size), !c.refused) << c.what;
        EXPECT_EQ(buffer.has_value(), !c.refused) << c.what;
        if (c.refused) {
            // Counted before the DownloadList calls below, which run under the same recorder and
            // may add boxes of their own.
            ASSERT_EQ(recorder.boxes.size(), 1u) << c.what;
            EXPECT_EQ(recorder.boxes[0].caption, u"CMemoryException : download list");
            EXPECT_TRUE(server.DownloadList(c.path).empty());
            // A signed build holds no more of an endless list either.
            const DownloadedList signedList = server.DownloadList(c.path, ListKeys{{key->point}, 1, {}}, "");
            EXPECT_TRUE(signedList.entries.empty()) << c.what;
            // A list that is too long fails as a transfer before its signatures matter. The key
            // signs nothing in this test; it only makes the ListKeys non-empty.
            EXPECT_FALSE(signedList.signatureRefused) << c.what;
        }
    }
}

} // namespace
