#include "launcher/TempFolder.h"

#include "launcher/DeleteTree.h"
#include "launcher/UniqueFolder.h"
#include "platform/FolderQueries.h"

bool CTempFolder::Create(const wchar_t* prefix)
{
    if (!Remove())
        return false;
    CWideString base;
    if (!GetTempFolder(base))
        return false;
    base += prefix;
    if (!MakeUniqueFolder(base, m_path))
        return false;
    m_created = true;
    return true;
}

bool CTempFolder::Remove()
{
    if (!m_created)
        return true;
    const bool removed = DeleteTree(m_path);
    m_created = !removed;
    return removed;
}
