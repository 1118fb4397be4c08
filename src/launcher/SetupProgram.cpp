#include "launcher/SetupProgram.h"

#include <shellapi.h>

#include <vector>

#include "launcher/Messages.h"
#include "launcher/ProgramLookup.h"
#include "platform/FindFileInfo.h"
#include "platform/FolderQueries.h"
#include "platform/PathForms.h"
#include "platform/WinHandle.h"

namespace {

void ShowUnlessAssumeYes(const CSetupLaunch& launch, const wchar_t* text)
{
    if (!launch.assumeYes)
        ShowInstallerError(text);
}

bool IsBlank(wchar_t c)
{
    return c == L' ' || c == L'\t';
}

// Neither the shell nor a process start takes a path of MAX_PATH characters or more unless the
// system runs long-path aware programs; the short form of such a path still works there.
CWideString StartablePath(const CWideString& path)
{
    CWideString shortPath;
    if (path.Len() >= MAX_PATH && GetShortFormPath(path, shortPath) && shortPath.Len() < path.Len())
        return shortPath;
    return path;
}

// The leading quoted text (quotes included, to the end when the closing one is missing), or
// everything up to the first space or tab.
uint32_t ProgramPartLength(const CWideString& runProgram)
{
    if (!runProgram.IsEmpty() && runProgram[0] == L'"') {
        const int closing = runProgram.Find(L"\"", 1);
        return closing < 0 ? runProgram.Len() : static_cast<uint32_t>(closing) + 1;
    }
    uint32_t end = 0;
    while (end < runProgram.Len() && !IsBlank(runProgram[end]))
        end++;
    return end;
}

void ReplacePlaceholders(CWideString& text, const CWideString& tempFolder)
{
    text.Replace(L"%%T\\", (tempFolder + L'\\').Ptr());
    text.Replace(L"%%T", tempFolder);
}

bool HoldsBlank(const CWideString& text)
{
    for (uint32_t i = 0; i < text.Len(); i++) {
        if (IsBlank(text[i]))
            return true;
    }
    return false;
}

// Quotes a word so that a command line's parser gives it back as one argument: the closing quote
// stays a closing quote only behind an even number of backslashes.
CWideString QuoteWord(const CWideString& word)
{
    CWideString quoted(L"\"");
    quoted += word;
    for (uint32_t i = word.Len(); i > 0 && word[i - 1] == L'\\'; i--)
        quoted += L'\\';
    quoted += L'"';
    return quoted;
}

// The text after the program part with its placeholders replaced word by word (words end at a
// blank outside quotes). A word that holds no quote of its own and a blank after the replacement
// (the folder's path has a space) is quoted whole, so that it stays one argument.
CWideString ReplaceInArguments(const CWideString& rest, const CWideString& tempFolder)
{
    CWideString replaced;
    uint32_t position = 0;
    while (position < rest.Len()) {
        if (IsBlank(rest[position])) {
            replaced += rest[position++];
            continue;
        }
        uint32_t end = position;
        bool inQuotes = false;
        bool hasQuote = false;
        while (end < rest.Len() && (inQuotes || !IsBlank(rest[end]))) {
            if (rest[end] == L'"') {
                inQuotes = !inQuotes;
                hasQuote = true;
            }
            end++;
        }
        CWideString word(rest.Ptr() + position, end - position);
        ReplacePlaceholders(word, tempFolder);
        // Without quotes of its own the word held no blank before, so any blank came with the
        // folder.
        replaced += !hasQuote && HoldsBlank(word) ? QuoteWord(word) : word;
        position = end;
    }
    return replaced;
}

// What the shell is given for the execute file: an absolute path or a URL as written; a name
// with a folder part against the temporary folder; a bare name from the temporary folder, else
// the system's folders and PATH (LookUpProgram, as a program when it has no extension), else
// the file App Paths registers for it. Never a file beside the installer.
CWideString ShellFileOf(const CSetupLaunch& launch)
{
    const CWideString& name = launch.executeFile;
    if (IsUrl(name) || GetRootPrefixLength(name) > 1)
        return name;
    bool found = false;
    CWideString file = LookUpProgram(name, launch.tempFolder, EProgramExtension::AsGiven, found);
    if (!found && !HasExtension(name)) {
        // The shell would also have tried the name as a program.
        const CWideString program = LookUpProgram(name, launch.tempFolder,
                                                  EProgramExtension::AppendExe, found);
        if (found)
            file = program;
    }
    CWideString registered;
    if (!found && LookUpAppPath(name, registered))
        return registered;
    return StartablePath(file);
}

int OpenThroughShell(const CSetupLaunch& launch)
{
    const CWideString file = ShellFileOf(launch);

    static_assert(sizeof(SHELLEXECUTEINFOW) == 112, "the shell takes the 112-byte record");
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = ShellExecuteMask(launch.assumeYes);
    info.nShow = SW_SHOWNORMAL;
    // A URL goes to its handler with the default verb, whatever its last letters are.
    info.lpVerb = !IsUrl(launch.executeFile) && NeedsElevation(launch.executeFile) ? L"runas"
                                                                                   : nullptr;
    info.lpFile = file;
    const CWideString parameters = JoinParameters(launch.executeParameters, launch.arguments);
    info.lpParameters = parameters.IsEmpty() ? nullptr : parameters.Ptr();

    // FALSE also covers an elevation prompt the user declined: no message then.
    if (!::ShellExecuteExW(&info))
        return 1;
    CWinHandle process(info.hProcess);
    if (reinterpret_cast<INT_PTR>(info.hInstApp) <= 32) {
        ShowUnlessAssumeYes(launch, L"Vellicor Installer could not be started");
        return 1;
    }
    // The shell handed the file to a program that was already running: nothing to wait for.
    if (!process)
        return 0;
    return WaitForSetupProgram(process.Get());
}

int StartCommandLine(const CSetupLaunch& launch)
{
    CWideString runProgram = launch.runProgram;
    if (runProgram.IsEmpty()) {
        runProgram = L"setup.exe";
        if (!FileExists(launch.tempFolder + L"\\setup.exe")) {
            ShowUnlessAssumeYes(launch, L"Can not find setup.exe");
            return 1;
        }
    }
    CWideString programForMessage;
    const CWideString commandLine = BuildRunCommandLine(launch.directoryPrefix, runProgram,
                                                        launch.tempFolder, launch.arguments,
                                                        programForMessage);
    const CWideString program = StartablePath(
        FindCommandLineProgram(commandLine, launch.tempFolder));

    static_assert(sizeof(STARTUPINFOW) == 104, "the process start takes the 104-byte record");
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    // CreateProcessW may write into the command line, so it gets a copy of its own.
    std::vector<wchar_t> writable(commandLine.Ptr(), commandLine.Ptr() + commandLine.Len() + 1);
    // The program is named apart from the command line, so Windows searches for nothing; the
    // program still sees the command line as configured.
    const BOOL ok = ::CreateProcessW(program, writable.data(), nullptr, nullptr,
                                     /*bInheritHandles=*/FALSE, /*dwCreationFlags=*/0, nullptr,
                                     nullptr, &startup, &started);
    if (!ok) {
        const DWORD error = ::GetLastError();
        if (!launch.assumeYes) {
            CWideString text = DescribeSystemError(error);
            const int placeholder = text.Find(L"%1");
            if (placeholder >= 0) {
                text.Delete(static_cast<uint32_t>(placeholder), 2);
                text.Insert(static_cast<uint32_t>(placeholder), programForMessage);
            }
            ShowInstallerError(text);
        }
        return 1;
    }
    CWinHandle thread(started.hThread);
    thread.Reset();
    CWinHandle process(started.hProcess);
    return WaitForSetupProgram(process.Get());
}

}  // namespace

