#include "launcher/Launcher.h"

#include "launcher/Messages.h"

int RunInstallation(const CLaunchContext& context)
{
    // The temporary folder, the extraction and the setup program plug in here; until the
    // extraction exists a run cannot deliver anything.
    ReportExtractionFailure(E_NOTIMPL, CWideString(), /*dataError=*/false, context.assumeYes);
    return 1;
}
