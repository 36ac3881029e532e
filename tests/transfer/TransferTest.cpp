// Transfers against the scripted server on 127.0.0.1: what reaches the wire, the request channel,
// the size query, downloads into memory and the manifest download.
#include "PatchManifest/ManifestWriter.h"

#include "Platform.h"
#include "TestServer.h"

#include <algorithm>
#include <cstdio>
#include <set>

using namespace testserver;

namespace {

std::string Narrow(const std::u16string& text)
{
    std::string out;
    for (char16_t c : text)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

std::string Header(const std::string& head, const std::string& name)
{
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    std::string key = "\r\n" + name + ":";
    std::transform(key.begin(), key.end(), key.begin(), ::tolower);
    const size_t at = lower.find(key);
    if (at == std::string::npos)
        return "<none>";
    const size_t start = head.find_first_not_of(' ', at + key.size());
    return head.substr(start, head.find("\r\n", start) - start);
}

TEST(Wire, SizeQueryThenOneHttp10GetWithOurAgents)
{
    const CPatchServer server = Endpoint();
    std::optional<std::vector<uint8_t>> buffer;
    uint32_t size = 0;
    ASSERT_TRUE(server.DownloadToMemory(u"/status/200?t=wire", buffer, size));

    const auto heads = RequestsWith("?t=wire");
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_EQ(Header(heads[0], "User-Agent"), "getFileSize");
    EXPECT_EQ(heads[0].substr(0, heads[0].find(' ')), "GET");
    EXPECT_EQ(Header(heads[0], "Host"), "127.0.0.1:" + std::to_string(Port())); // the port is named

    const std::string get = heads[1];
    EXPECT_EQ(get.substr(0, get.find("\r\n")), "GET /status/200?t=wire HTTP/1.0");
    EXPECT_EQ(Header(get, "User-Agent"), "ORVELLO PATCH");
    // Nothing of ours beyond what HTTP/1.0 needs; the platform may add its cache and connection lines.
    const std::set<std::string> allowed = {"host", "user-agent", "connection", "pragma", "cache-control"};
    for (size_t at = get.find("\r\n"); at != std::string::npos; at = get.find("\r\n", at + 2)) {
        std::string name = get.substr(at + 2, get.find(':', at) - at - 2);
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        EXPECT_TRUE(allowed.count(name)) << "unexpected header " << name;
    }
    EXPECT_EQ(Header(get, "Referer"), "<none>");
}

TEST(RequestChannel, HandsBackConnectionAndRequestForAnyStatus)
{
    const CPatchServer server = Endpoint();
    for (const uint32_t code : {200u, 404u, 500u}) {
        fw::CInternetSession session(SESSION_AGENT);
        std::unique_ptr<fw::CHttpConnection> connection;
        std::unique_ptr<fw::CHttpFile> request;
        const std::string path = "/status/" + std::to_string(code);
        EXPECT_EQ(server.OpenObjectRequest(std::u16string(path.begin(), path.end()), session, connection, request), code);
        ASSERT_TRUE(connection && request);
        char body[64] = {};
        size_t got = 0, n;
        while ((n = request->Read(body + got, sizeof body - 1 - got)) > 0)
            got += n;
        EXPECT_EQ(std::string(body, got), "status " + std::to_string(code));
    }
}

TEST(RequestChannel, AResponseWithoutStatusLineGivesZero)
{
    const CPatchServer server = Endpoint();
    fw::CInternetSession session(SESSION_AGENT);
    std::unique_ptr<fw::CHttpConnection> connection;
    std::unique_ptr<fw::CHttpFile> request;
    EXPECT_EQ(server.OpenObjectRequest(u"/garbage/40", session, connection, request), 0u);
}

TEST(RequestChannel, UnreachableServerRaisesAfterFillingTheConnection)
{
    const CPatchServer server = Endpoint(u"127.0.0.1", 1);
    fw::CInternetSession session(SESSION_AGENT);
    std::unique_ptr<fw::CHttpConnection> connection;
    std::unique_ptr<fw::CHttpFile> request;
    EXPECT_THROW(server.OpenObjectRequest(u"/status/200", session, connection, request), fw::CInternetException);
    EXPECT_TRUE(connection != nullptr); // the caller owns and releases what was made
}

TEST(SizeQuery, ContentLengthOfWhateverAnswers)
{
    const CPatchServer server = Endpoint();
    const struct {
        const char16_t* path;
        uint32_t size;
    } cases[] = {
        {u"/nocl/512", 0},        {u"/status/200", 10},         {u"/status/404", 10},
        {u"/chunked/3000", 0},    {u"/redirect/status/500", 10}, {u"/liar/512/9", 512},
        {u"/stall/700/10/1", 700},
    };
    for (const auto& c : cases)
        EXPECT_EQ(server.getFileSize(c.path), c.size) << Narrow(c.path);
    EXPECT_EQ(Endpoint(u"127.0.0.1", 1).getFileSize(u"/status/200"), 0u);
}

struct MemoryCase {
    const char16_t* path;
    bool result;
    bool hasBuffer;
    uint32_t size;
    int boxes;
};

TEST(DownloadToMemory, BodiesOfEveryShape)
{
    const CPatchServer server = Endpoint();
    const MemoryCase cases[] = {
        {u"/short/3000/3000", true, true, 3000, 0},   // Content-Length and body agree
        {u"/nocl/3000", true, true, 3000, 0},         // size 0 from the query, the buffer grows
        {u"/chunked/5000", true, true, 5000, 0},      // chunked, no Content-Length
        {u"/liar/10/5000", true, true, 5000, 0},      // the query said less than arrives
        {u"/liar/5000/10", true, true, 10, 0},        // the query said more than arrives
        {u"/short/5000/1000", true, true, 1000, 0},   // closed short of its Content-Length: what arrived
        {u"/short/0/0", true, true, 0, 0},            // an empty body: one zero byte
        {u"/status/404", true, false, 10, 0},         // not 200: no buffer, the query's size, no box
        {u"/status-nocl/500", true, false, 0, 0},
        {u"/garbage/50", true, false, 0, 0},          // no status: like any status but 200
    };
    for (const auto& c : cases) {
        BoxRecorder recorder;
        std::optional<std::vector<uint8_t>> buffer;
        uint32_t size = 12345;
        EXPECT_EQ(server.DownloadToMemory(c.path, buffer, size), c.result) << Narrow(c.path);
        EXPECT_EQ(buffer.has_value(), c.hasBuffer) << Narrow(c.path);
        EXPECT_EQ(size, c.size) << Narrow(c.path);
        EXPECT_EQ(recorder.boxes.size(), static_cast<size_t>(c.boxes)) << Narrow(c.path);
        if (buffer) {
            ASSERT_EQ(buffer->size(), size + 1u);
            EXPECT_EQ(buffer->back(), 0);
            for (size_t i = 0; i < size; ++i)
                ASSERT_EQ((*buffer)[i], BodyByte(i)) << Narrow(c.path) << " byte " << i;
        }
    }
}

TEST(DownloadToMemory, TransferFailuresAreReportedInOneBox)
{
    const struct {
        CPatchServer server;
        const char16_t* path;
    } cases[] = {
        {Endpoint(), u"/stall/5000/1000/6"},              // quiet for longer than the receive time-out
        {Endpoint(u"127.0.0.1", 1), u"/status/200"},      // nothing listening
        {Endpoint(u"patch.launch-test.invalid"), u"/status/200"}, // a name that never resolves
    };
    for (const auto& c : cases) {
        if (RunningUnderWine() && std::u16string(c.path).rfind(u"/status/", 0) != 0) {
            // Wine's internet client applies no receive time-out to body reads.
            std::printf("skipped under Wine: %s\n", Narrow(c.path).c_str());
            continue;
        }
        BoxRecorder recorder;
        std::optional<std::vector<uint8_t>> buffer;
        uint32_t size = 1;
        EXPECT_FALSE(c.server.DownloadToMemory(c.path, buffer, size)) << Narrow(c.path);
        EXPECT_FALSE(buffer.has_value());
        EXPECT_EQ(size, 0u);
        ASSERT_EQ(recorder.boxes.size(), 1u) << Narrow(c.path);
        EXPECT_EQ(recorder.boxes[0].caption, u"CInternetException : download list");
        EXPECT_EQ(recorder.boxes[0].icon, fw::BoxIcon::None);
        EXPECT_FALSE(recorder.boxes[0].text.empty());
        EXPECT_LE(recorder.boxes[0].text.size(), 254u);
    }
}

TEST(DownloadList, ManifestsOverHttp)
{
    const CPatchServer server = Endpoint();
    ManifestWriter writer;
    ASSERT_EQ(writer.Add(u"Patch.exe", 110, 1700000000, u"0123456789abcdef0123456789abcdef"), "");
    ASSERT_EQ(writer.Add(u"data\\x.bin", 3, -1, u"ffffffffffffffffffffffffffffffff"), "");
    Publish("good.bin", writer.Bytes());
    Publish("empty.bin", ManifestWriter().Bytes());
    auto malformed = writer.Bytes();
    malformed.pop_back();
    Publish("malformed.bin", malformed);

    BoxRecorder recorder;
    const auto entries = server.DownloadList(u"/files/good.bin");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], (ManifestEntry{110, 1700000000, u"Patch.exe", u"0123456789abcdef0123456789abcdef"}));
    EXPECT_EQ(entries[1].time, -1);
    EXPECT_TRUE(server.DownloadList(u"/files/empty.bin").empty());
    EXPECT_TRUE(server.DownloadList(u"/files/malformed.bin").empty());
    EXPECT_TRUE(server.DownloadList(u"/files/missing.bin").empty());
    EXPECT_TRUE(recorder.boxes.empty());

