// A folder's access list as Windows reports it, for tests of who may enter the folder.
#pragma once

#include <windows.h>

// Reads the DACL of the folder at `path` through a handle opened for READ_CONTROL only, and owns
// the security descriptor it lives in. Not copyable.
class CFolderDacl {
public:
    explicit CFolderDacl(const wchar_t* path);
    CFolderDacl(const CFolderDacl&) = delete;
    CFolderDacl& operator=(const CFolderDacl&) = delete;
    ~CFolderDacl();

    // ERROR_SUCCESS when the list was read, else the reason.
    DWORD Error() const { return m_error; }
    // The list (null when the folder has none or it could not be read) and its descriptor.
    PACL Acl() const { return m_acl; }
    PSECURITY_DESCRIPTOR Descriptor() const { return m_descriptor; }

private:
    DWORD m_error = ERROR_INVALID_HANDLE;
    PACL m_acl = nullptr;                         // inside m_descriptor
    PSECURITY_DESCRIPTOR m_descriptor = nullptr;  // from GetSecurityInfo, freed with LocalFree
};
