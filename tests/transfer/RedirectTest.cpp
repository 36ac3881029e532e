// Redirects, followed the same way on both builds: every redirect status and no other, at most 5
// in a row, for the size query and the GET alike; what reaches the wire.
#include "TestServer.h"
#include "Framework/Utf.h"

using namespace testserver;

namespace {

TEST(Redirects, EveryRedirectStatusIsFollowedUpToFiveInARow)
{
    const CPatchServer server = Endpoint();
    const struct {
        int code;
        int hops;
        bool followed;
    } cases[] = {
        {301, 1, true}, {302, 1, true}, {303, 1, true}, {307, 1, true}, {308, 1, true},
        {302, 5, true}, {301, 6, false},
    };
    for (const auto& c : cases) {
        const std::string tag = "?r=" + std::to_string(c.code) + "-" + std::to_string(c.hops);
        const std::string path = "/hops/" + std::to_string(c.code) + "/" + std::to_string(c.hops) + "/short/3000/3000";
        SCOPED_TRACE(path);
        BoxRecorder recorder;
        std::optional<std::vector<uint8_t>> buffer;
        uint32_t size = 0;
        EXPECT_EQ(server.DownloadToMemory(Path(path + tag), buffer, size), c.followed);
        EXPECT_EQ(buffer.has_value(), c.followed);
        if (c.followed) {
            EXPECT_EQ(size, 3000u);
            EXPECT_TRUE(recorder.boxes.empty());
            // The size query and the GET each went the whole way, the GET as HTTP/1.0 with our agent.
            const auto last = RequestsWith("/hops/" + std::to_string(c.code) + "/0/short/3000/3000" + tag);
            ASSERT_EQ(last.size(), 2u);
            EXPECT_NE(last[0].find("User-Agent: getFileSize"), std::string::npos) << last[0];
            EXPECT_NE(last[1].find("User-Agent: ORVELLO PATCH"), std::string::npos) << last[1];
            EXPECT_NE(last[1].find(" HTTP/1.0\r\n"), std::string::npos) << last[1];
            EXPECT_EQ(server.getFileSize(Path(path)), 3000u);
        } else {
            ASSERT_EQ(recorder.boxes.size(), 1u);
            EXPECT_EQ(recorder.boxes[0].caption, u"CInternetException : download list");
            EXPECT_EQ(server.getFileSize(Path(path)), 0u);
        }
    }
}

TEST(Redirects, OtherStatusesWithALocationAreTheAnswer)
{
    // Only the statuses of the shared rule are followed, whatever the platform's client would do.
    const CPatchServer server = Endpoint();
    for (const int code : {300, 306}) {
        const std::string tag = "?r=" + std::to_string(code);
        const std::string path = "/hops/" + std::to_string(code) + "/1/short/3000/3000";
        SCOPED_TRACE(path);
        BoxRecorder recorder;
        std::optional<std::vector<uint8_t>> buffer;
        uint32_t size = 7;
        EXPECT_TRUE(server.DownloadToMemory(Path(path + tag), buffer, size));
        EXPECT_FALSE(buffer.has_value());
        EXPECT_EQ(size, 0u); // the Content-Length of the redirect answer itself
        EXPECT_TRUE(recorder.boxes.empty()) << (recorder.boxes.empty() ? "" : fw::Utf16ToUtf8Lossy(recorder.boxes[0].text));
        EXPECT_EQ(RequestsWith("/hops/" + std::to_string(code) + "/1/short/3000/3000" + tag).size(), 2u);
        EXPECT_TRUE(RequestsWith("/hops/" + std::to_string(code) + "/0/short/3000/3000" + tag).empty());
        EXPECT_EQ(server.getFileSize(Path(path)), 0u);
        EXPECT_TRUE(RequestsWith("/hops/" + std::to_string(code) + "/0/short/3000/3000").empty());
    }
}

TEST(Redirects, ALoopIsATransferFailure)
{
    const CPatchServer server = Endpoint();
    BoxRecorder recorder;
    std::optional<std::vector<uint8_t>> buffer;
    uint32_t size = 0;
    EXPECT_FALSE(server.DownloadToMemory(u"/loop/a", buffer, size));
    ASSERT_EQ(recorder.boxes.size(), 1u);
    EXPECT_EQ(recorder.boxes[0].caption, u"CInternetException : download list");
    const size_t hops = RequestsWith("/loop/a").size();
    EXPECT_LE(hops, 2u * 6); // the size query's and the GET's, each stopped after 5 redirects
    EXPECT_EQ(server.getFileSize(u"/loop/b"), 0u);
}

} // namespace
