// One run of the installer, from the double click to the clean-up.
#pragma once

#include <windows.h>

// The whole run; returns the exit code: the setup program's own exit code when it was started
// and waited for, 0 when the shell gave no process to wait for or the question was declined, 1
// for every failure of the launcher (a question box that could not be shown included). Must be
// called on the main thread with the program's instance.
int RunInstaller(HINSTANCE instance);
