#include "launcher/DeleteTree.h"

#include <windows.h>

#include <vector>

#include "platform/EntryHandle.h"
#include "platform/FindFileInfo.h"

namespace {

// ERROR_REPARSE_POINT_ENCOUNTERED, which the MinGW headers lack.
constexpr DWORD kLinkEncountered = 4395;

bool IsLink(uint32_t attributes)
{
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Keeps the reason of the first failure of a walk that goes on after it.
class CFirstFailure {
public:
    void Note(bool ok)
    {
        if (!ok && m_error == ERROR_SUCCESS) {
            m_error = ::GetLastError();
            if (m_error == ERROR_SUCCESS)
                m_error = ERROR_GEN_FAILURE;
        }
    }
    bool Failed() const { return m_error != ERROR_SUCCESS; }
    // False with the first failure's reason in the last error, true when there was none.
    bool Result() const
    {
        if (!Failed())
            return true;
        ::SetLastError(m_error);
        return false;
    }

private:
    DWORD m_error = ERROR_SUCCESS;
};

bool DeleteOpened(CEntryHandle& entry, uint32_t listedAttributes);

bool DeleteChildren(const CEntryHandle& folder)
{
    std::vector<CListedEntry> children;
    if (!folder.ListEntries(children))
        return false;
    CFirstFailure failure;
    for (const CListedEntry& child : children) {
        CEntryHandle handle;
        const bool asFolder = (child.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        const bool opened = handle.OpenChild(folder, child.name, asFolder);
        failure.Note(opened);
        if (opened)
            failure.Note(DeleteOpened(handle, child.attributes));
    }
    return failure.Result();
}

// Deletes what `entry` holds; `listedAttributes` are what the listing (or look-up) showed
// before it was opened.
bool DeleteOpened(CEntryHandle& entry, uint32_t listedAttributes)
{
    uint32_t attributes = 0;
    if (!entry.QueryAttributes(attributes))
        return false;
    if (!IsLink(attributes) && IsLink(listedAttributes)) {
        // The system opened what the link points to instead of the link (Wine does): nothing
        // reached that way may be listed or deleted.
        ::SetLastError(kLinkEncountered);
        return false;
    }
    // A link's target is someone else's: only the link itself goes.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !IsLink(attributes) &&
        !DeleteChildren(entry))
        return false;
    if (!entry.ClearReadOnly(attributes) || !entry.MarkForDeletion())
        return false;
    entry.Close();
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
    CEntryHandle folder;
    if (!folder.OpenPath(path))
        return false;
    uint32_t attributes = 0;
    if (!folder.QueryAttributes(attributes))
        return false;
    // Something else may stand there by now; a file is not a tree.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && !IsLink(attributes)) {
        ::SetLastError(ERROR_DIRECTORY);
        return false;
    }
    return DeleteOpened(folder, info.attributes);
}
