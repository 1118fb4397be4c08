// Single-entry operations of the file system. Each takes a plain path of any length (long ones
// reach Windows in the extended form, see LongPath.h) and leaves the reason for a failure in the
// Windows last error.
#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/WideString.h"

// GetFileAttributesW: INVALID_FILE_ATTRIBUTES when nothing is there.
uint32_t GetPathAttributes(const CWideString& path);

// SetFileAttributesW.
bool SetPathAttributes(const CWideString& path, uint32_t attributes);

// CreateDirectoryW with no security attributes: one level only, the parent must exist.
bool CreateFolder(const CWideString& path);
// As above with the given security attributes (null: what the parent hands down).
bool CreateFolder(const CWideString& path, SECURITY_ATTRIBUTES* security);

// RemoveDirectoryW: the folder must be empty.
bool RemoveFolder(const CWideString& path);

// Opens `path` for writing with backup semantics (so that folders open too), sharing reading
// and writing, and sets the given times; a null pointer leaves that time as it is. Returns
// whether SetFileTime succeeded; false also when the path cannot be opened.
bool SetPathTimes(const CWideString& path, const FILETIME* creation, const FILETIME* access,
                  const FILETIME* write);
