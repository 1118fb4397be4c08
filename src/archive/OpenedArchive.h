// The archive one extraction run has opened.
#pragma once

#include <windows.h>

#include "archive/ArchiveInterfaces.h"
#include "base/ComPtr.h"
#include "platform/WideString.h"

// What a handler reported about its attempt through its error flags property.
struct CArchiveErrorInfo {
    bool flagsDefined = false;  // the handler gave the property
    UINT32 flags = 0;           // kErrorFlag* bits of archive/PropertyIds.h; 0 when not defined

    // The handler knew the file as its format (flags given, "not an archive" bit clear).
    bool RecognisedArchive() const;
};

// Owned by the extraction job. Holds exactly one handler after a successful OpenArchiveFile and
// none after a failed one; the handler keeps the archive file open until Close or destruction.
struct COpenedArchive {
    CComPtr<IArchiveHandler> handler;  // the handler that accepted the file
    int formatIndex = -1;              // the registry index of its format
    CWideString path;                  // the file actually opened: the archive or its ".dat"
    UINT64 fileSize = 0;               // length of that file
    CArchiveErrorInfo errorInfo;       // what the last handler tried reported
    CArchiveErrorInfo failedOpenInfo;  // kept from a failed attempt of the only front candidate
    bool openedHere = false;           // the opening works on a stream it opened itself

    // Back to the empty state; a held handler is closed and released.
    void Close();
};
