// Making the temporary folder the current folder for the setup program, and leaving it again.
#pragma once

#include "platform/WideString.h"

// Once entered, puts the saved current folder back when it goes, unless the current one still
// reads the same. When the saved folder cannot be set back (it was removed meanwhile, or could
// not be read), the system folder becomes current instead: Windows keeps the current folder
// open, and the temporary folder could not be removed while it is current. Not copyable.
class CCurrentFolderSwitch {
public:
    CCurrentFolderSwitch() = default;
    CCurrentFolderSwitch(const CCurrentFolderSwitch&) = delete;
    CCurrentFolderSwitch& operator=(const CCurrentFolderSwitch&) = delete;
    ~CCurrentFolderSwitch();

    // Saves the current folder (left empty when it cannot be read) and makes `folder` current,
    // through its short form when Windows refuses the long one. False when neither works.
    bool Enter(const CWideString& folder);

    // What the destructor does; nothing before Enter or after an earlier Leave.
    void Leave();

private:
    bool m_entered = false;  // Enter was called and Leave not yet
    CWideString m_saved;     // empty when it could not be read
};
