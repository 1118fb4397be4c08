/*
 * Runs the installer; any escaping exception becomes exit code 1.
 */
#include <windows.h>

#include "launcher/Launcher.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    try {
        return RunInstaller(instance);
    } catch (...) {
        return 1;
    }
}
