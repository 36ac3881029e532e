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

TEST(HeldProgram, AScriptStartsAsReadWhateverBecomesOfItsFile)
{
    // Small enough for the sealed copy, and (past the copy's limit) the held file itself.
    for (const bool large : {false, true}) {
        TempDir dir;
        std::string script = Script(dir, "original");
        if (large)
            script += "exit 0\n" + std::string(static_cast<size_t>(fw::CHeldProgram::IN_MEMORY_LIMIT), '#');
        const std::u16string path = dir.Write("Patch.exe", script);
        fw::CHeldProgram program;
        std::string error;
        ASSERT_TRUE(program.Open(path, error)) << error;
        EXPECT_EQ(ReadAll(program), static_cast<long long>(script.size()));
        if (!large) {
            // Replaced and rewritten after the read: the copy that was read is what starts.
            std::filesystem::remove(dir.Root() / "Patch.exe");
            dir.Write("Patch.exe", Script(dir, "rewritten"));
        }
        ASSERT_TRUE(program.Start(u"one \"two words\"", error)) << error;
        EXPECT_EQ(Awaited(dir.Root() / "out.txt"), "original one two words\n") << (large ? "large" : "small");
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
    std::filesystem::remove(dir.Root() / "Patch.exe");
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
