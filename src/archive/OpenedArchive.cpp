/*
 * The error-flags test and the reset that the archive opening relies on.
 */
#include "archive/OpenedArchive.h"

#include "archive/PropertyIds.h"

bool CArchiveErrorInfo::RecognisedArchive() const
{
    // Flags that were never given count as not recognised, so a handler that gives no flags still
    // lets the ".dat" sibling be tried.
    return flagsDefined && (flags & kErrorFlagIsNotArchive) == 0;
}

void COpenedArchive::Close()
{
    if (handler)
        handler->Close();
    handler.Release();
    formatIndex = -1;
    path.Empty();
    fileSize = 0;
    errorInfo = CArchiveErrorInfo();
    failedOpenInfo = CArchiveErrorInfo();
    openedHere = false;
}
