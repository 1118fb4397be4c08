#include "launcher/Launcher.h"

#include <cstring>

#include "archive/FormatRegistry.h"
#include "decoding/ComPtr.h"
#include "extraction/RunExtraction.h"
#include "launcher/Messages.h"
#include "launcher/SetupProgram.h"
#include "launcher/TempFolder.h"
#include "output/HeldFiles.h"
#include "platform/FolderQueries.h"

namespace {

// Removes the run's temporary folder when the run leaves it, on every road (an escaping
// exception included). A folder that cannot be removed stays behind without a word.
class CTempFolderCleanup {
public:
    explicit CTempFolderCleanup(CTempFolder& folder) : m_folder(folder) {}
    CTempFolderCleanup(const CTempFolderCleanup&) = delete;
    CTempFolderCleanup& operator=(const CTempFolderCleanup&) = delete;
    ~CTempFolderCleanup() { m_folder.Remove(); }

private:
    CTempFolder& m_folder;
};

// Makes a folder the current directory for the setup program and, once entered, puts the
// saved directory back when it goes, unless the current one still reads the same.
class CCurrentFolderSwitch {
public:
    CCurrentFolderSwitch() = default;
    CCurrentFolderSwitch(const CCurrentFolderSwitch&) = delete;
    CCurrentFolderSwitch& operator=(const CCurrentFolderSwitch&) = delete;
    ~CCurrentFolderSwitch()
    {
        if (!m_entered)
            return;
        CWideString current;
        if (GetCurrentFolder(current) && !SameText(current, m_saved))
            SetCurrentFolder(m_saved);
    }

    // Saves the current directory (left empty when it cannot be read) and makes `folder`
    // current; false when that fails.
    bool Enter(const CWideString& folder)
    {
        m_entered = true;
        if (!GetCurrentFolder(m_saved))
            m_saved.Empty();
        return SetCurrentFolder(folder);
    }

private:
    static bool SameText(const CWideString& a, const CWideString& b)
    {
        return a.Len() == b.Len() && std::memcmp(a.Ptr(), b.Ptr(), a.Len() * sizeof(wchar_t)) == 0;
    }

    bool m_entered = false;  // Enter was called: the clean-up looks at the directory
    CWideString m_saved;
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
    const HRESULT result =
        RunExtraction(registry, context.modulePath, tempFolder, context.settings.showProgress,
                      &heldFiles, dataError, message);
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
