// The part of a run after the question: temporary folder, extraction, setup program, clean-up.
#pragma once

#include "launcher/LaunchContext.h"

// Makes the temporary folder, extracts the archive into it (behind the progress window when the
// settings ask for it), starts the setup program and waits for it, then removes the folder.
// Returns the exit code as RunInstaller does. Main thread only.
int RunInstallation(const CLaunchContext& context);
