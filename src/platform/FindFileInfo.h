// Looking up what exists at a path.
#pragma once

#include "platform/EntryInfo.h"
#include "platform/FileHandle.h"
#include "platform/WideString.h"

// Fills `info` with what exists at `path`: a file or folder (from FindFirstFileW), a drive root
// (a folder named after the drive, "C:"), a single separator (the current drive's root, no
// name), a UNC share root (a folder named after the share, also when the share cannot be
// listed), or a named data stream "file:name" (isAltStream set, the stream's size, the name
// "file:name"). False when nothing is there, with the reason in the last error:
// ERROR_FILE_NOT_FOUND for a missing stream, ERROR_CALL_NOT_IMPLEMENTED when the system has no
// stream enumeration. Long paths reach Windows in the extended form (LongPath.h).
bool FindFileInfo(const CWideString& path, CEntryInfo& info);

// Fills `info` with the size, times and attributes of the file open in `file`, without looking
// at any path (the name is left as it was). False with the last error when Windows gives none.
bool FindOpenFileInfo(const CFileHandle& file, CEntryInfo& info);

// FindFileInfo succeeds and the answer is not a folder.
bool FileExists(const CWideString& path);

// FindFileInfo succeeds.
bool FileOrFolderExists(const CWideString& path);
