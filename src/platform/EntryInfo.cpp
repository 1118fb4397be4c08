/*
 * Fills CEntryInfo from either a search record or an open file's information through one shared
 * template, since both Windows structures use the same field names; only the search record
 * supplies a name.
 */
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

namespace {

// A search record and an open file's information name these facts alike.
template <class TData>
void TakeFacts(const TData& data, CEntryInfo& info)
{
    // High half above the low one: high 1, low 5 gives 4294967301.
    info.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    info.creationTime = data.ftCreationTime;
    info.accessTime = data.ftLastAccessTime;
    info.writeTime = data.ftLastWriteTime;
    info.attributes = data.dwFileAttributes;
    info.isAltStream = false;
}

}  // namespace

void CEntryInfo::SetFrom(const WIN32_FIND_DATAW& data)
{
    TakeFacts(data, *this);
    name = data.cFileName;
}

void CEntryInfo::SetFrom(const BY_HANDLE_FILE_INFORMATION& data)
{
    TakeFacts(data, *this);
}
