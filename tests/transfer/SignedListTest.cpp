// The manifest download of a launcher built with publisher keys, against the scripted server:
// which manifests are trusted, what reaches the wire, and the bound on what is held before the
// check.
#include "PatchManifest/ListTrailer.h"
#include "PatchManifest/ManifestWriter.h"
#include "PatchManifest/signature/KeyFormats.h"

#include "TestServer.h"

using namespace testserver;

namespace {

// A one-entry list with a trailer for `channel`, unless `trailer` is false.
std::vector<uint8_t> Manifest(const std::u16string& name, const std::string& channel = "", bool trailer = true)
{
    ManifestWriter writer;
    EXPECT_EQ(writer.Add(name, 110, 1700000000, u"0123456789abcdef0123456789abcdef"), "");
    std::vector<uint8_t> bytes = writer.Bytes();
    if (trailer) {
        const std::vector<uint8_t> tail = TrailerBytes({channel, 9, 1700000000, 1700086400, {{}}});
        bytes.insert(bytes.end(), tail.begin(), tail.end());
    }
    return bytes;
}

std::vector<uint8_t> Sign(const fw::P256KeyPair& key, const std::vector<uint8_t>& bytes)
{
    const auto digest = fw::Sha256(bytes);
    const auto signature = digest ? fw::SignP256(key, *digest) : std::nullopt;
    EXPECT_TRUE(signature);
    return signature ? EncodeSignatureDer(*signature) : std::vector<uint8_t>{};
}

std::u16string Path(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

class SignedList : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto first = fw::GenerateP256KeyPair(), second = fw::GenerateP256KeyPair();
        const auto stranger = fw::GenerateP256KeyPair();
        ASSERT_TRUE(first && second && stranger);
        publisher = *second;
        other = *stranger;
        keys = {first->point, second->point}; // rotation: the list is signed by the second
        list = Manifest(u"Patch.exe");
        Publish("signed-list.bin", list);
    }

    fw::P256KeyPair publisher{}, other{};
    std::vector<fw::P256Point> keys;
    std::vector<uint8_t> list;
};

TEST_F(SignedList, OnlyASignatureOfTheExactBytesByATrustedKeyIsTrusted)
{
    std::vector<uint8_t> changed = list;
    changed[changed.size() / 2] ^= 1;
    Publish("signed-changed.bin", changed);
    const std::vector<uint8_t> good = Sign(publisher, list);
    std::vector<uint8_t> truncated(good.begin(), good.end() - 3);

    struct Case {
        const char* what;
        std::string listName;
        std::vector<uint8_t> signature; // published as <listName>.<case>.sig
        bool trusted;
    };
    std::vector<Case> cases = {
        {"good", "signed-list.bin", good, true},
        {"changed byte", "signed-changed.bin", good, false},
        {"another key", "signed-list.bin", Sign(other, list), false},
        {"truncated", "signed-list.bin", truncated, false},
        {"garbage", "signed-list.bin", {'n', 'o', 'p', 'e'}, false},
        {"empty", "signed-list.bin", {}, false},
        {"another list", "signed-list.bin", Sign(publisher, Manifest(u"Other.exe")), false},
    };
    // Signed, but not a list for this launcher: no trailer, a malformed one, another channel.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } unfit[] = {
        {"no trailer", Manifest(u"Patch.exe", "", false)},
        {"bytes after the trailer", [&] { auto b = list; b.push_back(0); return b; }()},
        {"another channel", Manifest(u"Patch.exe", "beta")},
    };
    for (const auto& u : unfit) {
        const std::string name = std::string("signed-unfit-") + std::to_string(&u - unfit) + ".bin";
        Publish(name, u.bytes);
        cases.push_back({u.what, name, Sign(publisher, u.bytes), false});
    }
    int n = 0;
    for (const auto& c : cases) {
        const std::string sigName = "signed-" + std::to_string(n++) + ".sig";
        Publish(sigName, c.signature);
        BoxRecorder recorder;
        const DownloadedList got = Endpoint().DownloadList(Path("/files/" + c.listName), Path("/files/" + sigName), keys);
        EXPECT_EQ(got.signatureRefused, !c.trusted) << c.what;
        EXPECT_EQ(got.entries.size(), c.trusted ? 1u : 0u) << c.what;
        EXPECT_EQ(got.trailer.has_value(), c.trusted) << c.what;
        if (c.trusted) {
            EXPECT_EQ(got.signer, 1u); // the second key
            EXPECT_EQ(got.trailer->version, 9u);
        }
        EXPECT_TRUE(recorder.boxes.empty()) << c.what;
        // The signature is one GET, with the same agent and HTTP/1.0 request as the manifest's.
        const auto heads = RequestsWith(sigName);
        ASSERT_EQ(heads.size(), 1u) << c.what;
        EXPECT_EQ(heads[0].substr(0, heads[0].find("\r\n")), "GET /files/" + sigName + " HTTP/1.0");
        EXPECT_NE(heads[0].find("User-Agent: ORVELLO PATCH"), std::string::npos);
    }
}

