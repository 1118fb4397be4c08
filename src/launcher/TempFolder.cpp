/*
 * Creates, tracks and deletes the run's private temporary folder; m_created records whether a
 * folder made here still exists, so Remove can be retried, and RemoveWithRetries sleeps through
 * CleanupRetryWaits between attempts.
 */
#include "launcher/TempFolder.h"

#include <windows.h>

#include "launcher/DeleteTree.h"
#include "launcher/UniqueFolder.h"
#include "platform/FolderQueries.h"
#include "platform/PrivateFolderSecurity.h"

namespace {

constexpr uint32_t kFirstRetryWait = 100;
constexpr uint32_t kLongestRetryWait = 2000;

}  // namespace

bool CTempFolder::Create(const wchar_t* prefix)
{
    if (!Remove())
        return false;
    CWideString base;
    if (!GetTempFolder(base))
        return false;
    base += prefix;
    CPrivateFolderSecurity security;
    if (!security.Init())
        return false;
    if (!MakeUniqueFolder(base, m_path, security.Attributes()))
        return false;
    m_created = true;
    return true;
}

bool CTempFolder::Remove()
{
    if (!m_created)
        return true;
    const bool removed = DeleteTree(m_path);
    // A failed delete keeps the folder counted as made, so a later Remove tries again.
    m_created = !removed;
    return removed;
}

bool CTempFolder::RemoveWithRetries(uint32_t totalWait)
{
    if (Remove())
        return true;
    for (const uint32_t wait : CleanupRetryWaits(totalWait)) {
        ::Sleep(wait);
        if (Remove())
            return true;
    }
    return false;
}

std::vector<uint32_t> CleanupRetryWaits(uint32_t totalWait)
{
    std::vector<uint32_t> waits;
    uint32_t next = kFirstRetryWait;
    uint32_t left = totalWait;
    while (left > 0) {
        const uint32_t wait = next < left ? next : left;
        waits.push_back(wait);
        left -= wait;
        // For totalWait 1000 the waits are 100, 200, 400, then 300 cut from 800; totalWait 0 gives
        // none, so only one attempt is made.
        next = next * 2 < kLongestRetryWait ? next * 2 : kLongestRetryWait;
    }
    return waits;
}
