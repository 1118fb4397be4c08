// What the later stages of a run need from its start.
#pragma once

#include "archive/OpenRequest.h"
#include "launcher/LauncherSettings.h"
#include "platform/WideString.h"

// Filled by RunInstaller from the command line and the configuration block; read-only after.
struct CLaunchContext {
    CWideString modulePath;  // the program's own file; empty when it could not be had
    CWideString arguments;   // passed on to the setup program
    bool assumeYes = false;
    CLauncherSettings settings;
    CArchiveFiles archiveFiles;  // the program's own files, held open by RunInstaller
};
