#include "launcher/TempFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/FolderDacl.h"
#include "support/TempDirFixture.h"

namespace {

// The tests point TMP at the fixture's folder, so every temporary folder lands inside it.
class TempFolderTest : public CTempDirFixture {
protected:
    void SetUp() override
    {
        CTempDirFixture::SetUp();
        wchar_t saved[32768];
        const DWORD length = ::GetEnvironmentVariableW(L"TMP", saved, 32768);
        m_hadTmp = length != 0 && length < 32768;
        if (m_hadTmp)
            m_savedTmp.assign(saved, length);
        SetTmp(Dir() + L"\\");
    }
    void TearDown() override
    {
        ::SetEnvironmentVariableW(L"TMP", m_hadTmp ? m_savedTmp.c_str() : nullptr);
        CTempDirFixture::TearDown();
    }

    static void SetTmp(const std::wstring& value)
    {
        ASSERT_TRUE(::SetEnvironmentVariableW(L"TMP", value.c_str()));
    }

    static bool IsFolder(const wchar_t* path)
    {
        const DWORD attributes = ::GetFileAttributesW(path);
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    }

    static void WriteFile(const std::wstring& path, DWORD attributes)
    {
        HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, file);
        DWORD written = 0;
        ::WriteFile(file, "data", 4, &written, nullptr);
        ::CloseHandle(file);
        ASSERT_TRUE(::SetFileAttributesW(path.c_str(), attributes));
    }

    bool m_hadTmp = false;
    std::wstring m_savedTmp;
};

