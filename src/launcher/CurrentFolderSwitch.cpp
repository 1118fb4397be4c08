#include "launcher/CurrentFolderSwitch.h"

#include <windows.h>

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

CCurrentFolderSwitch::~CCurrentFolderSwitch()
{
    try {
        Leave();
    } catch (...) {
        // Out of memory: the system folder through a buffer of our own, so that the temporary
        // folder is not left current (and with it, not left behind).
        wchar_t system[MAX_PATH + 1];
        const UINT length = ::GetSystemDirectoryW(system, MAX_PATH + 1);
        if (length > 0 && length <= MAX_PATH)
            ::SetCurrentDirectoryW(system);
    }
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
