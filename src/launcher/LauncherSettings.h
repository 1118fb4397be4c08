// The settings a run takes from the configuration block.
#pragma once

#include <vector>

#include "launcher/ConfigBlock.h"
#include "platform/WideString.h"

struct CLauncherSettings {
    CWideString title;                               // caption of the "BeginPrompt" question
    CWideString beginPrompt;                         // empty: no question
    bool showProgress = true;                        // false only for "Progress"="no"
    CWideString directoryPrefix = L".\\";            // put in front of "RunProgram"
    CWideString runProgram;                          // used when executeFile is empty
    CWideString executeFile = L"SetupVellicor.exe";  // opened through the shell
    CWideString executeParameters;
};

// Reads the keys of a non-empty block: an absent key gives an empty value, except "Directory"
// and "Progress", which keep their defaults when absent.
void ReadLauncherSettings(const std::vector<CConfigEntry>& entries, CLauncherSettings& settings);
