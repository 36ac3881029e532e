// HTTPS against TLS listeners of the scripted server on 127.0.0.1 with throw-away certificates.
// Natively the test authority is trusted by pinning it, so the machine's own store is never
// touched; under Wine it is in the test prefix's own root store (TrustAuthority), so WinInet's
// own verification is what is tested, and the pin is tested on top.
#include "Platform.h"
#include "TestServer.h"
#include "TrustAuthority.h"

#include "Framework/Utf.h"

#include <fstream>
#include <sstream>

using namespace testserver;

namespace {

std::string Certificate(const std::string& name)
{
    std::ifstream in(Env("LAUNCH_TEST_CERTS") + "/" + name + ".pem", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int TlsPort(int listener)
{
    return std::atoi(Env("LAUNCH_TEST_TLS_PORT").c_str()) + listener;
}

// The test authority as this build trusts it: pinned natively, from the prefix's store on Windows.
ServerSecurity Https(const std::string& pinned = RunningUnderWine() ? "" : "ca")
{
#ifdef _WIN32
    static const bool trusted = TrustAuthority(Certificate("ca"));
    EXPECT_TRUE(trusted) << "the test authority cannot be added to the prefix's root store";
#endif
    return {true, pinned.empty() ? "" : Certificate(pinned)};
}

// Fetches /short/3000/3000 from `server`: true when the body arrived; a failure must be reported
// as a transfer failure in one box.
bool Fetch(const CPatchServer& server, const std::string& path)
{
    BoxRecorder recorder;
    std::optional<std::vector<uint8_t>> buffer;
    uint32_t size = 0;
    const bool fetched = server.DownloadToMemory(Path(path), buffer, size);
    if (!fetched) {
        EXPECT_EQ(recorder.boxes.size(), 1u) << path;
        if (!recorder.boxes.empty()) {
            EXPECT_EQ(recorder.boxes[0].caption, u"CInternetException : download list") << path;
        }
    }
    return fetched && buffer && size == 3000;
}

TEST(Https, OnlyAValidCertificateForTheHostIsAccepted)
{
    const struct {
        const char* what;
        int listener;
        bool accepted;
    } cases[] = {
        {"good", 0, true},
        {"wrong-host", 1, false},
        {"expired", 2, false},
        {"untrusted", 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CPatchServer server(u"127.0.0.1", TlsPort(c.listener), QuickLimits(), Https());
        const std::string path = std::string("/short/3000/3000?tls=") + c.what;
        EXPECT_EQ(Fetch(server, path), c.accepted);
        // A refused certificate ends the connection before any request is sent.
        EXPECT_EQ(RequestsWith(path).size(), c.accepted ? 2u : 0u);
        EXPECT_EQ(server.getFileSize(Path(path)), c.accepted ? 3000u : 0u); // https:// for the size query too
    }
}

TEST(Https, APinnedAuthorityIsTheOnlyOneTrusted)
{
    const CPatchServer pinned(u"127.0.0.1", TlsPort(0), QuickLimits(), Https("ca"));
    EXPECT_TRUE(Fetch(pinned, "/short/3000/3000?pin=test-authority"));
    // The same good certificate, with another authority pinned.
    const CPatchServer other(u"127.0.0.1", TlsPort(0), QuickLimits(), Https("other-ca"));
    EXPECT_FALSE(Fetch(other, "/short/3000/3000?pin=other"));
    EXPECT_EQ(other.getFileSize(u"/short/3000/3000?pin=other"), 0u);
}

TEST(Https, RedirectsMayGoUpToHttpsButNeverDownToHttp)
{
    const std::string plain = std::to_string(Port()), tls = std::to_string(TlsPort(0));
    const CPatchServer secure(u"127.0.0.1", TlsPort(0), QuickLimits(), Https());
    EXPECT_FALSE(Fetch(secure, "/to/http/" + plain + "/short/3000/3000?down=1"));
    EXPECT_EQ(secure.getFileSize(Path("/to/http/" + plain + "/short/3000/3000?down=2")), 0u);
    EXPECT_TRUE(RequestsWith("GET /short/3000/3000?down=").empty()); // nothing reached the plain server

    CPatchServer upgraded = Endpoint();
    upgraded.security = Https();
    upgraded.security.https = false; // a plain server whose redirect leads to the TLS one
    EXPECT_TRUE(Fetch(upgraded, "/to/https/" + tls + "/short/3000/3000?up=1"));
}

// What support reads of a transfer: each request's own line in the run record, with the cause.
TEST(RunRecord, EachRequestLeavesALineWithItsCause)
{
    Publish("record.bin", std::vector<uint8_t>(1234, 7));
    const struct {
        const char* what;
        CPatchServer server;
        std::string path;
        std::vector<std::string> said;
    } cases[] = {
        {"found after two redirects", Endpoint(), "/hops/302/2/files/record.bin",
         {"GET http://127.0.0.1:" + std::to_string(Port()) + "/hops/302/2/files/record.bin: status 200, 1234 bytes",
          "2 redirect(s) followed", "server date "}},
        {"not found", Endpoint(), "/files/no-such-record.bin", {"/files/no-such-record.bin: status 404, 0 bytes"}},
        {"refused connection", Endpoint(u"127.0.0.1", 1), "/files/record.bin",
         {"GET http://127.0.0.1:1/files/record.bin: failed, CInternetException "}},
        {"untrusted certificate", CPatchServer(u"127.0.0.1", TlsPort(3), QuickLimits(), Https()), "/files/record.bin",
         {"GET https://127.0.0.1:" + std::to_string(TlsPort(3)) + "/files/record.bin: failed, CInternetException "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CRunRecord record(0, 0);
        CPatchServer server = c.server;
        server.record = &record;
        BoxRecorder boxes;
        std::optional<std::vector<uint8_t>> buffer;
        uint32_t size = 0;
        server.DownloadToMemory(Path(c.path), buffer, size);
        const std::string text = record.Text();
        for (const std::string& part : c.said)
            EXPECT_NE(text.find(part), std::string::npos) << text;
        EXPECT_NE(text.find("size query "), std::string::npos) << text;
        // The platform's own text follows the code, as the box shows it.
        if (!boxes.boxes.empty()) {
            const std::string shown = fw::Utf16ToUtf8Lossy(boxes.boxes[0].text);
            EXPECT_NE(text.find(": " + shown), std::string::npos) << text;
        }
    }
}

} // namespace
