// Program directory, local paths and directory creation.
#include "Framework/File.h"
#include "Framework/System.h"
#include "paths/Paths.h"

#include "TempDir.h"

#include <gtest/gtest.h>

namespace {

TEST(Paths, ModuleDirectoryHoldsTheRunningProgram)
{
    const std::u16string program = fw::ProgramFileName();
    const std::u16string directory = GetModuleDirectory();
    ASSERT_FALSE(directory.empty());
    ASSERT_EQ(program.compare(0, directory.size(), directory), 0);
    const std::u16string fileName = program.substr(program.find_last_of(u"/\\") + 1);
    EXPECT_EQ(GetLocalPath(fileName), directory + u"\\" + fileName);
    fw::FileStatus status;
    EXPECT_TRUE(fw::QueryFileStatus(GetLocalPath(fileName), status)); // "\" works as a separator on every platform
}

TEST(Paths, PlatformTrimmingKeepsTheRootSeparator)
{
    const struct {
        std::u16string path, directory;
    } cases[] = {
#ifdef _WIN32
        {u"C:\\Games\\Launcher\\Launch.exe", u"C:\\Games\\Launcher"},
        {u"C:\\Launch.exe", u"C:\\"},
#else
        {u"/games/launcher/Launch", u"/games/launcher"},
        {u"/Launch", u"/"},
#endif
        {u"Launch.exe", u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fw::RemoveFileSpec(c.path), c.directory);
}

TEST(Paths, RemoveFileName)
{
    const struct {
        std::u16string source, directory;
    } cases[] = {
        {u"Patch.exe", u""},         {u"\\Patch.exe", u""},       {u"C:\\Games\\", u"C:\\Games"},
        {u"data/sub\\x.bin", u"data/sub"}, {u"C:\\Patch.exe", u"C:"}, {u"", u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RemoveFileName(c.source), c.directory) << std::string(c.source.begin(), c.source.end());
}

TEST(Paths, DirectoryPrefixesInOrder)
{
    using List = std::vector<std::u16string>;
    const struct {
        std::u16string path;
        List prefixes;
    } cases[] = {
        {u"C:\\Games\\Launcher\\data", {u"C:", u"C:\\Games", u"C:\\Games\\Launcher", u"C:\\Games\\Launcher\\data"}},
        {u"data/sub\\x", {u"data", u"data/sub", u"data/sub\\x"}},
        {u"\\x\\y", {u"\\x", u"\\x\\y"}},
        {u"a//b", {u"a", u"a/", u"a//b"}},
        {u"dir\\", {u"dir", u"dir\\"}},
        {u"C:", {u"C:"}},
        {u"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DirectoryPrefixes(c.path), c.prefixes);
}

TEST(Paths, MakeDirectoriesCreatesEveryLevelPastFailures)
{
    TempDir dir;
    // The prefixes above the temporary directory exist already (or cannot be made): passed over.
    MakeDirectories(dir.Path(u"a\\b/c"));
    MakeDirectories(dir.Path(u"x//y"));
    // A file in the way of one level makes that level and the ones below it fail, nothing else.
    dir.Write("file", "x");
    MakeDirectories(dir.Path(u"file\\sub"));
    MakeDirectories(u"");

    fw::FileStatus status;
    for (const char16_t* made : {u"a", u"a\\b", u"a\\b\\c", u"x", u"x\\y"}) {
        ASSERT_TRUE(fw::QueryFileStatus(dir.Path(made), status));
        EXPECT_TRUE(status.isDirectory);
    }
    EXPECT_FALSE(fw::QueryFileStatus(dir.Path(u"file\\sub"), status));
}

} // namespace
