/*
 * Makes a folder path exist in two passes: it climbs from the full path toward its root, trying
 * CreateFolder at each level until one succeeds or an existing folder is met, then walks back
 * down, creating each level between there and the target. ClimbOneLevel stops the climb before it
 * would cut into the root prefix.
 */
#include "platform/CreateFolderPath.h"

#include "platform/FileSystemCalls.h"
#include "platform/FindFileInfo.h"
#include "platform/PathForms.h"

namespace {

bool IsExistingFolder(const CWideString& path)
{
    CEntryInfo info;
    return FindFileInfo(path, info) && info.IsFolder();
}

// Cuts `current` at its last separator; false when that would leave the path's root.
bool ClimbOneLevel(CWideString& current, uint32_t rootLength)
{
    const int separator = current.ReverseFindSeparator();
    if (separator <= 0)
        return false;
    const uint32_t position = static_cast<uint32_t>(separator);
    if (position == 1 && IsPathSeparator(current[0]))
        return false;
    if (rootLength >= position + 1)
        return false;
    current.Delete(position, current.Len() - position);
    return true;
}

}  // namespace

bool CreateFolderPath(const CWideString& path)
{
    const uint32_t attributes = GetPathAttributes(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return true;
    if (IsDriveRoot(path))
        return false;

    const uint32_t rootLength = GetRootPrefixLength(path);
    CWideString target = path;
    if (!target.IsEmpty() && IsPathSeparator(target.Back())) {
        if (target.Len() == 1)
            return true;
        target.Delete(target.Len() - 1, 1);
    }

    CWideString current = target;
    for (;;) {
        if (CreateFolder(current))
            break;
        // A file standing at this level stops the whole path; the error is set again because the
        // lookup may overwrite it.
        if (::GetLastError() == ERROR_ALREADY_EXISTS) {
            if (IsExistingFolder(current))
                break;
            ::SetLastError(ERROR_ALREADY_EXISTS);
            return false;
        }
        if (!ClimbOneLevel(current, rootLength))
            return false;
    }

    while (current.Len() < target.Len()) {
        // Skips the separator at current.Len(): for target D:\x\y and current D:\x, next starts at
        // 5 and ends at 6, giving D:\x\y.
        uint32_t next = current.Len() + 1;
        while (next < target.Len() && !IsPathSeparator(target[next]))
            next++;
        current = CWideString(target.Ptr(), next);
        if (!CreateFolder(current))
            return false;
    }
    return true;
}