    EXPECT_TRUE(Endpoint(u"127.0.0.1", 1).DownloadList(u"/files/good.bin").empty());
    EXPECT_EQ(recorder.boxes.size(), 1u);
}

// Slow retrieval: a server that keeps sending a little at a time, each piece well within the
// receive time-out, holds the list no longer than its deadline, and requests that share one
// deadline (the tiles of one proof) end at it together.
TEST(DownloadToMemory, ADrippedListEndsAtItsDeadline)
{
    TransferLimits limits = QuickLimits();
    limits.listDeadlineMs = 1500;
    const CPatchServer server(u"127.0.0.1", Port(), limits);
    BoxRecorder recorder;
    std::optional<std::vector<uint8_t>> buffer;
    uint32_t size = 1;
    // 40 bytes every 300 ms: the whole would take 30 s.
    EXPECT_FALSE(server.DownloadToMemory(u"/drip/4000/40/300", buffer, size));
    EXPECT_FALSE(buffer.has_value());
    ASSERT_EQ(recorder.boxes.size(), 1u);
    EXPECT_EQ(recorder.boxes[0].caption, u"CInternetException : download list");
    // The same server dripping a list that ends within the deadline.
    ASSERT_TRUE(server.DownloadToMemory(u"/drip/400/200/300", buffer, size));
    ASSERT_TRUE(buffer.has_value());
    EXPECT_EQ(size, 400u);
    EXPECT_EQ(recorder.boxes.size(), 1u);
}

