/*
 * Builds a security descriptor whose protected DACL gives full file access to the current user,
 * LocalSystem and the Administrators group, inherited by files and subfolders, and offers it as
 * SECURITY_ATTRIBUTES. Init must succeed before m_attributes is used. The attributes point at
 * m_descriptor and the descriptor at m_acl's buffer, so the object must stay in place, unchanged,
 * while they are used.
 */
#include "platform/PrivateFolderSecurity.h"

#include "platform/WinHandle.h"

namespace {

bool ReadTokenUser(std::vector<BYTE>& user)
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    const CWinHandle owned(token);
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0)
        return false;
    user.resize(size);
    return ::GetTokenInformation(token, TokenUser, user.data(), size, &size) != FALSE;
}

bool MakeWellKnownSid(WELL_KNOWN_SID_TYPE type, std::vector<BYTE>& sid)
{
    DWORD size = SECURITY_MAX_SID_SIZE;
    sid.resize(size);
    // SECURITY_MAX_SID_SIZE holds any well-known SID; the buffer is not shrunk to the length
    // written.
    return ::CreateWellKnownSid(type, /*DomainSid=*/nullptr, sid.data(), &size) != FALSE;
}

// What one allowing entry for `sid` takes in an ACL.
DWORD AllowingEntrySize(PSID sid)
{
    // ACCESS_ALLOWED_ACE ends with a DWORD that holds the first bytes of the SID, so that DWORD is
    // subtracted and the whole SID length added.
    return sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + ::GetLengthSid(sid);
}

}  // namespace

bool CPrivateFolderSecurity::Init()
{
    if (!ReadTokenUser(m_user) || !MakeWellKnownSid(WinLocalSystemSid, m_system) ||
        !MakeWellKnownSid(WinBuiltinAdministratorsSid, m_administrators))
        return false;
    const PSID sids[] = {reinterpret_cast<TOKEN_USER*>(m_user.data())->User.Sid, m_system.data(),
                         m_administrators.data()};

    DWORD aclSize = sizeof(ACL);
    for (PSID sid : sids)
        aclSize += AllowingEntrySize(sid);
    // ACLs are DWORD-aligned.
    aclSize = (aclSize + 3) & ~3u;
    m_acl.assign(aclSize, 0);
    PACL acl = reinterpret_cast<PACL>(m_acl.data());
    if (!::InitializeAcl(acl, aclSize, ACL_REVISION))
        return false;
    for (PSID sid : sids) {
        // Each entry is inherited by files (OBJECT_INHERIT_ACE) and by subfolders
        // (CONTAINER_INHERIT_ACE).
        if (!::AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                                     FILE_ALL_ACCESS, sid))
            return false;
    }

    // SE_DACL_PROTECTED keeps entries inherited from the parent folder out of the folder's DACL,
    // so only these three apply.
    if (!::InitializeSecurityDescriptor(&m_descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorDacl(&m_descriptor, /*bDaclPresent=*/TRUE, acl,
                                     /*bDaclDefaulted=*/FALSE) ||
        !::SetSecurityDescriptorControl(&m_descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
        return false;
    m_attributes.nLength = sizeof(m_attributes);
    m_attributes.lpSecurityDescriptor = &m_descriptor;
    m_attributes.bInheritHandle = FALSE;
    return true;
}
