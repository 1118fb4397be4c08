// What the extraction asks the archive opening for.
#pragma once

#include <windows.h>

#include <vector>

#include "archive/ArchiveInterfaces.h"
#include "archive/FormatRegistry.h"
#include "base/ComPtr.h"
#include "platform/FileHandle.h"
#include "platform/WideString.h"

// The files of the archive path, opened by the caller for the whole run: the opening reads
// through them and opens nothing by name. Both borrowed; they must stay open while the opened
// archive is.
struct CArchiveFiles {
    const CFileHandle* program = nullptr;  // the file at the archive path; null: the opening
                                           // opens the path itself (and its ".dat" sibling)
    const CFileHandle* dat = nullptr;      // its ".dat" sibling, when it had one; used only
                                           // with `program`
};

// Filled by the driver (registry and archive path; the rest keeps its defaults) and completed by
// OpenArchiveFile. Used on one thread.
struct COpenRequest {
    // How far a handler may search for its signature when no limit is given: 8 MiB.
    static constexpr UINT64 kDefaultSearchLimit = 0x800000;

    CFormatRegistry* registry = nullptr;  // borrowed: the formats that may be tried
    CWideString archivePath;              // the file to open, as the driver passes it
    CArchiveFiles files;                  // the archive path's files when the caller opened them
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
