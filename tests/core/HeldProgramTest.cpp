// A program held from its one read (or its download) to its start: what starts is what was read,
// a script starts as a program does, and a start that fails says so.
#include "Framework/CFile.h"
#include "Framework/Shell.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

long long ReadAll(fw::CHeldProgram& program)
{
    std::vector<char> block(1 << 16);
    long long total = 0;
    for (long long n; (n = program.Read(block.data(), block.size())) > 0;)
        total += n;
    return total;
}

#ifndef _WIN32

// What a started script wrote, once it has written it (up to 20 s).
std::string Awaited(const std::filesystem::path& path)
{
    for (int i = 0; i < 400; ++i) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        if (text.str().find('\n') != std::string::npos)
            return text.str();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
}

std::string Script(const TempDir& dir, const std::string& said)
{
    return "#!/bin/sh\nprintf '%s %s\\n' " + said + " \"$*\" > '" + (dir.Root() / "out.txt").string() + "'\n";
}

TEST(HeldProgram, AProgramStartsAsItselfOnlyWhileItsPathLeadsToTheFileChecked)
{
    // The patcher starts from its own path (a script's $0 names it), and only while that path
    // leads to the very file that was read, unchanged. A rewrite after the system's last look and
    // before its own open is not tested here: on Linux that window belongs to the player's own
    // processes (see Shell.h).
    struct Case {
        const char* what;
        void (*after)(const TempDir&, const std::string&); // what happens between the read and the start
        bool starts;
    };
    const Case cases[] = {
        {"left as it was", [](const TempDir&, const std::string&) {}, true},
        {"rewritten in place",
         [](const TempDir& dir, const std::string& script) {
             std::ofstream(dir.Root() / "Patch.exe", std::ios::app) << "# one more line\n";
             (void)script;
         },
         false},
        {"replaced by another file",
         [](const TempDir& dir, const std::string& script) {
             std::filesystem::remove(dir.Root() / "Patch.exe");
             std::ofstream(dir.Root() / "Patch.exe") << script;
         },
         false},
        {"replaced by a link to itself moved away",
         [](const TempDir& dir, const std::string&) {
             std::filesystem::rename(dir.Root() / "Patch.exe", dir.Root() / "moved.exe");
             std::filesystem::create_symlink(dir.Root() / "moved.exe", dir.Root() / "Patch.exe");
         },
         false},
        {"removed", [](const TempDir& dir, const std::string&) { std::filesystem::remove(dir.Root() / "Patch.exe"); },
         false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // Where it was started from, found by the script itself.
        const std::string script = "#!/bin/sh\ncd / && printf '%s %s\\n' \"$0\" \"$*\" > \"$(dirname \"$0\")/beside.txt\"\n";
        const std::u16string path = dir.Write("Patch.exe", script);
        fw::CHeldProgram program;
        std::string error;
        ASSERT_TRUE(program.Open(path, error)) << error;
        EXPECT_EQ(ReadAll(program), static_cast<long long>(script.size()));
        c.after(dir, script);
        EXPECT_EQ(program.Start(u"one \"two words\"", error), c.starts) << c.what << ": " << error;
        if (c.starts)
            EXPECT_EQ(Awaited(dir.Root() / "beside.txt"), (dir.Root() / "Patch.exe").string() + " one two words\n");
        else
            EXPECT_EQ(error.empty(), false) << c.what;
    }
}

TEST(HeldProgram, AStartThatCannotHappenIsAFailure)
{
    TempDir dir;
    fw::CHeldProgram program;
    std::string error;
    ASSERT_TRUE(program.Open(dir.Write("Patch.exe", "#!/nonexistent/interpreter\n"), error)) << error;
    ReadAll(program);
    EXPECT_FALSE(program.Start(u"x", error));
    EXPECT_NE(error, "");
    // A link is never opened, and a held file that changed after its read does not start.
    std::filesystem::create_symlink(dir.Root() / "Patch.exe", dir.Root() / "link.exe");
    fw::CHeldProgram linked;
    EXPECT_FALSE(linked.Open(dir.Path(u"link.exe"), error));
    EXPECT_EQ(error, "it is a link");
}

TEST(HeldProgram, ADownloadIsHeldAsItWasWritten)
{
    TempDir dir;
    const std::string script = Script(dir, "downloaded");
    fw::CHeldProgram program;
    fw::CFile file;
    fw::CFileException error;
    ASSERT_TRUE(file.CreateNew(dir.Path(u"Patch.exe.part"), error));
    program.BeginWritten(static_cast<long long>(script.size()));
    file.Write(script.data(), script.size());
    program.Append(reinterpret_cast<const uint8_t*>(script.data()), script.size());
    file.Complete(0);
    ASSERT_TRUE(file.ReplaceAndClose(dir.Path(u"Patch.exe"), error, &program));
    ASSERT_TRUE(program.Held());
    std::string why;
    ASSERT_TRUE(program.Start(u"fetched", why)) << why;
    EXPECT_EQ(Awaited(dir.Root() / "out.txt"), "downloaded fetched\n");
}

#else

TEST(HeldProgram, NothingWritesOrRemovesTheFileWhileItIsHeld)
{
    TempDir dir;
    const std::u16string path = dir.Write("Patch.exe", "MZ a program, for this test");
    fw::CHeldProgram program;
    std::string error;
    ASSERT_TRUE(program.Open(path, error)) << error;
    EXPECT_EQ(ReadAll(program), 27);
    fw::CFileException refused;
    EXPECT_FALSE(fw::CheckReplaceable(path, refused));
    int32_t code = 0;
    EXPECT_FALSE(fw::RemoveStaleFile(path, code));
}

#endif

} // namespace
