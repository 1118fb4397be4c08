#include "launcher/DeleteTree.h"

#include <windows.h>

#include <memory>
#include <vector>

#include "platform/EntryHandle.h"
#include "platform/FindFileInfo.h"

namespace {

// ERROR_REPARSE_POINT_ENCOUNTERED, which the MinGW headers lack.
constexpr DWORD kLinkEncountered = 4395;

// Listed attributes that keep an entry off the quick road of deletion.
constexpr uint32_t kNeedsChecks = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY;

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

// One folder being emptied: its handle, its listing and how far the walk has come.
struct CFolderLevel {
    CEntryHandle folder;
    uint32_t attributes = 0;  // the folder's own, from its handle
    std::vector<CListedEntry> children;
    size_t next = 0;  // the next child to delete
    CFirstFailure failure;
};

// What to do with an opened entry, from its handle's attributes and what the listing (or
// look-up) showed before it was opened.
enum class EEntryAction { Enter, Delete, Refuse };

EEntryAction ChooseAction(uint32_t attributes, uint32_t listedAttributes)
{
    // The system opened what the link points to instead of the link (Wine does): nothing
    // reached that way may be listed or deleted.
    if (!IsLink(attributes) && IsLink(listedAttributes))
        return EEntryAction::Refuse;
    // A link's target is someone else's: only the link itself goes.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !IsLink(attributes))
        return EEntryAction::Enter;
    return EEntryAction::Delete;
}

bool DeleteEntry(CEntryHandle& entry, uint32_t attributes)
{
    if (!entry.ClearReadOnly(attributes) || !entry.MarkForDeletion())
        return false;
    // Closing the last handle is what deletes it, before its folder is deleted in turn.
    entry.Close();
    return true;
}

// Empties and deletes the folder held by `top` (its attributes as its handle shows them).
// The walk keeps its own stack of open folders rather than recursing, so that no depth of
// folders a hostile archive made can exhaust the thread's stack.
bool DeleteFolderTree(CEntryHandle& top, uint32_t attributes)
{
    std::vector<std::unique_ptr<CFolderLevel>> levels;
    auto enter = [&levels](CEntryHandle& folder, uint32_t folderAttributes) {
        std::unique_ptr<CFolderLevel> level(new CFolderLevel);
        level->folder.Adopt(folder);
        level->attributes = folderAttributes;
        if (!level->folder.ListEntries(level->children))
            level->failure.Note(false);
        levels.push_back(std::move(level));
    };
    enter(top, attributes);
    bool result = false;
    while (!levels.empty()) {
        CFolderLevel& level = *levels.back();
        if (level.next < level.children.size()) {
            const CListedEntry& child = level.children[level.next++];
            CEntryHandle entry;
            const bool asFolder = (child.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            // A plain file goes with one open and its close, which matters for a folder of
            // many files: each request to the system costs more than the deletion itself.
            // Anything else, or a file this refuses, takes the road below with its checks.
            if (!asFolder && (child.attributes & kNeedsChecks) == 0 &&
                entry.OpenChildToDelete(level.folder, child.name)) {
                entry.Close();
                continue;
            }
            uint32_t childAttributes = 0;
            if (!entry.OpenChild(level.folder, child.name, asFolder) ||
                !entry.QueryAttributes(childAttributes)) {
                level.failure.Note(false);
                continue;
            }
            switch (ChooseAction(childAttributes, child.attributes)) {
            case EEntryAction::Enter:
                enter(entry, childAttributes);
                break;
            case EEntryAction::Delete:
                level.failure.Note(DeleteEntry(entry, childAttributes));
                break;
            case EEntryAction::Refuse:
                ::SetLastError(kLinkEncountered);
                level.failure.Note(false);
                break;
            }
            continue;
        }
        // Every child was tried: the folder goes when all of them went.
        if (!level.failure.Failed())
            level.failure.Note(DeleteEntry(level.folder, level.attributes));
        result = level.failure.Result();
        const DWORD error = ::GetLastError();
        levels.pop_back();
        if (!levels.empty()) {
            ::SetLastError(error);
            levels.back()->failure.Note(result);
        }
    }
    return result;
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
    switch (ChooseAction(attributes, info.attributes)) {
    case EEntryAction::Enter:
        return DeleteFolderTree(folder, attributes);
    case EEntryAction::Refuse:
        ::SetLastError(kLinkEncountered);
        return false;
    case EEntryAction::Delete:
        break;
    }
    // Something else may stand there by now; a file is not a tree.
    if (!IsLink(attributes)) {
        ::SetLastError(ERROR_DIRECTORY);
        return false;
    }
    return DeleteEntry(folder, attributes);
}
