// The form of a path that the file system functions accept at any length.
#pragma once

#include <cstdint>

#include "platform/WideString.h"

// Below this many characters every file system function takes a plain full path; from it on
// CreateDirectoryW (which keeps room for an 8.3 name inside MAX_PATH) and then the others need
// the extended form.
constexpr uint32_t kLongPathThreshold = 248;

// The text to hand to a file system function for `path`. A path already in the extended or
// device form is kept as it is, and so is a path whose full form stays below
// kLongPathThreshold. Longer ones become their full form (GetFullPathNameW: relative paths
// taken against the current folder, "." and ".." folded and slashes turned into backslashes
// as Windows does for a plain path) behind the extended prefix, "\\?\" for drive paths and
// "\\?\UNC\" for network paths. When the full form cannot be had, the path is kept as it is
// and the file system function reports what is wrong with it. Every file system call of the
// platform layer goes through this, so callers pass plain paths of any length.
CWideString ToSystemPath(const CWideString& path);

// The extended form of a full path: drive paths get "\\?\" in front, network paths
// ("\\server\share\...") become "\\?\UNC\server\share\..."; anything else is returned as it is.
CWideString ExtendFullPath(const CWideString& fullPath);

// GetFullPathNameW with a buffer that grows to fit; false with the last error when Windows
// gives no full form.
bool GetSystemFullPath(const CWideString& path, CWideString& fullPath);
