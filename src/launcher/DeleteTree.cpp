#include "launcher/DeleteTree.h"

#include "platform/DeleteFileForced.h"
#include "platform/FileEnumerator.h"
#include "platform/FileSystemCalls.h"
#include "platform/FindFileInfo.h"

namespace {

// Deletes every entry of the folder; false at the first one that cannot go.
bool DeleteEntries(const CWideString& path)
{
    CFileEnumerator enumerator;
    enumerator.Open(path + L'\\');
    CEntryInfo entry;
    // Any failure to find the next entry ends the walk; removing the folder then tells.
    while (enumerator.Next(entry)) {
        const CWideString child = path + L'\\' + entry.name;
        const bool deleted = entry.IsFolder() ? DeleteTree(child) : DeleteFileForced(child);
        if (!deleted)
            return false;
    }
    return true;
}

}  // namespace

bool DeleteTree(const CWideString& path)
{
    CEntryInfo info;
    if (!FindFileInfo(path, info))
        return false;
    if (!info.IsFolder()) {
        ::SetLastError(ERROR_DIRECTORY);
        return false;
    }
    // A link's target is someone else's folder: only the link itself is removed.
    if (!info.IsReparsePoint() && !DeleteEntries(path))
        return false;
    if (!SetPathAttributes(path, 0))
        return false;
    return RemoveFolder(path);
}
