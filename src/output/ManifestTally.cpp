#include "output/ManifestTally.h"

#include "output/DigestManifest.h"

void CManifestTally::Reset()
{
    m_states.assign(ManifestEntryCount(), kWaiting);
}

bool CManifestTally::Claim(uint32_t index)
{
    if (index >= m_states.size() || m_states[index] != kWaiting)
        return false;
    m_states[index] = kClaimed;
    return true;
}

void CManifestTally::MarkVerified(uint32_t index)
{
    if (index < m_states.size() && m_states[index] == kClaimed)
        m_states[index] = kVerified;
}

bool CManifestTally::AllVerified() const
{
    for (uint32_t i = 0; i < m_states.size(); i++) {
        // A later entry for a path listed before can never be found, so it never arrives; an
        // empty folder is no file to deliver.
        if (m_states[i] != kVerified && IsListedFile(i) && IsFirstEntryForItsPath(i))
            return false;
    }
    return true;
}
