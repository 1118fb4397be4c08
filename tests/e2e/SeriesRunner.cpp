// Runs a series of installers one after another inside one Wine session, for the end-to-end
// tables that need many runs: starting each run from Python would start Wine again every time.
//
// Usage: SeriesRunner.exe JOBS RESULTS. JOBS is UTF-8 text, one run per line: a name, the
// installer, the folder to use as TMP and TEMP, and the file for VELLICOR_PROBE_LOG, separated by
// tabs (Windows paths). Each run starts without arguments and without "-y", so the installer
// shows its message boxes: every box of the installer's process other than its progress window
// is answered with OK, after Wine's msgbox trace has logged its text. Before and after each run a
// line "vellicor-series: begin NAME" / "vellicor-series: end NAME" goes to standard error, so the
// trace lines of a run can be told apart. RESULTS gets one UTF-8 line per run: the name, a tab
// and the exit code ("timeout" when the run took longer than two minutes and was ended, "start"
// with the error when it could not be started).
#include <windows.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "ProbeText.h"

namespace {

constexpr DWORD kRunTimeoutMs = 120000;

std::wstring FromUtf8(const std::string& text)
{
    if (text.empty())
        return std::wstring();
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0);
    std::wstring result(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &result[0], size);
    return result;
}

void Mark(const std::string& text)
{
    const std::string line = "vellicor-series: " + text + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()),
              &written, nullptr);
}

struct CBoxSearch {
    DWORD processId;
    std::vector<HWND> boxes;
};

// Dialog windows of the process that are not the progress window ("Extracting" at the end of
// its caption).
BOOL CALLBACK CollectBox(HWND window, LPARAM parameter)
{
    CBoxSearch& search = *reinterpret_cast<CBoxSearch*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search.processId || !IsWindowVisible(window))
        return TRUE;
    wchar_t className[32] = {};
    GetClassNameW(window, className, 32);
    wchar_t caption[256] = {};
    GetWindowTextW(window, caption, 256);
    const std::wstring title = caption;
    const std::wstring progress = L"Extracting";
    const bool isProgress = title.size() >= progress.size() &&
                            title.compare(title.size() - progress.size(), progress.size(),
                                          progress) == 0;
    if (std::wstring(className) == L"#32770" && !isProgress)
        search.boxes.push_back(window);
    return TRUE;
}

std::string RunOne(const std::wstring& installer, const std::wstring& tmp,
                   const std::wstring& probeLog)
{
    SetEnvironmentVariableW(L"TMP", tmp.c_str());
    SetEnvironmentVariableW(L"TEMP", tmp.c_str());
    SetEnvironmentVariableW(L"VELLICOR_PROBE_LOG", probeLog.c_str());
    std::wstring commandLine = L"\"" + installer + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    BOOL started = FALSE;
    // Now and then Wine cannot place a new process; that run never began, so it is tried again.
    for (int attempt = 0; attempt < 3 && !started; attempt++) {
        started = CreateProcessW(installer.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0,
                                 nullptr, nullptr, &startup, &process);
        if (!started)
            Sleep(500);
    }
    if (!started)
        return "start " + std::to_string(GetLastError());
    CloseHandle(process.hThread);
    const DWORD begin = GetTickCount();
    std::string outcome;
    for (;;) {
        if (WaitForSingleObject(process.hProcess, 50) == WAIT_OBJECT_0) {
            DWORD code = 0;
            GetExitCodeProcess(process.hProcess, &code);
            outcome = std::to_string(code);
            break;
        }
        if (GetTickCount() - begin > kRunTimeoutMs) {
            TerminateProcess(process.hProcess, 99);
            WaitForSingleObject(process.hProcess, INFINITE);
            outcome = "timeout";
            break;
        }
        CBoxSearch search{process.dwProcessId, {}};
        EnumWindows(CollectBox, reinterpret_cast<LPARAM>(&search));
        for (HWND box : search.boxes)
            PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    }
    CloseHandle(process.hProcess);
    return outcome;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3)
        return 2;
    FILE* jobs = _wfopen(argv[1], L"rb");
    FILE* results = _wfopen(argv[2], L"wb");
    if (jobs == nullptr || results == nullptr)
        return 3;
    std::string text;
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof(buffer), jobs)) != 0)
        text.append(buffer, got);
    std::fclose(jobs);

    std::stringstream lines(text);
    std::string line;
    int status = 0;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        std::vector<std::string> fields;
        std::stringstream split(line);
        std::string field;
        while (std::getline(split, field, '\t'))
            fields.push_back(field);
        if (fields.size() != 4) {
            status = 4;
            break;
        }
        Mark("begin " + fields[0]);
        const std::string outcome = RunOne(FromUtf8(fields[1]), FromUtf8(fields[2]),
                                           FromUtf8(fields[3]));
        Mark("end " + fields[0]);
        const std::string record = fields[0] + "\t" + outcome + "\n";
        std::fwrite(record.data(), 1, record.size(), results);
        std::fflush(results);
    }
    std::fclose(results);
    return status;
}