bool NeedsElevation(const CWideString& executeFile)
{
    const int dot = executeFile.ReverseFind(L'.');
    if (dot <= 0)
        return false;
    return EqualsNoCase(executeFile.Ptr() + dot, L".exe");
}

CWideString JoinParameters(const CWideString& parameters, const CWideString& arguments)
{
    CWideString joined = parameters;
    if (!arguments.IsEmpty()) {
        joined.AppendSpaceIfNotEmpty();
        joined += arguments;
    }
    return joined;
}

ULONG ShellExecuteMask(bool assumeYes)
{
    return SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | (assumeYes ? SEE_MASK_FLAG_NO_UI : 0);
}

CWideString BuildRunCommandLine(const CWideString& prefix, const CWideString& runProgram,
                                const CWideString& tempFolder, const CWideString& arguments,
                                CWideString& programForMessage)
{
    programForMessage = runProgram;
    programForMessage.Replace(L"%%T\\", (tempFolder + L'\\').Ptr());

    const uint32_t partLength = ProgramPartLength(runProgram);
    CWideString programPart(runProgram.Ptr(), partLength);
    const CWideString rest = ReplaceInArguments(
        CWideString(runProgram.Ptr() + partLength, runProgram.Len() - partLength), tempFolder);
    ReplacePlaceholders(programPart, tempFolder);

    const bool quoted = !programPart.IsEmpty() && programPart[0] == L'"';
    // Before the replacement the part held no blank, so any blank now came with the folder.
    if (!quoted && HoldsBlank(programPart))
        programPart = QuoteWord(programPart);
    const wchar_t* const bare = programPart.Ptr() + (programPart[0] == L'"' ? 1 : 0);

    CWideString commandLine;
    if (GetRootPrefixLength(bare) <= 1)
        commandLine = prefix;
    commandLine += programPart;
    commandLine += rest;
    if (!arguments.IsEmpty()) {
        commandLine.AppendSpace();
        commandLine += arguments;
    }
    return commandLine;
}

