#include "launcher/SetupProgram.h"

#include <gtest/gtest.h>

#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/FolderQueries.h"
#include "support/TempDirFixture.h"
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
        {L"SetupVellicor.exe", true},
        {L"Setup.EXE", true},
        {L"tools.new\\run.exe", true},
        {L"setup.msi", false},
        {L"tools.new\\setup", false},
        {L".exe", false},
        {L"setup.exe.txt", false},
        {L"setup", false},
        {L"a.eXe", true},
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

// "%%T\" becomes the folder plus one backslash, other "%%T" the bare folder; a program part or
// an argument that then holds a space is quoted whole (trailing backslashes doubled, so that the
// program reads the closing quote as one), one the configuration quoted stays as it is, and an
// absolute program part gets no prefix. The launcher's own arguments stay as they came.
TEST(SetupProgramTest, RunCommandLine)
{
    const wchar_t* folder = L"C:\\Temp dir\\7zS01234567";
    const CommandCase cases[] = {
        {L".\\", L"setup.exe", L"/quiet", L".\\setup.exe /quiet", L"setup.exe"},
        {L".\\", L"%%T\\setup.exe", L"", L"\"C:\\Temp dir\\7zS01234567\\setup.exe\"",
         L"C:\\Temp dir\\7zS01234567\\setup.exe"},
        {L"", L"%%T\\setup.exe /in %%T", L"/q",
         L"\"C:\\Temp dir\\7zS01234567\\setup.exe\" /in \"C:\\Temp dir\\7zS01234567\" /q",
         L"C:\\Temp dir\\7zS01234567\\setup.exe /in %%T"},
        {L".\\", L"\"%%T\\setup.exe\" -x", L"", L"\"C:\\Temp dir\\7zS01234567\\setup.exe\" -x",
         L"\"C:\\Temp dir\\7zS01234567\\setup.exe\" -x"},
        {L"", L"run.exe %%T  x%%T\\y", L"a %%T",
         L"run.exe \"C:\\Temp dir\\7zS01234567\"  "
         L"\"xC:\\Temp dir\\7zS01234567\\y\" a %%T",
         L"run.exe %%T  xC:\\Temp dir\\7zS01234567\\y"},
        {L"cmd /c ", L"x.bat %%T", L"", L"cmd /c x.bat \"C:\\Temp dir\\7zS01234567\"",
         L"x.bat %%T"},
        {L"cmd /c ", L"%%T%%T\\", L"",
         L"\"C:\\Temp dir\\7zS01234567C:\\Temp dir\\7zS01234567\\\\\"",
         L"%%TC:\\Temp dir\\7zS01234567\\"},
        // A trailing backslash before the added quote is doubled; quotes of the configuration
        // leave their word alone.
        {L"", L"run.exe /d=%%T\\ \"/e=%%T\\a b\" /f=\"%%T\"", L"",
         L"run.exe \"/d=C:\\Temp dir\\7zS01234567\\\\\" \"/e=C:\\Temp dir\\7zS01234567\\a b\" "
         L"/f=\"C:\\Temp dir\\7zS01234567\"",
         L"run.exe /d=C:\\Temp dir\\7zS01234567\\ \"/e=C:\\Temp dir\\7zS01234567\\a b\" "
         L"/f=\"%%T\""},
    };
    for (const CommandCase& c : cases) {
        CWideString forMessage;
        EXPECT_EQ(c.commandLine,
                  Str(BuildRunCommandLine(c.prefix, c.program, folder, c.arguments, forMessage)))
            << c.program;
        EXPECT_EQ(c.forMessage, Str(forMessage)) << c.program;
    }

    // What the program reads back: each replaced word is one argument, its trailing backslash
    // kept.
    CWideString unused;
    const CWideString line = BuildRunCommandLine(L"", L"run.exe /in %%T /d=%%T\\", folder, L"",
                                                 unused);
    int count = 0;
    LPWSTR* arguments = ::CommandLineToArgvW(line, &count);
    ASSERT_NE(nullptr, arguments);
    const std::vector<std::wstring> read(arguments, arguments + count);
    ::LocalFree(arguments);
    EXPECT_EQ((std::vector<std::wstring>{L"run.exe", L"/in", folder,
                                         std::wstring(L"/d=") + folder + L"\\"}),
              read);

    // Without a space in the folder nothing is quoted; the absolute part still takes no prefix.
    CWideString forMessage;
    EXPECT_EQ(L"C:\\T\\7zS01234567\\setup.exe /q",
              Str(BuildRunCommandLine(L".\\", L"%%T\\setup.exe", L"C:\\T\\7zS01234567", L"/q",
                                      forMessage)));
}

// With "-y" the shell call shows none of the shell's own error boxes; without it, as before.
TEST(SetupProgramTest, ShellMask)
{
    EXPECT_EQ(static_cast<ULONG>(SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC),
              ShellExecuteMask(false));
    EXPECT_EQ(static_cast<ULONG>(SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI),
              ShellExecuteMask(true));
}

class CommandLineProgramTest : public CTempDirFixture {
protected:
    std::wstring Find(const std::wstring& commandLine)
    {
        return Str(FindCommandLineProgram(commandLine.c_str(), Dir().c_str()));
    }
};

// The program of a command line as Windows reads it (a leading quoted text, or the shortest
// beginning up to a blank that names a program), always named by its full path.
TEST_F(CommandLineProgramTest, ReadsTheProgramPart)
{
    MakeFile(L"setup.exe", {1});
    MakeFile(L"my setup.exe", {2});
    CWideString system;
    ASSERT_TRUE(GetSystemFolder(system));
    const struct {
        std::wstring commandLine;
        std::wstring program;
    } cases[] = {
        {L".\\setup.exe /quiet", PathOf(L"setup.exe")},
        {L"setup.exe", PathOf(L"setup.exe")},
        {L"setup /quiet", PathOf(L"setup.exe")},
        {L"\"" + PathOf(L"my setup.exe") + L"\" /quiet", PathOf(L"my setup.exe")},
        {L"my setup.exe /quiet", PathOf(L"my setup.exe")},
        {L"cmd /c exit 3", Str(system) + L"\\cmd.exe"},
        {L"missing.exe /a /b", PathOf(L"missing.exe")},
        {L"", PathOf(L".exe")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.program, Find(c.commandLine)) << c.commandLine;
}

// A process that never shows a window is still waited for, the wait ends with it, and its exit
// code becomes the run's.
TEST(SetupProgramTest, WaitEndsForAProgramWithoutWindows)
{
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    wchar_t commandLine[] = L"cmd.exe /c exit 3";
    ASSERT_TRUE(::CreateProcessW(nullptr, commandLine, nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                                 nullptr, nullptr, &startup, &started));
    ::CloseHandle(started.hThread);
    EXPECT_EQ(3, WaitForSetupProgram(started.hProcess));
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
