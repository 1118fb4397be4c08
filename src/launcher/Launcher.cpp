#include "launcher/Launcher.h"

#include <vector>

#include "launcher/BeginPrompt.h"
#include "launcher/CommandLine.h"
#include "launcher/ConfigBlock.h"
#include "launcher/Installation.h"
#include "launcher/LaunchContext.h"
#include "launcher/LibraryHardening.h"
#include "launcher/Messages.h"
#include "output/CryptoLibrary.h"
#include "platform/FolderQueries.h"
#include "platform/ProgramInstance.h"

namespace {

// The program's own file, of any length (an installer kept deep in a download folder); empty
// when Windows tells none.
CWideString GetProgramPath()
{
    CWideString path;
    if (!GetModulePath(g_programInstance, path))
        path.Empty();
    return path;
}

void ShowErrorUnlessAssumeYes(const CLaunchContext& context, const wchar_t* text)
{
    if (!context.assumeYes)
        ShowInstallerError(text);
}

}  // namespace

int RunInstaller(HINSTANCE instance)
{
    g_programInstance = instance;
    HardenLibraryLoading();
    InitializeCryptoLibrary();

    CLaunchContext context;
    const CLauncherCommandLine commandLine = ParseLauncherCommandLine(::GetCommandLineW());
    context.modulePath = GetProgramPath();
    context.arguments = commandLine.arguments;
    context.assumeYes = commandLine.assumeYes;

    CByteString configText;
    if (!LoadConfigBlock(context.modulePath, g_configStartMarker, g_configEndMarker, configText)) {
        ShowErrorUnlessAssumeYes(context, L"Can't load config info");
        return 1;
    }
    if (!configText.IsEmpty()) {
        std::vector<CConfigEntry> entries;
        if (!ParseConfigText(configText, entries)) {
            ShowErrorUnlessAssumeYes(context, L"Config failed");
            return 1;
        }
        ReadLauncherSettings(entries, context.settings);
        if (!context.settings.beginPrompt.IsEmpty() && !context.assumeYes) {
            const EPromptOutcome outcome = AskBeginPrompt(context.settings.beginPrompt,
                                                          context.settings.title);
            if (outcome == EPromptOutcome::Declined)
                return 0;
            // Nobody said yes: a deployment must not read this as a declined install.
            if (outcome == EPromptOutcome::NotShown)
                return 1;
        }
    }
    return RunInstallation(context);
}
