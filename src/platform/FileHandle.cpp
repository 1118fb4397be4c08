#include "platform/FileHandle.h"

#include "platform/LongPath.h"

namespace {

UINT32 CapTransfer(UINT32 size)
{
    return size < CFileHandle::kMaxTransferSize ? size : CFileHandle::kMaxTransferSize;
}

// Calls `step(cursor, left, done, count)` until `size` bytes have moved, a call moves 0 bytes or a
// call fails; `processed` adds up every call's count, also on failure. The result is that of
// the last call.
template <class TByte, class TStep>
bool MoveAll(TByte* data, UINT32 size, UINT32& processed, TStep step)
{
    processed = 0;
    while (processed < size) {
        UINT32 count = 0;
        const bool ok = step(data + processed, size - processed, processed, count);
        processed += count;
        if (!ok)
            return false;
        if (count == 0)
            break;
    }
    return true;
}

}  // namespace

bool CFileHandle::Open(const wchar_t* path, DWORD access, DWORD share, DWORD disposition)
{
    if (!Close())
        return false;
    m_handle = ::CreateFileW(ToSystemPath(path), access, share, /*lpSecurityAttributes=*/nullptr,
                             disposition, FILE_ATTRIBUTE_NORMAL, /*hTemplateFile=*/nullptr);
    return m_handle != INVALID_HANDLE_VALUE;
}

bool CFileHandle::OpenForReading(const wchar_t* path, bool shareWrite)
{
    const DWORD share = FILE_SHARE_READ | (shareWrite ? FILE_SHARE_WRITE : 0);
    return Open(path, GENERIC_READ, share, OPEN_EXISTING);
}

bool CFileHandle::OpenForWriting(const wchar_t* path, bool createAlways)
{
    return Open(path, GENERIC_WRITE, FILE_SHARE_READ, createAlways ? CREATE_ALWAYS : CREATE_NEW);
}

bool CFileHandle::Close()
{
    if (m_handle == INVALID_HANDLE_VALUE)
        return true;
    if (!::CloseHandle(m_handle))
        return false;
    m_handle = INVALID_HANDLE_VALUE;
    return true;
}

bool CFileHandle::Read(void* data, UINT32 size, UINT32& processed)
{
    DWORD count = 0;
    const BOOL ok = ::ReadFile(m_handle, data, CapTransfer(size), &count, nullptr);
    processed = count;
    return ok != FALSE;
}

bool CFileHandle::ReadAll(void* data, UINT32 size, UINT32& processed)
{
    return MoveAll(static_cast<BYTE*>(data), size, processed,
                   [this](BYTE* at, UINT32 left, UINT32, UINT32& count) {
                       return Read(at, left, count);
                   });
}

bool CFileHandle::ReadAt(UINT64 offset, void* data, UINT32 size, UINT32& processed) const
{
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD count = 0;
    const BOOL ok = ::ReadFile(m_handle, data, CapTransfer(size), &count, &at);
    processed = count;
    // A synchronous read that starts at or past the end reports the end as an error.
    if (!ok && ::GetLastError() == ERROR_HANDLE_EOF) {
        processed = 0;
        return true;
    }
    return ok != FALSE;
}

bool CFileHandle::ReadAllAt(UINT64 offset, void* data, UINT32 size, UINT32& processed) const
{
    return MoveAll(static_cast<BYTE*>(data), size, processed,
                   [this, offset](BYTE* at, UINT32 left, UINT32 done, UINT32& count) {
                       return ReadAt(offset + done, at, left, count);
                   });
}

bool CFileHandle::Write(const void* data, UINT32 size, UINT32& processed)
{
    DWORD count = 0;
    const BOOL ok = ::WriteFile(m_handle, data, CapTransfer(size), &count, nullptr);
    processed = count;
    return ok != FALSE;
}

bool CFileHandle::WriteAll(const void* data, UINT32 size, UINT32& processed)
{
    return MoveAll(static_cast<const BYTE*>(data), size, processed,
                   [this](const BYTE* at, UINT32 left, UINT32, UINT32& count) {
                       return Write(at, left, count);
                   });
}

bool CFileHandle::Seek(INT64 offset, DWORD origin, UINT64& position)
{
    LONG high = static_cast<LONG>(offset >> 32);
    // A low half of 0xFFFFFFFF is also a valid position; only the last error tells them apart.
    ::SetLastError(NO_ERROR);
    const DWORD low = ::SetFilePointer(m_handle, static_cast<LONG>(offset), &high, origin);
    if (low == INVALID_SET_FILE_POINTER && ::GetLastError() != NO_ERROR)
        return false;
    position = (static_cast<UINT64>(static_cast<DWORD>(high)) << 32) | low;
    return true;
}

bool CFileHandle::SeekFromStart(UINT64 offset, UINT64& position)
{
    return Seek(static_cast<INT64>(offset), FILE_BEGIN, position);
}

bool CFileHandle::SetEnd(UINT64 size)
{
    UINT64 position = 0;
    if (!SeekFromStart(size, position) || position != size)
        return false;
    return ::SetEndOfFile(m_handle) != FALSE;
}

bool CFileHandle::GetSize(UINT64& size) const
{
    DWORD high = 0;
    // As with seeking, a low half of 0xFFFFFFFF is a valid size unless the last error says not.
    ::SetLastError(NO_ERROR);
    const DWORD low = ::GetFileSize(m_handle, &high);
    if (low == INVALID_FILE_SIZE && ::GetLastError() != NO_ERROR)
        return false;
    size = (static_cast<UINT64>(high) << 32) | low;
    return true;
}

bool CFileHandle::GetInformation(BY_HANDLE_FILE_INFORMATION& information) const
{
    return ::GetFileInformationByHandle(m_handle, &information) != FALSE;
}

bool CFileHandle::SetAttributes(uint32_t attributes)
{
    FILE_BASIC_INFO basic{};  // times of 0 stay as they are
    // As SetFileAttributesW: NORMAL beside other attributes is ignored, alone it clears them.
    basic.FileAttributes = attributes | FILE_ATTRIBUTE_NORMAL;
    return ::SetFileInformationByHandle(m_handle, FileBasicInfo, &basic, sizeof(basic)) != FALSE;
}

bool CFileHandle::SetLastWriteTime(const FILETIME& time)
{
    return ::SetFileTime(m_handle, /*lpCreationTime=*/nullptr, /*lpLastAccessTime=*/nullptr,
                         &time) != FALSE;
}
