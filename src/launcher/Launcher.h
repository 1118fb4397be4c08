// One run of the installer, from the double click to the clean-up.
#pragma once

#include <windows.h>

#include "launcher/LauncherSettings.h"
#include "platform/WideString.h"

// What the later stages of a run need from its start.
struct CLaunchContext {
    CWideString modulePath;  // the program's own file; empty when it could not be had
    CWideString arguments;   // passed on to the setup program
    bool assumeYes = false;
    CLauncherSettings settings;
};

// The whole run; returns the exit code: 0 when the setup program was started or the question
// was declined, 1 otherwise. Must be called on the main thread with the program's instance.
int RunInstaller(HINSTANCE instance);

// Steps after the question: temporary folder, extraction, setup program, clean-up. Returns the
// exit code.
int RunInstallation(const CLaunchContext& context);
