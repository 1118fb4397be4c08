#include "platform/FileSystemCalls.h"

#include "platform/WinHandle.h"

uint32_t GetPathAttributes(const CWideString& path)
{
    return ::GetFileAttributesW(path);
}

bool SetPathAttributes(const CWideString& path, uint32_t attributes)
{
    return ::SetFileAttributesW(path, attributes) != FALSE;
}

bool CreateFolder(const CWideString& path)
{
    return ::CreateDirectoryW(path, /*lpSecurityAttributes=*/nullptr) != FALSE;
}

bool RemoveFolder(const CWideString& path)
{
    return ::RemoveDirectoryW(path) != FALSE;
}

bool SetPathTimes(const CWideString& path, const FILETIME* creation, const FILETIME* access,
                  const FILETIME* write)
{
    const HANDLE handle = ::CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, /*hTemplateFile=*/nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const CWinHandle file(handle);  // closing keeps SetFileTime's last error
    return ::SetFileTime(file.Get(), creation, access, write) != FALSE;
}
