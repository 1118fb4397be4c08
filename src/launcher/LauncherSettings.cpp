/*
 * Fills the run's settings from the parsed configuration entries, with one named look-up per key.
 */
#include "launcher/LauncherSettings.h"

void ReadLauncherSettings(const std::vector<CConfigEntry>& entries, CLauncherSettings& settings)
{
    settings.title = ConfigValueOf(entries, "Title");
    settings.beginPrompt = ConfigValueOf(entries, "BeginPrompt");
    // Any value but "no" (case ignored), an absent key included, keeps the progress window.
    settings.showProgress = !EqualsAsciiNoCase(ConfigValueOf(entries, "Progress"), "no");
    // Checked first so that an absent key keeps the default prefix instead of an empty one.
    if (FindConfigEntry(entries, "Directory") >= 0)
        settings.directoryPrefix = ConfigValueOf(entries, "Directory");
    settings.runProgram = ConfigValueOf(entries, "RunProgram");
    settings.executeFile = ConfigValueOf(entries, "ExecuteFile");
    settings.executeParameters = ConfigValueOf(entries, "ExecuteParameters");
}
