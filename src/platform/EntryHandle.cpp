/*
 * Opens, lists, strips read-only from and marks for deletion file system entries through handles
 * rather than paths. OpenPath opens a top folder by path; OpenChild and OpenChildToDelete open
 * each entry relative to its parent's handle through NtCreateFile, so a walk descends without
 * resolving paths again. A folder handle lacks delete access, so MarkForDeletion reopens the same
 * entry through it with DELETE before setting the disposition; m_canDelete records which handles
 * already have it.
 */
#include "platform/EntryHandle.h"

#include <winternl.h>

#include "platform/LongPath.h"

namespace {

// Sharing everything keeps these handles from blocking other openers of the same entry.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ACCESS_MASK kAttributeAccess = FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;
constexpr ACCESS_MASK kFileAccess = kAttributeAccess | DELETE;
// No delete access: a folder that is some process's current folder (held without delete
// sharing) can still be listed and emptied; delete access is asked for at the end.
constexpr ACCESS_MASK kFolderAccess = kAttributeAccess | FILE_LIST_DIRECTORY | FILE_TRAVERSE;
// Native counterparts of OpenPath's flags: links are opened themselves and backup intent is asked
// for; synchronous I/O makes information calls on these handles wait for their result.
constexpr ULONG kOpenOptions = FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT |
                               FILE_SYNCHRONOUS_IO_NONALERT;
// The attributes a program may set; the others (folder, reparse point, ...) only describe.
constexpr uint32_t kSettableAttributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                                         FILE_ATTRIBUTE_NOT_CONTENT_INDEXED |
                                         FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_SYSTEM |
                                         FILE_ATTRIBUTE_TEMPORARY;
// Each listing call fills at most this many bytes with records; larger folders take several calls.
constexpr DWORD kListingBufferSize = 64 * 1024;

// NtCreateFile returns an NTSTATUS; converting it keeps the class's rule that a failure leaves a
// Win32 code in the last error.
bool FailWithStatus(NTSTATUS status)
{
    ::SetLastError(::RtlNtStatusToDosError(status));
    return false;
}

// NtCreateFile of `name` relative to `root` (an empty name opens `root`'s own entry again).
bool OpenRelative(HANDLE root, const CWideString& name, ACCESS_MASK access, ULONG options,
                  HANDLE& handle)
{
    UNICODE_STRING objectName;
    objectName.Buffer = const_cast<wchar_t*>(name.Ptr());
    // Length counts bytes, not characters: a 5-character name gives 10.
    objectName.Length = static_cast<USHORT>(name.Len() * sizeof(wchar_t));
    objectName.MaximumLength = objectName.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &objectName, OBJ_CASE_INSENSITIVE, root,
                               /*SecurityDescriptor=*/nullptr);
    IO_STATUS_BLOCK io{};
    const NTSTATUS status = ::NtCreateFile(&handle, access, &attributes, &io,
                                           /*AllocationSize=*/nullptr,
                                           /*FileAttributes=*/0, kShareAll, FILE_OPEN, options,
                                           /*EaBuffer=*/nullptr,
                                           /*EaLength=*/0);
    if (!NT_SUCCESS(status))
        return FailWithStatus(status);
    return true;
}

}  // namespace

bool CEntryHandle::OpenPath(const CWideString& path)
{
    // Closing first drops any earlier handle; on failure m_handle is INVALID_HANDLE_VALUE, so
    // IsOpen reports it.
    Close();
    m_handle = ::CreateFileW(ToSystemPath(path), kFolderAccess, kShareAll,
                             /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                             /*hTemplateFile=*/nullptr);
    // Opened with kFolderAccess even when it names a file, so MarkForDeletion must reopen with
    // DELETE.
    m_canDelete = false;
    return IsOpen();
}

bool CEntryHandle::OpenChild(const CEntryHandle& parent, const CWideString& name, bool asFolder)
{
    return OpenChildWith(parent, name, asFolder, /*extraOptions=*/0);
}

bool CEntryHandle::OpenChildToDelete(const CEntryHandle& parent, const CWideString& name)
{
    return OpenChildWith(parent, name, /*asFolder=*/false, FILE_DELETE_ON_CLOSE);
}

