// What the file system reports about one entry: a file, a folder or a named data stream.
#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/WideString.h"

// The answer of FindFileInfo and CFileEnumerator. A value type; all fields zero and the name
// empty after Clear.
struct CEntryInfo {
    uint64_t size = 0;  // file size; the stream's size when isAltStream
    FILETIME creationTime{};
    FILETIME accessTime{};
    FILETIME writeTime{};
    uint32_t attributes = 0;   // Windows file attributes
    bool isAltStream = false;  // the answer describes a named data stream of a file
    CWideString name;          // the final component as the file system stores it

    bool IsFolder() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
    bool IsReparsePoint() const { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

    // Back to the empty answer.
    void Clear();
    // Takes size, times, attributes and name from a search record; isAltStream becomes false.
    void SetFrom(const WIN32_FIND_DATAW& data);
    // Takes size, times and attributes from an open file's information; the name stays as it is
    // and isAltStream becomes false.
    void SetFrom(const BY_HANDLE_FILE_INFORMATION& data);
};
