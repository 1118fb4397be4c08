// The property numbers that archive handlers and their callers exchange, and the bits of the
// error flags a handler reports.
#pragma once

#include <windows.h>
#include <propidl.h>

// Numbers asked with GetItemProperty (item) or GetHandlerProperty (handler). The numbering is
// the conventional one of the 7z family, so that values read from other tools line up.
enum EPropertyId : PROPID {
    kpidNoProperty = 0,
    kpidMainSubfile = 1,    // handler, VT_UI4: index of an item that is itself an archive to open
    kpidPath = 3,           // item, VT_BSTR: path inside the archive, '\' separated
    kpidIsDir = 6,          // item, VT_BOOL
    kpidSize = 7,           // item, VT_UI8: unpacked size
    kpidPackSize = 8,       // item, VT_UI8
    kpidAttrib = 9,         // item, VT_UI4: Windows file attributes
    kpidCTime = 10,         // item, VT_FILETIME: creation time
    kpidATime = 11,         // item, VT_FILETIME: last access time
    kpidMTime = 12,         // item, VT_FILETIME: last write time
    kpidCRC = 19,           // item, VT_UI4: CRC-32 of the item's data
    kpidIsAnti = 21,        // item, VT_BOOL: the item stands for the removal of a file or folder
    kpidPosition = 29,      // item, VT_UI8: start position
    kpidErrorFlags = 71,    // handler, VT_UI4: bits below
    kpidWarningFlags = 72,  // handler, VT_UI4: kErrorFlagUnsupportedFeature when set
};

// Bits of kpidErrorFlags (and of kpidWarningFlags for the unsupported-feature bit).
constexpr UINT32 kErrorFlagIsNotArchive = 0x1;    // signature or start header not acceptable
constexpr UINT32 kErrorFlagHeadersError = 0x2;    // recognised, but the headers are damaged
constexpr UINT32 kErrorFlagUnexpectedEnd = 0x20;  // the headers lie beyond the end of the file
constexpr UINT32 kErrorFlagUnsupportedFeature = 0x100;  // a feature the reader does not support
