/*
 * Checks that CPrivateFolderSecurity builds security attributes whose DACL gives full control only
 * to the current user, SYSTEM and Administrators, both in the descriptor it hands out and on a
 * folder created with it. CExpectedSids reads the user SID from the process token and builds the
 * two well-known SIDs. AllowingEntries turns an ACL into SID, mask and flag triples that the tests
 * match against those SIDs. Init must succeed before Attributes is used. The folder test drops its
 * count and protection checks under Wine, which IsWine detects through an ntdll export.
 */
#include "platform/PrivateFolderSecurity.h"

#include <aclapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/FileSystemCalls.h"
#include "support/FolderDacl.h"
#include "support/TempDirFixture.h"

namespace {

// The SIDs the entries must name: the current user, SYSTEM and Administrators.
struct CExpectedSids {
    std::vector<BYTE> user;
    std::vector<BYTE> system;
    std::vector<BYTE> administrators;

    CExpectedSids()
    {
        HANDLE token = nullptr;
        EXPECT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
        DWORD size = 0;
        ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        // The size query just above is expected to fail, so its result is not checked; its only
        // job is to fill size with the buffer length TOKEN_USER needs.
        std::vector<BYTE> tokenUser(size);
        EXPECT_TRUE(::GetTokenInformation(token, TokenUser, tokenUser.data(), size, &size));
        ::CloseHandle(token);
        // The SID lies inside tokenUser, so its bytes are copied into user before that vector goes
        // out of scope.
        PSID sid = reinterpret_cast<TOKEN_USER*>(tokenUser.data())->User.Sid;
        user.assign(static_cast<BYTE*>(sid), static_cast<BYTE*>(sid) + ::GetLengthSid(sid));
        system = WellKnown(WinLocalSystemSid);
        administrators = WellKnown(WinBuiltinAdministratorsSid);
    }

    static std::vector<BYTE> WellKnown(WELL_KNOWN_SID_TYPE type)
    {
        std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
        DWORD size = SECURITY_MAX_SID_SIZE;
        EXPECT_TRUE(::CreateWellKnownSid(type, nullptr, sid.data(), &size));
        // CreateWellKnownSid writes the real length back into size, so the vector is trimmed from
        // SECURITY_MAX_SID_SIZE to exactly the SID's bytes.
        sid.resize(size);
        return sid;
    }
};

struct CAllowingEntry {
    PSID sid;
    ACCESS_MASK mask;
    BYTE flags;
};

// A null ACL gives an empty list. Every ACE must be an access-allowed ACE. Each sid points into
// the ACL's own memory, so the entries are only valid while that ACL lives.
std::vector<CAllowingEntry> AllowingEntries(PACL acl)
{
    std::vector<CAllowingEntry> entries;
    for (DWORD i = 0; acl != nullptr && i < acl->AceCount; i++) {
        void* ace = nullptr;
        EXPECT_TRUE(::GetAce(acl, i, &ace));
        const ACE_HEADER* header = static_cast<ACE_HEADER*>(ace);
        EXPECT_EQ(ACCESS_ALLOWED_ACE_TYPE, header->AceType);
        ACCESS_ALLOWED_ACE* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        // In an access-allowed ACE the SID starts at the SidStart field and runs on past it.
        entries.push_back({&allowed->SidStart, allowed->Mask, header->AceFlags});
    }
    return entries;
}

bool SameSid(PSID sid, const std::vector<BYTE>& expected)
{
    // EqualSid takes non-const SIDs, hence the const_cast on the stored bytes.
    return ::EqualSid(sid, const_cast<BYTE*>(expected.data())) != FALSE;
}

bool IsWine()
{
    // Only Wine's ntdll exports wine_get_version.
    return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

class PrivateFolderSecurityTest : public CTempDirFixture {};

// The descriptor: a protected DACL of exactly three entries, full control handed down to
// folders and files, for the current user, SYSTEM and Administrators.
TEST_F(PrivateFolderSecurityTest, DescriptorHoldsThreeProtectedEntries)
{
    CPrivateFolderSecurity security;
    ASSERT_TRUE(security.Init());
    SECURITY_ATTRIBUTES* attributes = security.Attributes();
    EXPECT_EQ(sizeof(SECURITY_ATTRIBUTES), attributes->nLength);
    EXPECT_FALSE(attributes->bInheritHandle);
    PSECURITY_DESCRIPTOR descriptor = attributes->lpSecurityDescriptor;
    ASSERT_TRUE(::IsValidSecurityDescriptor(descriptor));

    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(::GetSecurityDescriptorControl(descriptor, &control, &revision));
    // SE_DACL_PROTECTED keeps the folder from taking entries from its parent.
    EXPECT_NE(0, control & SE_DACL_PROTECTED);
    BOOL present = FALSE;
    BOOL defaulted = TRUE;
    PACL acl = nullptr;
    ASSERT_TRUE(::GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted));
    EXPECT_TRUE(present);
    EXPECT_FALSE(defaulted);

    const CExpectedSids sids;
    const std::vector<CAllowingEntry> entries = AllowingEntries(acl);
    // ASSERT stops the test before entries[2] is read if the count differs.
    ASSERT_EQ(3u, entries.size());
    // The order is checked as well: user first, then SYSTEM, then Administrators.
    EXPECT_TRUE(SameSid(entries[0].sid, sids.user));
    EXPECT_TRUE(SameSid(entries[1].sid, sids.system));
    EXPECT_TRUE(SameSid(entries[2].sid, sids.administrators));
    for (const CAllowingEntry& entry : entries) {
        EXPECT_EQ(static_cast<ACCESS_MASK>(FILE_ALL_ACCESS), entry.mask);
        // Exactly these two flags: the entry is passed down to subfolders and files, yet still
        // applies to the folder itself.
        EXPECT_EQ(OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, entry.flags);
    }
}

// A folder made with it, read back with GetSecurityInfo: nobody but the three has an entry.
// Windows keeps the descriptor as given (protected, three entries). Wine 8 keeps no descriptor
// and derives one from the Unix mode it chose from ours: the user and SYSTEM with full control,
// and no entry for Everyone.
TEST_F(PrivateFolderSecurityTest, FolderReadsBackPrivate)
{
    CPrivateFolderSecurity security;
    ASSERT_TRUE(security.Init());
    const std::wstring path = PathOf(L"private");
    ASSERT_TRUE(CreateFolder(path.c_str(), security.Attributes()));

    const CFolderDacl dacl(path.c_str());
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), dacl.Error());
    const PACL acl = dacl.Acl();

    const CExpectedSids sids;
    const std::vector<CAllowingEntry> entries = AllowingEntries(acl);
    bool userAllowed = false;
    for (const CAllowingEntry& entry : entries) {
        EXPECT_TRUE(SameSid(entry.sid, sids.user) || SameSid(entry.sid, sids.system) ||
                    SameSid(entry.sid, sids.administrators));
        // Only the FILE_ALL_ACCESS bits are compared, because a read-back mask may carry other
        // bits besides them.
        EXPECT_EQ(static_cast<ACCESS_MASK>(FILE_ALL_ACCESS), entry.mask & FILE_ALL_ACCESS);
        userAllowed |= SameSid(entry.sid, sids.user);
    }
    // At least the current user must hold an entry, even on Wine.
    EXPECT_TRUE(userAllowed);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(::GetSecurityDescriptorControl(dacl.Descriptor(), &control, &revision));
    if (!IsWine()) {
        EXPECT_EQ(3u, entries.size());
        EXPECT_NE(0, control & SE_DACL_PROTECTED);
    }
}

}  // namespace
