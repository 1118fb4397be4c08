/*
 * Opens the folder with READ_CONTROL only and asks Windows for its DACL. It keeps the error code,
 * and it keeps the descriptor that the ACL pointer lives in until destruction.
 */
#include "support/FolderDacl.h"

#include <aclapi.h>

CFolderDacl::CFolderDacl(const wchar_t* path)
{
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a directory at all.
    HANDLE handle = ::CreateFileW(path, READ_CONTROL,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        m_error = ::GetLastError();
        return;
    }
    m_error = ::GetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                &m_acl, nullptr, &m_descriptor);
    ::CloseHandle(handle);
}

CFolderDacl::~CFolderDacl()
{
    if (m_descriptor != nullptr)
        ::LocalFree(m_descriptor);
}
