/*
 * Starts a FindFirstFileW search lazily on the first Next after Open, then continues with
 * FindNextFileW, looping past "." and ".." folders.
 */
#include "platform/FileEnumerator.h"

#include "platform/LongPath.h"

namespace {

bool IsDotFolder(const WIN32_FIND_DATAW& data)
{
    return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (EqualsAscii(data.cFileName, ".") || EqualsAscii(data.cFileName, ".."));
}

}  // namespace

void CFileEnumerator::Open(const CWideString& folder)
{
    m_pattern = folder;
    m_pattern += L'*';
    m_started = false;
}

bool CFileEnumerator::Next(CEntryInfo& info)
{
    WIN32_FIND_DATAW data;
    for (;;) {
        if (!m_started) {
            // The previous walk's handle is closed before a new search replaces it; a failed close
            // stops here.
            if (!m_find.Close())
                return false;
            m_find.Attach(::FindFirstFileW(ToSystemPath(m_pattern), &data));
            m_started = true;
            if (!m_find.IsOpen())
                return false;
        } else if (!::FindNextFileW(m_find.Get(), &data)) {
            return false;
        }
        // Dot folders loop back to fetch the following entry.
        if (!IsDotFolder(data))
            break;
    }
    info.SetFrom(data);
    return true;
}
