// The security a folder gets when only the current user, the system and administrators may use
// it, and what it hands down to everything created inside.
#pragma once

#include <windows.h>

#include <vector>

// A security descriptor with a protected DACL (nothing inherited from the parent) of three
// entries, each granting full control and handed down to sub-folders and files: the current
// user (the process token's user), SYSTEM (S-1-5-18) and the Administrators group
// (S-1-5-32-544). Elevated programs run as an administrator and services as SYSTEM, so they keep
// their way in; other users and the processes of lower integrity that a shared temporary
// directory lets in get none. Not copyable (the descriptor points into the object).
class CPrivateFolderSecurity {
public:
    CPrivateFolderSecurity() = default;
    CPrivateFolderSecurity(const CPrivateFolderSecurity&) = delete;
    CPrivateFolderSecurity& operator=(const CPrivateFolderSecurity&) = delete;

    // Builds the descriptor. False with the reason in the last error when the user cannot be
    // read from the process token or a system call refuses the entries.
    bool Init();

    // The attributes for CreateDirectoryW (not inheritable as a handle); valid after a
    // successful Init while this object lives.
    SECURITY_ATTRIBUTES* Attributes() { return &m_attributes; }

private:
    std::vector<BYTE> m_user;            // TOKEN_USER of the process token, its SID inside
    std::vector<BYTE> m_system;          // SID of SYSTEM
    std::vector<BYTE> m_administrators;  // SID of the Administrators group
    std::vector<BYTE> m_acl;             // the DACL, three allowing entries
    SECURITY_DESCRIPTOR m_descriptor{};
    SECURITY_ATTRIBUTES m_attributes{};
};
