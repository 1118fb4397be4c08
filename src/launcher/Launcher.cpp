#include "launcher/Launcher.h"

#include <vector>

#include "launcher/BeginPrompt.h"
#include "launcher/CommandLine.h"
#include "launcher/ConfigBlock.h"
#include "launcher/Installation.h"
#include "launcher/LaunchContext.h"
#include "launcher/LibraryHardening.h"
#include "launcher/Messages.h"
#include "launcher/ProgramFiles.h"
#include "output/CryptoLibrary.h"
#include "output/DigestManifest.h"
#include "platform/FolderQueries.h"
#include "platform/MappedImage.h"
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

    // Everything the run reads of its own comes from the image that was started: the
    // configuration from memory, the archive and the digests after it through handles opened now
    // and held to the end, from a file that has just been checked against that image.
    CMappedImage image;
    if (!image.Attach(instance)) {
        ShowErrorUnlessAssumeYes(context, L"Can't load config info");
        return 1;
    }
    CProgramFiles programFiles;
    CWideString problem;
    if (!programFiles.Open(context.modulePath, image, problem)) {
        ShowErrorUnlessAssumeYes(context, problem);
        return 1;
    }

    CByteString configText;
    if (!LoadConfigBlock(image, g_configStartMarker, g_configEndMarker, configText)) {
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
    // Windows keeps both files in place while they are open; only another road can have
    // changed them, and then this run must not go on as if nothing had happened.
    if (!programFiles.StillInPlace(problem)) {
        ShowErrorUnlessAssumeYes(context, problem);
        return 1;
    }
    context.archiveFiles = programFiles.ArchiveFiles();
    UseProgramFileForDigests(&programFiles.Program());
    const int exitCode = RunInstallation(context);
    UseProgramFileForDigests(nullptr);
    return exitCode;
}
