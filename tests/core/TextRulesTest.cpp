// The hand-off's text rules: prefix removal, the command-line tail, the patcher's name.
#include "Framework/CommandLine.h"
#include "Settings.h"
#include "TextRules.h"

#include <gtest/gtest.h>

namespace {

TEST(TextRules, ReplaceAllRemovesEveryPrefix)
{
    const struct {
        std::u16string text, expected;
    } cases[] = {
        {u"qx-launcher://play?server=1", u"play?server=1"},
        {u"\"qx-launcher://play\"", u"\"play\""},
        {u"a qx-launcher://b qx-launcher://", u"a b "},
        {u"qx-launcher://qx-launcher://x", u"x"},
        {u"QX-LAUNCHER://x", u"QX-LAUNCHER://x"},
        {u"no prefix here  ", u"no prefix here  "},
        {u"", u""},
        // An occurrence formed only by joining the text around a removed one stays.
        {u"qx-lqx-launcher://auncher://", u"qx-launcher://"},
    };
    for (const auto& c : cases) {
        std::u16string text = c.text;
        EXPECT_EQ(ReplaceAll(text, LINK_SCHEME_PREFIX, u""), c.expected);
        EXPECT_EQ(text, c.expected); // the text itself is changed too
    }
}

TEST(TextRules, ReplaceAllResumesBehindTheInsertedText)
{
    std::u16string text = u"aaa";
    EXPECT_EQ(ReplaceAll(text, u"a", u"aa"), u"aaaaaa");
    text = u"abab";
    EXPECT_EQ(ReplaceAll(text, u"", u"x"), u"abab");
}

TEST(TextRules, CommandLineTail)
{
    const struct {
        std::u16string line, tail;
    } cases[] = {
        {u"Launch.exe qx-launcher://abc", u"qx-launcher://abc"},
        {u"\"C:\\Program Files\\Game\\Launch.exe\" \"qx-launcher://a b\"", u"\"qx-launcher://a b\""},
        {u"\"C:\\Program Files\"\\Launch.exe x", u"x"},
        {u"Launch.exe \t\r\n  x y  ", u"x y  "},
        {u"Launch.exe", u""},
        {u"Launch.exe    ", u""},
        {u"\"unterminated quote x y", u""},
        {u"", u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fw::CommandLineTail(c.line), c.tail);
}

TEST(TextRules, ArgumentsSurviveJoiningAndSplitting)
{
    using Args = std::vector<std::u16string>;
    const struct {
        Args arguments;
        std::u16string line;
    } cases[] = {
        {{u"qx-launcher://play"}, u"qx-launcher://play"},
        {{u"a b", u"c"}, u"\"a b\" c"},
        {{u""}, u"\"\""},
        {{u"say \"hi\""}, u"\"say \\\"hi\\\"\""},
        {{u"C:\\dir\\", u"x"}, u"C:\\dir\\ x"},
        {{u"C:\\my dir\\"}, u"\"C:\\my dir\\\\\""},
        {{u"\uD55C\uAE00", u"tab\there"}, u"\uD55C\uAE00 \"tab\there\""},
        {{}, u""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fw::JoinArguments(c.arguments), c.line);
        EXPECT_EQ(fw::SplitArguments(c.line), c.arguments);
    }
    // Lines written by hand: doubled quotes inside quotes, runs of blanks, odd backslashes.
    EXPECT_EQ(fw::SplitArguments(u"  \"a \"\"b\"\" c\"   d\\\\\\\"e "), (Args{u"a \"b\" c", u"d\\\"e"}));
}

TEST(TextRules, PatcherNameFoldsOnlyAsciiLetters)
{
    for (const char16_t* name : {u"Patch.exe", u"PATCH.EXE", u"patch.exe", u"pAtCh.ExE"})
        EXPECT_TRUE(IsPatcherName(name));
    for (const char16_t* name : {u"Patch.exe ", u"data\\Patch.exe", u"Patch.ex", u"", u"Patch\uFF0Eexe", u"Patch.exE\u0307"})
        EXPECT_FALSE(IsPatcherName(name));
}

} // namespace
