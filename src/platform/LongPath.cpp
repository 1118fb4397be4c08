/*
 * Turns paths into the text the Windows file functions accept at any length. ToSystemPath keeps
 * extended, device and short full paths as they are; otherwise it gets the full form from
 * GetSystemFullPath and hands a long one to ExtendFullPath for its prefix.
 */
#include "platform/LongPath.h"

#include <vector>

#include "platform/PathForms.h"

namespace {

// Two leading separators that start neither a device nor an extended prefix, as in \\server\share.
bool IsNetworkPath(const wchar_t* path)
{
    return IsPathSeparator(path[0]) && IsPathSeparator(path[1]) && !IsDevicePath(path) &&
           !IsExtendedPath(path);
}

}  // namespace

bool GetSystemFullPath(const CWideString& path, CWideString& fullPath)
{
    std::vector<wchar_t> buffer(path.Len() + MAX_PATH + 1);
    for (;;) {
        const DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD length = ::GetFullPathNameW(path, size, buffer.data(), nullptr);
        if (length == 0)
            return false;
        // On success the returned length excludes the terminator and is below the buffer size;
        // otherwise it is the size needed.
        if (length < size) {
            fullPath = CWideString(buffer.data(), length);
            return true;
        }
        // Too small: `length` is the size needed, terminator included.
        buffer.resize(length);
    }
}

CWideString ExtendFullPath(const CWideString& fullPath)
{
    if (IsDrivePath(fullPath)) {
        CWideString extended = L"\\\\?\\";
        extended += fullPath;
        return extended;
    }
    if (IsNetworkPath(fullPath)) {
        CWideString extended = L"\\\\?\\UNC";
        // Drops one leading separator, so \\server\share becomes \\?\UNC\server\share.
        extended += CWideString(fullPath.Ptr() + 1, fullPath.Len() - 1);
        return extended;
    }
    return fullPath;
}

CWideString ToSystemPath(const CWideString& path)
{
    if (IsExtendedPath(path) || IsDevicePath(path))
        return path;
    // A short full path is what Windows would make of it anyway.
    if (path.Len() < kLongPathThreshold && (IsDrivePath(path) || IsNetworkPath(path)))
        return path;
    CWideString fullPath;
    // A relative path whose full form stays short is returned unchanged, for Windows to resolve.
    if (!GetSystemFullPath(path, fullPath) || fullPath.Len() < kLongPathThreshold)
        return path;
    return ExtendFullPath(fullPath);
}
