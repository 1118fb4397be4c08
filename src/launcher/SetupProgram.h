// Starting the setup program the archive delivered, and waiting for it.
#pragma once

#include <windows.h>

#include "platform/WideString.h"

// What the launch needs from the run. The temporary folder is the current directory.
struct CSetupLaunch {
    CWideString executeFile;        // opened through the shell when not empty
    CWideString executeParameters;  // for executeFile only
    CWideString runProgram;         // command line used when executeFile is empty
    CWideString directoryPrefix;    // put in front of runProgram
    CWideString arguments;          // the launcher's own, passed on
    CWideString tempFolder;         // without a trailing separator
    bool assumeYes = false;         // no message boxes
};

// Starts the setup program, brings its first window to the front and waits until it ends.
// Returns the run's exit code: 0 when the program was started (or the shell gave no process to
// wait for), 1 when it could not be started (with a message unless assumeYes).
int RunSetupProgram(const CSetupLaunch& launch);

// True when the text from the last '.' (not at position 0) to the end is ".exe" in any case:
// such files are opened with the verb "runas".
bool NeedsElevation(const CWideString& executeFile);

// The execute parameters and the arguments joined by one space; either may be empty.
CWideString JoinParameters(const CWideString& parameters, const CWideString& arguments);

// The command line for runProgram: "%%T\" becomes the folder and one backslash, then any other
// "%%T" the bare folder, the arguments follow after a space, and the prefix goes in front.
// `programForMessage` receives the program after the first replacement only (for "%1").
CWideString BuildRunCommandLine(const CWideString& prefix, const CWideString& runProgram,
                                const CWideString& tempFolder, const CWideString& arguments,
                                CWideString& programForMessage);

// The EnumWindows record: the process looked for, and its first window once found.
struct CWindowSearch {
    DWORD processId = 0;
    HWND window = nullptr;
};

// EnumWindows callback; lParam is a CWindowSearch*. Stops at the first window of the process.
BOOL CALLBACK FindWindowOfProcess(HWND window, LPARAM lParam);

// Brings the process's first top-level window to the front once it has one, then waits for
// the process to end. Ends the search when the process ends without ever showing a window.
void WaitForSetupProgram(HANDLE process);
