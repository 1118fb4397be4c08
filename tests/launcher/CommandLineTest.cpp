#include "launcher/CommandLine.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct CommandLineCase {
    const wchar_t* commandLine;
    const wchar_t* arguments;
    bool assumeYes;
};

// The program's name is split off, the rest trimmed, and only a leading "-y" counts.
TEST(CommandLineTest, SplitsNameAndHonoursLeadingYes)
{
    const CommandLineCase cases[] = {
        {L"setup.exe", L"", false},
        {L"setup.exe -y /quiet", L"/quiet", true},
        {L"setup.exe -Y", L"", true},
        {L"setup.exe /quiet -y", L"/quiet -y", false},
        {L"setup.exe -yes", L"es", true},
        {L"setup.exe -y", L"", true},
        {L"setup.exe  \t -y \t a \"b c\"  ", L"a \"b c\"", true},
        {L"\"C:\\Program Files\\My Setup.exe\" /S", L"/S", false},
        {L"\"C:\\Program Files\\My Setup.exe\"", L"", false},
        {L"\"C:\\a b\\s.exe\"x y", L"y", false},
        {L"setup.exe a\r", L"a\r", false},  // a carriage return is not trimmed
        {L"setup.exe\t-y\tb", L"b", true},
        {L"setup.exe -", L"-", false},
        {L"", L"", false},
    };
    for (const CommandLineCase& c : cases) {
        const CLauncherCommandLine parsed = ParseLauncherCommandLine(c.commandLine);
        EXPECT_EQ(std::wstring(c.arguments), std::wstring(parsed.arguments.Ptr())) << c.commandLine;
        EXPECT_EQ(c.assumeYes, parsed.assumeYes) << c.commandLine;
    }
}

// The raw split keeps a quoted space in the first part and drops the quotes.
TEST(CommandLineTest, RawSplitDropsQuotes)
{
    CWideString first;
    CWideString rest;
    EXPECT_TRUE(SplitCommandLine(L"\"a b\"c d  e", first, rest));
    EXPECT_EQ(std::wstring(L"a bc"), std::wstring(first.Ptr()));
    EXPECT_EQ(std::wstring(L"d  e"), std::wstring(rest.Ptr()));
    EXPECT_FALSE(SplitCommandLine(L" leading", first, rest));
    EXPECT_FALSE(SplitCommandLine(L"", first, rest));
}

}  // namespace