// A log's tiles dripped: the proof is given up at the log deadline as a tile that could not be
// had; with time enough the same tiles arrive and a proof is read from them (which the caller
// then checks against the checkpoints, and which here would prove nothing, being no log's). Each
// tile is one GET, with no size query before it.
TEST(FetchConsistencyProof, DrippedTilesEndAtTheLogDeadline)
{
    TransferLimits limits = QuickLimits();
    limits.logDeadlineMs = 1000;
    const CPatchServer hurried(u"127.0.0.1", Port(), limits);
    BoxRecorder recorder;
    std::string why;
    size_t requests = 0;
    // A tree of 5: its level-0 tile holds 160 bytes, dripped 32 every 300 ms.
    EXPECT_FALSE(hurried.FetchConsistencyProof(u"/drip/160/32/300/", 3, 5, why, requests));
    EXPECT_NE(why.find("could not be fetched"), std::string::npos) << why;
    EXPECT_EQ(recorder.boxes.size(), 1u);
    why.clear();
    EXPECT_TRUE(Endpoint().FetchConsistencyProof(u"/drip/160/32/300/", 3, 5, why, requests)) << why;
    EXPECT_EQ(recorder.boxes.size(), 1u);
    const auto heads = RequestsWith("/drip/160/32/300/");
    EXPECT_EQ(heads.size(), 1 + requests);
    for (const std::string& head : heads)
        EXPECT_EQ(Header(head, "User-Agent"), "ORVELLO PATCH") << head;
}

TEST(DownloadToMemory, RequestsThatShareADeadlineEndAtIt)
{
    const CPatchServer server = Endpoint();
    BoxRecorder recorder;
    std::optional<std::vector<uint8_t>> buffer;
    uint32_t size = 0;
    // Each takes about 2 s (the size query's first piece, then four): the first ends within the
    // deadline they share, the second cannot.
    const auto deadline = fw::SteadyClock::now() + std::chrono::milliseconds(3000);
    ASSERT_TRUE(server.DownloadToMemory(u"/drip/400/100/400", buffer, size, fw::CacheUse::Any, nullptr, deadline));
    EXPECT_EQ(size, 400u);
    EXPECT_TRUE(recorder.boxes.empty());
    EXPECT_FALSE(server.DownloadToMemory(u"/drip/400/100/400", buffer, size, fw::CacheUse::Any, nullptr, deadline));
    EXPECT_FALSE(buffer.has_value());
    EXPECT_EQ(recorder.boxes.size(), 1u);
}

} // namespace
