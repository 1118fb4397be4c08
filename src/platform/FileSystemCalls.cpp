/*
 * Thin wrappers that pass each path through ToSystemPath before the matching Windows call and turn
 * BOOL results into bool, leaving any failure in the last error. Only SetPathTimes holds a handle,
 * and CWinHandle owns it for the length of that call.
 */
#include "platform/FileSystemCalls.h"

#include "platform/LongPath.h"
#include "platform/WinHandle.h"

uint32_t GetPathAttributes(const CWideString& path)
{
    return ::GetFileAttributesW(ToSystemPath(path));
}

bool SetPathAttributes(const CWideString& path, uint32_t attributes)
{
    return ::SetFileAttributesW(ToSystemPath(path), attributes) != FALSE;
}

bool CreateFolder(const CWideString& path)
{
    return CreateFolder(path, /*security=*/nullptr);
}

bool CreateFolder(const CWideString& path, SECURITY_ATTRIBUTES* security)
{
    return ::CreateDirectoryW(ToSystemPath(path), security) != FALSE;
}

bool RemoveFolder(const CWideString& path)
{
    return ::RemoveDirectoryW(ToSystemPath(path)) != FALSE;
}

bool SetPathTimes(const CWideString& path, const FILETIME* creation, const FILETIME* access,
                  const FILETIME* write)
{
    // This asks for GENERIC_WRITE and shares no deletion, so the open fails when another handle
    // denies write sharing or holds delete access.
    const HANDLE handle = ::CreateFileW(ToSystemPath(path), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS,
                                        /*hTemplateFile=*/nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const CWinHandle file(handle);  // closing keeps SetFileTime's last error
    return ::SetFileTime(file.Get(), creation, access, write) != FALSE;
}
