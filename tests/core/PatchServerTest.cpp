// The endpoint and the fixed settings.
#include "PatchServer.h"

#include <gtest/gtest.h>

namespace {

TEST(PatchServer, HostIsCopiedWholeWithItsTerminator)
{
    const std::u16string longest(255, u'h');
    const CPatchServer server(longest.c_str(), 8080);
    EXPECT_EQ(server.HostName(), longest);
    EXPECT_EQ(server.host[255], u'\0');
    EXPECT_EQ(server.port, 8080);

    const std::u16string tooLong(300, u'x');
    EXPECT_EQ(CPatchServer(tooLong.c_str(), 80).HostName().size(), 255u);
    EXPECT_EQ(CPatchServer(u"patch.example", -1).port, -1); // stored as given
}

TEST(PatchServer, FixedSettings)
{
    EXPECT_EQ(std::u16string(MANIFEST_PATH), u"/f_windows/client/list.bin");
    EXPECT_EQ(std::u16string(PATCHER_REMOTE_PATH), u"/f_windows/client/Patch.exe");
    EXPECT_EQ(std::u16string(PATCHER_FILE_NAME), u"Patch.exe");
    EXPECT_EQ(std::u16string(SESSION_AGENT), u"ORVELLO PATCH");
    EXPECT_EQ(std::u16string(SIZE_QUERY_AGENT), u"getFileSize");
    EXPECT_EQ(std::u16string(INSTANCE_NAME), u"ORVELLO");
    EXPECT_EQ(std::u16string(ERROR_CAPTION), u"ORVELLO");
    EXPECT_EQ(std::u16string(LINK_SCHEME_PREFIX), u"qx-launcher://");
    const TransferLimits limits;
    EXPECT_EQ(limits.connectRetries, 3u);
    EXPECT_EQ(limits.connectTimeoutMs, 5000u);
    EXPECT_EQ(limits.sendTimeoutMs, 5000u);
    EXPECT_EQ(limits.receiveTimeoutMs, 50000u);
}

} // namespace
