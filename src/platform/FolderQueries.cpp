#include "platform/FolderQueries.h"

namespace {

constexpr DWORD kBufferLength = 261;  // MAX_PATH characters and the terminator

bool TakeFolder(const wchar_t* buffer, DWORD length, CWideString& folder)
{
    if (length == 0 || length >= kBufferLength)
        return false;
    folder = CWideString(buffer, length);
    return true;
}

}  // namespace

bool GetCurrentFolder(CWideString& folder)
{
    wchar_t buffer[kBufferLength];
    return TakeFolder(buffer, ::GetCurrentDirectoryW(kBufferLength, buffer), folder);
}

bool SetCurrentFolder(const CWideString& folder)
{
    return ::SetCurrentDirectoryW(folder) != FALSE;
}

bool GetTempFolder(CWideString& folder)
{
    wchar_t buffer[kBufferLength];
    return TakeFolder(buffer, ::GetTempPathW(kBufferLength, buffer), folder);
}
