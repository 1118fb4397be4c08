#include "platform/EntryInfo.h"

void CEntryInfo::Clear()
{
    size = 0;
    creationTime = FILETIME{};
    accessTime = FILETIME{};
    writeTime = FILETIME{};
    attributes = 0;
    isAltStream = false;
    name.Empty();
}

void CEntryInfo::SetFrom(const WIN32_FIND_DATAW& data)
{
    size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    creationTime = data.ftCreationTime;
    accessTime = data.ftLastAccessTime;
    writeTime = data.ftLastWriteTime;
    attributes = data.dwFileAttributes;
    isAltStream = false;
    name = data.cFileName;
}

void CEntryInfo::SetFrom(const BY_HANDLE_FILE_INFORMATION& data)
{
    size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    creationTime = data.ftCreationTime;
    accessTime = data.ftLastAccessTime;
    writeTime = data.ftLastWriteTime;
    attributes = data.dwFileAttributes;
    isAltStream = false;
}
