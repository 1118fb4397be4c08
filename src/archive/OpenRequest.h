// What the extraction asks the archive opening for.
#pragma once

#include <windows.h>

#include <vector>

#include "archive/ArchiveInterfaces.h"
#include "archive/FormatRegistry.h"
#include "base/ComPtr.h"
#include "platform/WideString.h"

// Filled by the driver (registry and archive path; the rest keeps its defaults) and completed by
// OpenArchiveFile. Used on one thread.
struct COpenRequest {
    // How far a handler may search for its signature when no limit is given: 8 MiB.
    static constexpr UINT64 kDefaultSearchLimit = 0x800000;

    CFormatRegistry* registry = nullptr;  // borrowed: the formats that may be tried
    CWideString archivePath;              // the file to open, as the driver passes it
    int formatIndex = -1;                 // -1: try every format; else only that one
    std::vector<int> excludedFormats;     // sorted; never tried
    CComPtr<IRandomReader> stream;        // the open file; empty until the opening opens it
    CComPtr<IArchiveOpenSink> openSink;   // the relay of the current opening
    UINT64 searchLimit = 0;               // used only when searchLimitGiven
    bool searchLimitGiven = false;        // false: kDefaultSearchLimit applies

    UINT64 EffectiveSearchLimit() const
    {
        return searchLimitGiven ? searchLimit : kDefaultSearchLimit;
    }
};
