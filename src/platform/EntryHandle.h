// File system entries held by handle for deleting them: opened without following links, listed
// and deleted through the handle, so that no path is resolved a second time.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "platform/WideString.h"

// One entry of a folder as its listing shows it.
struct CListedEntry {
    CWideString name;         // the entry's own name, never "." or ".."
    uint32_t attributes = 0;  // FILE_ATTRIBUTE_* as listed (REPARSE_POINT for links)
};

// Owns one handle to a file, a folder or a link, opened with FILE_FLAG_OPEN_REPARSE_POINT:
// Windows then opens a junction, symbolic link or mount point itself and never what it points
// to. The handle shares everything and has attribute access; a file's has delete access too,
// so it is refused while someone holds the file without delete sharing; a folder's has listing
// access instead, so that a folder some process holds (as its current folder, say) can still be
// emptied, and asks for delete access only in MarkForDeletion. Every operation returns false
// with the reason in the last error. Not copyable; one thread at a time.
class CEntryHandle {
public:
    CEntryHandle() = default;
    CEntryHandle(const CEntryHandle&) = delete;
    CEntryHandle& operator=(const CEntryHandle&) = delete;
    ~CEntryHandle() { Close(); }

    // Opens the entry at `path` (a plain path of any length) as a folder is opened.
    bool OpenPath(const CWideString& path);
    // Opens the entry `name` of the folder held by `parent`, relative to that handle: a folder
    // swapped for a link after `parent` was opened cannot redirect it. `asFolder` says what the
    // listing showed; an entry that is no longer of that kind is refused.
    bool OpenChild(const CEntryHandle& parent, const CWideString& name, bool asFolder);
    // Opens the file or link `name` of the folder held by `parent` as OpenChild does, already
    // marked for deletion: closing the handle deletes it. One request instead of three for an
    // entry the listing showed as a plain file; false (the entry stays) when it is read-only,
    // a folder by now, or held without delete sharing.
    bool OpenChildToDelete(const CEntryHandle& parent, const CWideString& name);
    // Closes the handle (nothing when none is open); a deletion asked for takes effect now,
    // once no other handle is left.
    void Close();
    // Takes over what `other` holds; `other` is left closed.
    void Adopt(CEntryHandle& other);

    bool IsOpen() const { return m_handle != INVALID_HANDLE_VALUE; }

    // The attributes of what the handle holds (REPARSE_POINT when it holds a link itself).
    bool QueryAttributes(uint32_t& attributes) const;
    // Every entry of the folder held, in the order the file system lists them.
    bool ListEntries(std::vector<CListedEntry>& entries) const;
    // Clears FILE_ATTRIBUTE_READONLY when `attributes` (the entry's current ones) hold it, which
    // Windows requires before it deletes a file or folder.
    bool ClearReadOnly(uint32_t attributes);
    // Asks for the entry to be deleted when the last handle to it closes. A folder must be
    // empty (ERROR_DIR_NOT_EMPTY otherwise); its entry is opened again through this handle with
    // delete access (ERROR_SHARING_VIOLATION while someone holds it without delete sharing).
    bool MarkForDeletion();

private:
    // OpenChild with `extraOptions` (NtCreateFile's) added.
    bool OpenChildWith(const CEntryHandle& parent, const CWideString& name, bool asFolder,
                       ULONG extraOptions);

    HANDLE m_handle = INVALID_HANDLE_VALUE;
    bool m_canDelete = false;  // the handle was opened with delete access
};
