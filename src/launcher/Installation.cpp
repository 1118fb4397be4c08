#include "launcher/Installation.h"

#include "archive/FormatRegistry.h"
#include "base/ComPtr.h"
#include "extraction/RunExtraction.h"
#include "launcher/CurrentFolderSwitch.h"
#include "launcher/Messages.h"
#include "launcher/SetupProgram.h"
#include "launcher/TempFolder.h"
#include "output/HeldFiles.h"

namespace {

// How long the clean-up keeps trying, in all, to remove a folder that something still holds.
constexpr uint32_t kCleanupRetryTime = 10000;

// Removes the run's temporary folder when the run leaves it, on every road (an escaping
// exception included), trying again for a while when something still holds a part of it. A
// folder that cannot be removed stays behind without a word.
class CTempFolderCleanup {
public:
    explicit CTempFolderCleanup(CTempFolder& folder) : m_folder(folder) {}
    CTempFolderCleanup(const CTempFolderCleanup&) = delete;
    CTempFolderCleanup& operator=(const CTempFolderCleanup&) = delete;
    ~CTempFolderCleanup()
    {
        // Running out of memory while removing must not end the process on the spot: the
        // folder then stays, as one that is held would.
        try {
            m_folder.RemoveWithRetries(kCleanupRetryTime);
        } catch (...) {
        }
    }

private:
    CTempFolder& m_folder;
};

CSetupLaunch MakeSetupLaunch(const CLaunchContext& context, const CWideString& tempFolder)
{
    CSetupLaunch launch;
    launch.executeFile = context.settings.executeFile;
    launch.executeParameters = context.settings.executeParameters;
    launch.runProgram = context.settings.runProgram;
    launch.directoryPrefix = context.settings.directoryPrefix;
    launch.arguments = context.arguments;
    launch.tempFolder = tempFolder;
    launch.assumeYes = context.assumeYes;
    return launch;
}

// Everything that happens inside the temporary folder. Leaving this function is the first part
// of the clean-up: the current directory goes back, the registry is released, then the checked
// files are closed (locals end in reverse order), so the folder can go.
int RunInTempFolder(const CLaunchContext& context, const CWideString& tempFolder)
{
    // Every checked file stays open, read-only and sharing reading only, until the setup program
    // has ended: nothing can replace it between its check and its use.
    CHeldFiles heldFiles;
    CComPtr<CFormatRegistry> registry(new CFormatRegistry);
    registry->LoadFormats();

    bool dataError = false;
    CWideString message;
    const HRESULT result = RunExtraction(registry, context.modulePath, tempFolder,
                                         context.settings.showProgress, &heldFiles, dataError,
                                         message, context.archiveFiles);
    if (result != S_OK || dataError) {
        ReportExtractionFailure(result, message, dataError, context.assumeYes);
        return 1;
    }

    CCurrentFolderSwitch folderSwitch;
    if (!folderSwitch.Enter(tempFolder))
        return 1;

    return RunSetupProgram(MakeSetupLaunch(context, tempFolder));
}

}  // namespace

int RunInstallation(const CLaunchContext& context)
{
    CTempFolder tempFolder;
    if (!tempFolder.Create(L"7zS")) {
        if (!context.assumeYes)
            ShowInstallerError(L"Can not create temp folder archive");
        return 1;
    }
    const CTempFolderCleanup cleanup(tempFolder);
    return RunInTempFolder(context, tempFolder.Path());
}