TEST_F(SignedList, AMissingSignatureRefusesTheManifest)
{
    const struct {
        const char* what;
        const char16_t* signaturePath;
        std::vector<std::u16string> boxes;
    } cases[] = {
        {"404", u"/files/no-such.sig", {}},
        {"500", u"/status/500", {}},
        {"no status line", u"/garbage/40", {}},
        // Longer than any signature: a transfer failure, shown in its own box first.
        {"too long", u"/nocl/5000", {u"CMemoryException : download list"}},
        {"endless", u"/endless", {u"CMemoryException : download list"}},
    };
    for (const auto& c : cases) {
        BoxRecorder recorder;
        const DownloadedList got = Endpoint().DownloadList(u"/files/signed-list.bin", c.signaturePath, keys);
        EXPECT_TRUE(got.signatureRefused) << c.what;
        EXPECT_TRUE(got.entries.empty()) << c.what;
        ASSERT_EQ(recorder.boxes.size(), c.boxes.size()) << c.what;
        for (size_t i = 0; i < c.boxes.size(); ++i)
            EXPECT_EQ(recorder.boxes[i].caption, c.boxes[i]) << c.what;
    }
}

TEST_F(SignedList, NoManifestMeansNoSignatureRequest)
{
    BoxRecorder recorder;
    const DownloadedList got = Endpoint().DownloadList(u"/files/absent-list.bin", u"/files/absent-list.bin.sig", keys);
    EXPECT_FALSE(got.signatureRefused); // the server is not working, as without keys
    EXPECT_TRUE(got.entries.empty());
    EXPECT_TRUE(RequestsWith("absent-list.bin.sig").empty());
}

TEST_F(SignedList, WithoutKeysNothingChangesOnTheWire)
{
    Publish("unsigned-list.bin", list);
    const DownloadedList got = Endpoint().DownloadList(u"/files/unsigned-list.bin", u"/files/unsigned-list.bin.sig", {});
    EXPECT_FALSE(got.signatureRefused);
    EXPECT_EQ(got.entries.size(), 1u);
    EXPECT_EQ(RequestsWith("unsigned-list.bin").size(), 2u); // the size query and the GET of the list only
}

TEST(ManifestBound, ABodyPastTheBoundIsATransferFailure)
{
    TransferLimits limits = QuickLimits();
    limits.manifestMaxBytes = 256 * 1024;
    const CPatchServer server(u"127.0.0.1", Port(), limits);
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
            ASSERT_EQ(recorder.boxes.size(), 1u) << c.what;
            EXPECT_EQ(recorder.boxes[0].caption, u"CMemoryException : download list");
            EXPECT_TRUE(server.DownloadList(c.path).empty());
        }
    }
}

} // namespace
