// The run log and the record that goes into it: a link's query values never reach it, it stays
// within its bound with one older file, and a log that cannot be written changes nothing else.
#include "RunRecord.h"

#include "PatchManifest/TimeText.h"

#include "Framework/Path.h"
#include "Framework/RunLog.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

TEST(RunRecord, EveryTimeIsWrittenWithoutOverflow)
{
    constexpr int64_t lowest = std::numeric_limits<int64_t>::min(), highest = std::numeric_limits<int64_t>::max();
    const struct {
        int64_t seconds;
        const char* text;
    } cases[] = {
        {0, "1970-01-01 00:00:00"},
        {-1, "1969-12-31 23:59:59"},
        {-62167219200, "0000-01-01 00:00:00"},
        {-62167219201, "-62167219201"},
        {253402300799, "9999-12-31 23:59:59"},
        {253402300800, "253402300800"},
        {67767976233532800, "67767976233532800"}, // a server's Date in the year 2147483647
        {lowest, "-9223372036854775808"},
        {highest, "9223372036854775807"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TimeText(c.seconds), c.text);
    EXPECT_EQ(UtcText(1700000000, true), "2023-11-14T22:13:20Z");
    EXPECT_EQ(ShiftedTime(highest, 3600), highest);
    EXPECT_EQ(ShiftedTime(lowest, -3600), lowest);
    EXPECT_EQ(ShiftedTime(1700000000, 9 * 3600), 1700032400);
    // A record begun at either end of time still has its first line.
    EXPECT_EQ(CRunRecord(highest, 9 * 3600).Text().rfind("=== run 9223372036854775807 UTC (9223372036854775807 +0900)", 0), 0u);
    EXPECT_EQ(CRunRecord(lowest, -3600).Text().rfind("=== run -9223372036854775808 UTC", 0), 0u);
}

TEST(RunRecord, ALinksQueryValuesAreLeftOut)
{
    const struct {
        const char16_t* given;
        const char* logged;
    } cases[] = {
        {u"qx-launcher://play?server=eu&token=s3cret x", "qx-launcher://play?server=&token= x"},
        {u"\"qx-launcher://a?t=1\" --fullscreen", "\"qx-launcher://a?t=\" --fullscreen"},
        {u"qx-launcher://a?flag&t=x#frag=y", "qx-launcher://a?flag&t=#"},
        {u"plain=value --x=1", "plain=value --x=1"},
        {u"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WithoutQueryValues(c.given), c.logged);
    CRunRecord record(1700000000, 9 * 3600);
    record.Line("one\nline");
    const std::string text = record.Text();
    EXPECT_EQ(text.rfind("=== run 2023-11-14 22:13:20 UTC (2023-11-15 07:13:20 +0900)\n", 0), 0u) << text;
    EXPECT_NE(text.find(" ms  one line\n"), std::string::npos) << text;
}

// A log of the test's own: a state folder made for it (POSIX), a product of its own under
// ProgramData (Windows).
class RunLog : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifndef _WIN32
        ::setenv("XDG_STATE_HOME", state.Root().c_str(), 1);
#endif
        path = fw::TextToPath(log.Where());
        ASSERT_FALSE(path.empty());
        std::error_code ignored;
        std::filesystem::remove_all(path.parent_path(), ignored);
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(path.parent_path(), ignored);
#ifndef _WIN32
        ::unsetenv("XDG_STATE_HOME");
#endif
    }
    static std::string Read(const std::filesystem::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    TempDir state;
    const fw::CRunLog log{u"LaunchTest-RunLog" + std::u16string(1, u'0' + std::random_device()() % 10)};
    std::filesystem::path path;
};

TEST_F(RunLog, StaysWithinItsBoundWithOneOlderFile)
{
    const std::string record(10000, 'x');
    for (int i = 0; i < 60; ++i)
        ASSERT_TRUE(log.Append(std::to_string(i) + record + "\n"));
    std::filesystem::path older = path;
    older += ".1";
    EXPECT_LE(std::filesystem::file_size(path), fw::LOG_MAX_BYTES);
    EXPECT_LE(std::filesystem::file_size(older), fw::LOG_MAX_BYTES);
    EXPECT_EQ(Read(path).substr(Read(path).size() - record.size() - 3), "59" + record + "\n");
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path()))
        files += entry.path().filename().string().rfind("launcher.log", 0) == 0;
    EXPECT_EQ(files, 2u); // the log and one older file; no temporary file left
}

TEST_F(RunLog, ALogThatCannotBeWrittenChangesNothing)
{
    ASSERT_TRUE(log.Append("first\n"));
    std::filesystem::remove(path);
    std::filesystem::create_directory(path); // a directory in its place
    EXPECT_FALSE(log.Append("second\n"));
    EXPECT_TRUE(std::filesystem::is_directory(path));
    EXPECT_TRUE(std::filesystem::is_empty(path));
}

#ifndef _WIN32
TEST_F(RunLog, ALinkPlantedUnderItsNameIsNeverFollowed)
{
    TempDir outside;
    const std::filesystem::path target = outside.Root() / "target.txt";
    std::ofstream(target) << "not the log's";
    ASSERT_TRUE(log.Append("first\n"));
    for (const bool hard : {false, true}) {
        std::filesystem::remove(path);
        if (hard)
            std::filesystem::create_hard_link(target, path);
        else
            std::filesystem::create_symlink(target, path);
        EXPECT_TRUE(log.Append("second\n"));
        EXPECT_EQ(Read(target), "not the log's");
        EXPECT_FALSE(std::filesystem::is_symlink(path));
        EXPECT_EQ(Read(path), "second\n"); // begun anew: nothing read through the link
    }
}
#endif

} // namespace
