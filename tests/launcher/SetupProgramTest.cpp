#include "launcher/SetupProgram.h"

#include <gtest/gtest.h>

#include <string>

#include "support/WideText.h"

namespace {

struct VerbCase {
    const wchar_t* file;
    bool runas;
};

// "runas" exactly for files whose last '.' starts ".exe" in any case and is not the first
// character.
TEST(SetupProgramTest, ElevationVerbChoice)
{
    const VerbCase cases[] = {
        {L"SetupVellicor.exe", true}, {L"Setup.EXE", true},       {L"tools.new\\run.exe", true},
        {L"setup.msi", false},        {L"tools.new\\setup", false}, {L".exe", false},
        {L"setup.exe.txt", false},    {L"setup", false},          {L"a.eXe", true},
    };
    for (const VerbCase& c : cases)
        EXPECT_EQ(c.runas, NeedsElevation(c.file)) << c.file;
}

struct JoinCase {
    const wchar_t* parameters;
    const wchar_t* arguments;
    const wchar_t* joined;
};

// Execute parameters first, then the launcher's arguments after one space.
TEST(SetupProgramTest, ParameterJoining)
{
    const JoinCase cases[] = {
        {L"-x", L"/quiet", L"-x /quiet"},
        {L"", L"/quiet", L"/quiet"},
        {L"-x", L"", L"-x"},
        {L"", L"", L""},
    };
    for (const JoinCase& c : cases)
        EXPECT_EQ(c.joined, Str(JoinParameters(c.parameters, c.arguments))) << c.parameters;
}

struct CommandCase {
    const wchar_t* prefix;
    const wchar_t* program;
    const wchar_t* arguments;
    const wchar_t* commandLine;
    const wchar_t* forMessage;
};

// "%%T\" becomes the folder plus one backslash, other "%%T" the bare folder; no quotes added.
TEST(SetupProgramTest, RunCommandLine)
{
    const wchar_t* folder = L"C:\\Temp dir\\7zS01234567";
    const CommandCase cases[] = {
        {L".\\", L"setup.exe", L"/quiet", L".\\setup.exe /quiet", L"setup.exe"},
        {L".\\", L"%%T\\setup.exe", L"", L".\\C:\\Temp dir\\7zS01234567\\setup.exe",
         L"C:\\Temp dir\\7zS01234567\\setup.exe"},
        {L"", L"run.exe %%T x%%T\\y", L"a b", L"run.exe C:\\Temp dir\\7zS01234567 "
                                               L"xC:\\Temp dir\\7zS01234567\\y a b",
         L"run.exe %%T xC:\\Temp dir\\7zS01234567\\y"},
        {L"cmd /c ", L"%%T%%T\\", L"", L"cmd /c C:\\Temp dir\\7zS01234567C:\\Temp dir\\7zS01234567\\",
         L"%%TC:\\Temp dir\\7zS01234567\\"},
    };
    for (const CommandCase& c : cases) {
        CWideString forMessage;
        EXPECT_EQ(c.commandLine,
                  Str(BuildRunCommandLine(c.prefix, c.program, folder, c.arguments, forMessage)))
            << c.program;
        EXPECT_EQ(c.forMessage, Str(forMessage)) << c.program;
    }
}

// A process that never shows a window is still waited for, and the wait ends with it.
TEST(SetupProgramTest, WaitEndsForAProgramWithoutWindows)
{
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    wchar_t commandLine[] = L"cmd.exe /c exit 3";
    ASSERT_TRUE(::CreateProcessW(nullptr, commandLine, nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                                 nullptr, nullptr, &startup, &started));
    ::CloseHandle(started.hThread);
    WaitForSetupProgram(started.hProcess);
    EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(started.hProcess, 0));
    ::CloseHandle(started.hProcess);
}

// The window search callback stops at a window of the process looked for and keeps it; a
// window of another process lets the enumeration go on.
TEST(SetupProgramTest, WindowSearchMatchesTheProcess)
{
    // The desktop window exists without a display too; its process is the one looked for.
    HWND desktop = ::GetDesktopWindow();
    DWORD owner = 0;
    ::GetWindowThreadProcessId(desktop, &owner);
    ASSERT_NE(0u, owner);

    CWindowSearch search;
    search.processId = owner;
    EXPECT_FALSE(FindWindowOfProcess(desktop, reinterpret_cast<LPARAM>(&search)));
    EXPECT_EQ(desktop, search.window);

    CWindowSearch other;
    other.processId = owner + 4;
    EXPECT_TRUE(FindWindowOfProcess(desktop, reinterpret_cast<LPARAM>(&other)));
    EXPECT_EQ(nullptr, other.window);

    CWindowSearch none;
    none.processId = 0xFFFFFFF0;  // no such process
    EXPECT_TRUE(::EnumWindows(FindWindowOfProcess, reinterpret_cast<LPARAM>(&none)));
    EXPECT_EQ(nullptr, none.window);
}

}  // namespace
