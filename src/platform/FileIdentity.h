// Telling whether two names or handles lead to the same file.
#pragma once

#include <windows.h>

#include "platform/FileHandle.h"
#include "platform/WideString.h"

// A file's identity as Windows reports it: the volume's serial number and the file's index on
// that volume. Two handles with equal identities are open on the same file (hard links
// included).
struct CFileIdentity {
    DWORD volume = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;

    bool operator==(const CFileIdentity& other) const
    {
        return volume == other.volume && indexHigh == other.indexHigh && indexLow == other.indexLow;
    }
    bool operator!=(const CFileIdentity& other) const { return !(*this == other); }
};

// The identity of the file open in `file`. False with the last error when Windows gives none.
bool IdentityOfOpenFile(const CFileHandle& file, CFileIdentity& identity);

// The identity of the file the path leads to now. The file is opened for its attributes only,
// sharing everything, so that handles that share nothing but reading do not stand in the way.
// False with the last error when nothing can be opened there.
bool IdentityOfPath(const CWideString& path, CFileIdentity& identity);
