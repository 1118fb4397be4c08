// Starting the setup program the archive delivered, and waiting for it.
#pragma once

#include <windows.h>

#include "platform/WideString.h"

// What the launch needs from the run. The temporary folder is the current directory.
struct CSetupLaunch {
    CWideString executeFile;        // opened through the shell when not empty
    CWideString executeParameters;  // for executeFile only
    CWideString runProgram;         // command line used when executeFile is empty
    CWideString directoryPrefix;    // put in front of a relative runProgram
    CWideString arguments;          // the launcher's own, passed on
    CWideString tempFolder;         // without a trailing separator
    bool assumeYes = false;         // no message boxes, and none of the shell's either
};

// Starts the setup program, brings its first window to the front and waits until it ends. The
// program is always named to Windows by its full path (LookUpProgram, and for the execute file
// App Paths after that: LookUpAppPath), so neither the installer's own folder nor the current
// folder can supply it; an execute file that is an absolute path or a URL goes to the shell as
// written (a URL with the default verb). Returns the run's exit code: the
// setup program's own exit code when a process was started and waited for; 0 when the shell
// handed the file to a program that gave no process to wait for; 1 when nothing could be
// started (with a message unless assumeYes) or the exit code could not be read.
int RunSetupProgram(const CSetupLaunch& launch);

// True when the text from the last '.' (not at position 0) to the end is ".exe" in any case:
// such files are opened with the verb "runas".
bool NeedsElevation(const CWideString& executeFile);

// The execute parameters and the arguments joined by one space; either may be empty.
CWideString JoinParameters(const CWideString& parameters, const CWideString& arguments);

// The mask of the shell call: keep the process handle, finish before returning, and with
// assumeYes show none of the shell's own error boxes (nobody is there to close them).
ULONG ShellExecuteMask(bool assumeYes);

// The command line for runProgram. Its program part (a leading quoted text, else everything up
// to the first space or tab) and each word of the rest get "%%T\" replaced by the folder and one
// backslash, then any other "%%T" by the bare folder. A program part that then holds a space or
// tab and was not quoted is quoted, so that Windows cannot start a shorter path first; so is a
// word of the rest that holds no quote of its own (its trailing backslashes doubled, so that
// the program reads it back as one argument ending in them). The
// prefix goes in front unless the program part is then absolute (a drive, network or extended
// path); the arguments follow after a space. `programForMessage` receives the whole run program
// after the first replacement only (for "%1").
CWideString BuildRunCommandLine(const CWideString& prefix, const CWideString& runProgram,
                                const CWideString& tempFolder, const CWideString& arguments,
                                CWideString& programForMessage);

// The program file `commandLine` starts, read as CreateProcessW reads a command line without an
// application name (a leading quoted text; otherwise the shortest beginning up to a space or tab
// that names an existing program, else the first word), each candidate looked up with
// LookUpProgram (".exe" appended when it has no extension).
CWideString FindCommandLineProgram(const CWideString& commandLine, const CWideString& tempFolder);

// The EnumWindows record: the process looked for, and its first window once found.
struct CWindowSearch {
    DWORD processId = 0;
    HWND window = nullptr;
};

// EnumWindows callback; lParam is a CWindowSearch*. Stops at the first window of the process.
BOOL CALLBACK FindWindowOfProcess(HWND window, LPARAM lParam);

// Brings the process's first top-level window to the front once it has one, then waits for
// the process to end (the search ends when the process ends without ever showing a window).
// Returns the process's exit code as the run's exit code; 1 when it cannot be read; 0 at once
// for a null handle.
int WaitForSetupProgram(HANDLE process);