CWideString FindCommandLineProgram(const CWideString& commandLine, const CWideString& tempFolder)
{
    bool found = false;
    if (!commandLine.IsEmpty() && commandLine[0] == L'"') {
        const int closing = commandLine.Find(L"\"", 1);
        const uint32_t end = closing < 0 ? commandLine.Len() : static_cast<uint32_t>(closing);
        return LookUpProgram(CWideString(commandLine.Ptr() + 1, end - 1), tempFolder,
                             EProgramExtension::AppendExe, found);
    }
    // Windows tries "a", then "a b", and so on, for an unquoted "a b c".
    CWideString first;
    bool haveFirst = false;
    for (uint32_t end = 0; end <= commandLine.Len(); end++) {
        if (end < commandLine.Len() && !IsBlank(commandLine[end]))
            continue;
        if (end == 0 || IsBlank(commandLine[end - 1]))
            continue;
        const CWideString program = LookUpProgram(CWideString(commandLine.Ptr(), end), tempFolder,
                                                  EProgramExtension::AppendExe, found);
        if (found)
            return program;
        if (!haveFirst) {
            first = program;
            haveFirst = true;
        }
    }
    if (!haveFirst)
        first = LookUpProgram(commandLine, tempFolder, EProgramExtension::AppendExe, found);
    return first;
}

BOOL CALLBACK FindWindowOfProcess(HWND window, LPARAM lParam)
{
    CWindowSearch* search = reinterpret_cast<CWindowSearch*>(lParam);
    DWORD processId = 0;
    ::GetWindowThreadProcessId(window, &processId);
    if (processId != search->processId)
        return TRUE;
    search->window = window;
    return FALSE;
}

int WaitForSetupProgram(HANDLE process)
{
    if (process == nullptr)
        return 0;
    CWindowSearch search;
    for (;;) {
        search.processId = ::GetProcessId(process);
        search.window = nullptr;
        ::AllowSetForegroundWindow(search.processId);
        ::EnumWindows(FindWindowOfProcess, reinterpret_cast<LPARAM>(&search));
        if (search.window != nullptr)
            break;
        // A program that ends without ever showing a window would otherwise be searched for
        // forever.
        if (::WaitForSingleObject(process, 100) != WAIT_TIMEOUT)
            break;
    }
    if (search.window != nullptr) {
        ::SetForegroundWindow(search.window);
        ::SetActiveWindow(search.window);
    }
    ::WaitForSingleObject(process, INFINITE);
    DWORD exitCode = 0;
    if (!::GetExitCodeProcess(process, &exitCode))
        return 1;
    // Codes such as 0xC0000005 come back as the same 32 bits.
    return static_cast<int>(exitCode);
}

int RunSetupProgram(const CSetupLaunch& launch)
{
    if (!launch.executeFile.IsEmpty())
        return OpenThroughShell(launch);
    return StartCommandLine(launch);
}
