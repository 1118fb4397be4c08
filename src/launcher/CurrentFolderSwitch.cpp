#include "launcher/CurrentFolderSwitch.h"

#include <cstring>

#include "platform/FolderQueries.h"

namespace {

bool SameText(const CWideString& a, const CWideString& b)
{
    return a.Len() == b.Len() && std::memcmp(a.Ptr(), b.Ptr(), a.Len() * sizeof(wchar_t)) == 0;
}

}  // namespace

bool CCurrentFolderSwitch::Enter(const CWideString& folder)
{
    m_entered = true;
    if (!GetCurrentFolder(m_saved))
        m_saved.Empty();
    if (SetCurrentFolder(folder))
        return true;
    CWideString shortFolder;
    return GetShortFormPath(folder, shortFolder) && SetCurrentFolder(shortFolder);
}

void CCurrentFolderSwitch::Leave()
{
    if (!m_entered)
        return;
    m_entered = false;
    CWideString current;
    if (GetCurrentFolder(current) && SameText(current, m_saved))
        return;
    if (!m_saved.IsEmpty() && SetCurrentFolder(m_saved))
        return;
    CWideString system;
    if (GetSystemFolder(system))
        SetCurrentFolder(system);
}