// The folder lies directly in the temporary directory and is named "7zS" plus eight digits or
// letters A to F: eleven characters, no trailing separator.
TEST_F(TempFolderTest, NameHasElevenCharacters)
{
    CTempFolder folder;
    EXPECT_TRUE(folder.Path().IsEmpty());
    ASSERT_TRUE(folder.Create(L"7zS"));
    const std::wstring path = folder.Path().Ptr();
    ASSERT_EQ(Dir().size() + 1 + 11, path.size());
    EXPECT_EQ(Dir() + L"\\7zS", path.substr(0, Dir().size() + 4));
    for (size_t i = Dir().size() + 4; i < path.size(); i++) {
        const wchar_t c = path[i];
        EXPECT_TRUE((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F')) << path;
    }
    EXPECT_TRUE(IsFolder(path.c_str()));
    EXPECT_TRUE(folder.Remove());
    EXPECT_FALSE(IsFolder(path.c_str()));
}

// Remove takes read-only files and folders with it; a second Remove has nothing to do.
TEST_F(TempFolderTest, RemoveDeletesEverything)
{
    CTempFolder folder;
    ASSERT_TRUE(folder.Create(L"7zS"));
    const std::wstring path = folder.Path().Ptr();
    ASSERT_TRUE(::CreateDirectoryW((path + L"\\sub").c_str(), nullptr));
    WriteFile(path + L"\\readonly.txt", FILE_ATTRIBUTE_READONLY);
    WriteFile(path + L"\\sub\\inner.dll", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    ASSERT_TRUE(::SetFileAttributesW((path + L"\\sub").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(folder.Remove());
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW(path.c_str()));
    EXPECT_TRUE(folder.Remove());
}

// Nothing made yet: Remove succeeds without touching anything.
TEST_F(TempFolderTest, RemoveWithoutCreate)
{
    CTempFolder folder;
    EXPECT_TRUE(folder.Remove());
}

// A second Create removes the first folder and makes a new one.
TEST_F(TempFolderTest, CreateAgainReplaces)
{
    CTempFolder folder;
    ASSERT_TRUE(folder.Create(L"7zS"));
    const std::wstring first = folder.Path().Ptr();
    ASSERT_TRUE(folder.Create(L"7zS"));
    EXPECT_FALSE(IsFolder(first.c_str()));
    EXPECT_TRUE(IsFolder(folder.Path()));
    EXPECT_TRUE(folder.Remove());
}

// A file still open makes Remove fail and the folder stay; once it is closed Remove succeeds.
TEST_F(TempFolderTest, OpenFileKeepsTheFolder)
{
    CTempFolder folder;
    ASSERT_TRUE(folder.Create(L"7zS"));
    const std::wstring path = folder.Path().Ptr();
    WriteFile(path + L"\\busy.txt", FILE_ATTRIBUTE_NORMAL);
    HANDLE file = ::CreateFileW((path + L"\\busy.txt").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    EXPECT_FALSE(folder.Remove());
    EXPECT_TRUE(IsFolder(path.c_str()));
    ::CloseHandle(file);
    EXPECT_TRUE(folder.Remove());
    EXPECT_FALSE(IsFolder(path.c_str()));
}

// A temporary directory that does not exist gives no folder, however long its path.
TEST_F(TempFolderTest, UnusableTemporaryDirectory)
{
    SetTmp(Dir() + L"\\missing\\");
    CTempFolder folder;
    EXPECT_FALSE(folder.Create(L"7zS"));
    EXPECT_TRUE(folder.Path().IsEmpty());
    EXPECT_TRUE(folder.Remove());

    SetTmp(L"C:\\" + std::wstring(270, L'x') + L"\\");
    EXPECT_FALSE(folder.Create(L"7zS"));
}

// A temporary directory as long as the system gives one (MAX_PATH - 2 characters with its
// separator) works: the folder, past MAX_PATH, is made there, takes files and goes again.
TEST_F(TempFolderTest, LongTemporaryDirectory)
{
    std::wstring deep = Dir();
    while (deep.size() < MAX_PATH - 2 - 30) {
        deep += L"\\a-temporary-level";
        ASSERT_TRUE(::CreateDirectoryW(deep.c_str(), nullptr));
    }
    deep += L"\\" + std::wstring(MAX_PATH - 4 - deep.size(), L't');
    ASSERT_TRUE(::CreateDirectoryW((L"\\\\?\\" + deep).c_str(), nullptr));
    SetTmp(deep + L"\\");
    CTempFolder folder;
    ASSERT_TRUE(folder.Create(L"7zS"));
    const std::wstring path = folder.Path().Ptr();
    EXPECT_EQ(deep + L"\\7zS", path.substr(0, deep.size() + 4));
    EXPECT_EQ(deep.size() + 12, path.size());
    WriteFile(L"\\\\?\\" + path + L"\\inside.txt", FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(folder.Remove());
    EXPECT_FALSE(IsFolder((L"\\\\?\\" + path).c_str()));
}

// No entry of `acl` (which must exist) names Everyone.
void ExpectNothingForEveryone(PACL acl)
{
    BYTE everyone[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(everyone);
    ASSERT_TRUE(::CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size));
    ASSERT_NE(nullptr, acl);
    for (DWORD i = 0; i < acl->AceCount; i++) {
        void* ace = nullptr;
        ASSERT_TRUE(::GetAce(acl, i, &ace));
        EXPECT_FALSE(::EqualSid(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, everyone));
    }
}

// The folder is private: read back with GetSecurityInfo it grants nothing to Everyone and full
// control to the current user (the whole descriptor is checked in PrivateFolderSecurityTest).
TEST_F(TempFolderTest, FolderIsPrivate)
{
    CTempFolder folder;
    ASSERT_TRUE(folder.Create(L"7zS"));
    {
        const CFolderDacl dacl(folder.Path());
        ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), dacl.Error());
        ExpectNothingForEveryone(dacl.Acl());
    }
    EXPECT_TRUE(folder.Remove());
}

// The clean-up tries again with growing waits: 100 ms doubling up to 2 s, the last one cut so
// that all of them add up to the bound.
TEST(TempFolderRetryTest, RetryWaits)
{
    EXPECT_EQ((std::vector<uint32_t>{100, 200, 400, 800, 1600, 2000, 2000, 2000, 900}),
              CleanupRetryWaits(10000));
    EXPECT_EQ((std::vector<uint32_t>{100, 200, 50}), CleanupRetryWaits(350));
    EXPECT_TRUE(CleanupRetryWaits(0).empty());
}

// A file held for a moment is removed by a later attempt; one held throughout makes the
// removal give up once the waits are spent, with the folder still there.
TEST_F(TempFolderTest, RemoveTriesAgain)
{
    CTempFolder folder;
    ASSERT_TRUE(folder.Create(L"7zS"));
    const std::wstring path = folder.Path().Ptr();
    WriteFile(path + L"\\held.txt", FILE_ATTRIBUTE_NORMAL);
    HANDLE held = ::CreateFileW((path + L"\\held.txt").c_str(), GENERIC_READ, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    const DWORD start = ::GetTickCount();
    EXPECT_FALSE(folder.RemoveWithRetries(350));
    EXPECT_GE(::GetTickCount() - start, 300u);
    EXPECT_TRUE(IsFolder(path.c_str()));

    std::thread release([held] {
        ::Sleep(300);
        ::CloseHandle(held);
    });
    EXPECT_TRUE(folder.RemoveWithRetries(5000));
    release.join();
    EXPECT_FALSE(IsFolder(path.c_str()));
}

}  // namespace
