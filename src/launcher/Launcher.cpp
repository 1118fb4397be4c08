#include "launcher/Launcher.h"

#include <vector>

#include "launcher/CommandLine.h"
#include "launcher/ConfigBlock.h"
#include "launcher/LibraryHardening.h"
#include "launcher/Messages.h"
#include "output/CryptoLibrary.h"
#include "platform/ProgramInstance.h"

namespace {

CWideString GetModulePath()
{
    wchar_t buffer[261];
    const DWORD length = ::GetModuleFileNameW(g_programInstance, buffer, 261);
    if (length == 0 || length > 260)
        return CWideString();
    return CWideString(buffer, length);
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
    context.modulePath = GetModulePath();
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
        if (!context.settings.beginPrompt.IsEmpty() && !context.assumeYes &&
            ::MessageBoxW(nullptr, context.settings.beginPrompt, context.settings.title,
                          MB_YESNO | MB_ICONQUESTION) != IDYES)
            return 0;
    }
    return RunInstallation(context);
}