bool CEntryHandle::OpenChildWith(const CEntryHandle& parent, const CWideString& name, bool asFolder,
                                 ULONG extraOptions)
{
    Close();
    // FILE_DIRECTORY_FILE or FILE_NON_DIRECTORY_FILE makes NtCreateFile refuse an entry of the
    // other kind.
    const ULONG options = kOpenOptions | extraOptions |
                          (asFolder ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE);
    HANDLE handle = nullptr;
    if (!OpenRelative(parent.m_handle, name, asFolder ? kFolderAccess : kFileAccess, options,
                      handle))
        return false;
    m_handle = handle;
    m_canDelete = !asFolder;
    return true;
}

void CEntryHandle::Close()
{
    if (m_handle == INVALID_HANDLE_VALUE)
        return;
    // CloseHandle may overwrite the last error; restoring it keeps the reason of a failure that
    // led to this Close.
    const DWORD error = ::GetLastError();
    ::CloseHandle(m_handle);
    ::SetLastError(error);
    m_handle = INVALID_HANDLE_VALUE;
}

void CEntryHandle::Adopt(CEntryHandle& other)
{
    if (&other == this)
        return;
    Close();
    m_handle = other.m_handle;
    m_canDelete = other.m_canDelete;
    other.m_handle = INVALID_HANDLE_VALUE;
}

bool CEntryHandle::QueryAttributes(uint32_t& attributes) const
{
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(m_handle, FileBasicInfo, &basic, sizeof(basic)))
        return false;
    attributes = basic.FileAttributes;
    return true;
}

bool CEntryHandle::ListEntries(std::vector<CListedEntry>& entries) const
{
    entries.clear();
    // FILE_FULL_DIR_INFO needs 8-byte alignment.
    std::vector<ULONGLONG> buffer(kListingBufferSize / sizeof(ULONGLONG));
    // The restart class starts from the first entry even if this handle was listed before; later
    // calls continue where the previous one stopped.
    FILE_INFO_BY_HANDLE_CLASS infoClass = FileFullDirectoryRestartInfo;
    for (;;) {
        if (!::GetFileInformationByHandleEx(m_handle, infoClass, buffer.data(), kListingBufferSize))
            return ::GetLastError() == ERROR_NO_MORE_FILES;
        infoClass = FileFullDirectoryInfo;
        const BYTE* record = reinterpret_cast<const BYTE*>(buffer.data());
        for (;;) {
            const FILE_FULL_DIR_INFO* info = reinterpret_cast<const FILE_FULL_DIR_INFO*>(record);
            CListedEntry entry;
            // FileNameLength is in bytes and the name is not terminated, so it is divided by
            // sizeof(wchar_t).
            entry.name = CWideString(info->FileName, info->FileNameLength / sizeof(wchar_t));
            entry.attributes = info->FileAttributes;
            if (!EqualsAscii(entry.name, ".") && !EqualsAscii(entry.name, ".."))
                entries.push_back(entry);
            if (info->NextEntryOffset == 0)
                break;
            record += info->NextEntryOffset;
        }
    }
}

bool CEntryHandle::ClearReadOnly(uint32_t attributes)
{
    if ((attributes & FILE_ATTRIBUTE_READONLY) == 0)
        return true;
    FILE_BASIC_INFO basic{};  // times of 0 stay as they are
    // Masking drops READONLY and descriptive bits: READONLY|ARCHIVE gives ARCHIVE,
    // READONLY|DIRECTORY gives 0, which becomes NORMAL because 0 in FileAttributes would leave the
    // attributes unchanged.
    basic.FileAttributes = attributes & kSettableAttributes;
    if (basic.FileAttributes == 0)
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    return ::SetFileInformationByHandle(m_handle, FileBasicInfo, &basic, sizeof(basic)) != FALSE;
}

bool CEntryHandle::MarkForDeletion()
{
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (m_canDelete) {
        return ::SetFileInformationByHandle(m_handle, FileDispositionInfo, &disposition,
                                            sizeof(disposition)) != FALSE;
    }
    // The same entry again, through its own handle, now with delete access.
    HANDLE handle = nullptr;
    // An empty name relative to m_handle opens the same entry again, now with DELETE, without
    // resolving any path.
    if (!OpenRelative(m_handle, CWideString(), DELETE | SYNCHRONIZE, kOpenOptions, handle))
        return false;
    const BOOL marked = ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                                     sizeof(disposition));
    const DWORD error = ::GetLastError();
    ::CloseHandle(handle);
    ::SetLastError(error);
    return marked != FALSE;
}
