// Which files of the digest manifest one run has delivered.
#pragma once

#include <cstdint>
#include <vector>

// One per extraction run, kept by the item output sink. Every listed path may be written once:
// Claim when its file is created, Verified when its digest has passed. Used by one thread at a
// time.
class CManifestTally {
public:
    // Forgets every claim and sizes the tally for the manifest's entries. May throw
    // std::bad_alloc.
    void Reset();

    // Marks entry `index` as being written. False when it was claimed before in this run (a
    // second item for the same path) or is out of range; nothing changes then.
    bool Claim(uint32_t index);
    // Marks the claimed entry `index` as written and verified.
    void MarkVerified(uint32_t index);

    // True when every file entry a lookup can find (the first one for each path) was verified.
    bool AllVerified() const;

private:
    enum EState : uint8_t { kWaiting, kClaimed, kVerified };

    std::vector<EState> m_states;  // per manifest entry
};
