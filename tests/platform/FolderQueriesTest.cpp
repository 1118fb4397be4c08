#include "platform/FolderQueries.h"

#include <gtest/gtest.h>

#include "platform/CreateFolderPath.h"
#include "platform/FindFileInfo.h"
#include "support/TempDirFixture.h"
#include "support/WideText.h"

namespace {

class FolderQueriesTest : public CTempDirFixture {};

// The temporary folder is a full path ending with a backslash.
TEST_F(FolderQueriesTest, TempFolder)
{
    CWideString folder;
    ASSERT_TRUE(GetTempFolder(folder));
    EXPECT_EQ(L'\\', folder.Back());
    EXPECT_EQ(L':', folder[1]);
}

// Setting the current folder and reading it back; a missing folder cannot be made current.
TEST_F(FolderQueriesTest, CurrentFolder)
{
    CWideString saved;
    ASSERT_TRUE(GetCurrentFolder(saved));
    ASSERT_TRUE(SetCurrentFolder(Dir().c_str()));
    CWideString current;
    EXPECT_TRUE(GetCurrentFolder(current));
    EXPECT_STREQ(Dir().c_str(), current.Ptr());
    EXPECT_FALSE(SetCurrentFolder((Dir() + L"\\none").c_str()));
    EXPECT_TRUE(SetCurrentFolder(saved));
}

// Sets an environment variable for the life of the object, then puts the old value back.
class CScopedVariable {
public:
    CScopedVariable(const wchar_t* name, const std::wstring& value) : m_name(name)
    {
        m_had = GetEnvironmentText(name, m_saved);
        EXPECT_TRUE(::SetEnvironmentVariableW(name, value.c_str()));
    }
    ~CScopedVariable() { ::SetEnvironmentVariableW(m_name, m_had ? m_saved.Ptr() : nullptr); }

private:
    const wchar_t* m_name;
    bool m_had = false;
    CWideString m_saved;
};

// Texts longer than MAX_PATH come back whole: the buffers grow to fit.
TEST_F(FolderQueriesTest, LongTextsComeBackWhole)
{
    const std::wstring value(700, L'v');
    {
        const CScopedVariable variable(L"VELLICOR_LONG_TEST", value);
        CWideString text;
        ASSERT_TRUE(GetEnvironmentText(L"VELLICOR_LONG_TEST", text));
        EXPECT_EQ(value, Str(text));
    }
    CWideString text;
    EXPECT_FALSE(GetEnvironmentText(L"VELLICOR_LONG_TEST", text));

    // The system gives a temporary folder of up to MAX_PATH - 2 characters with its separator
    // (Wine and Windows alike); the longest comes back whole.
    std::wstring deep = Dir();
    while (deep.size() < MAX_PATH - 3 - 20)
        deep += L"\\a-folder-name";
    deep += L"\\" + std::wstring(MAX_PATH - 4 - deep.size(), L'x');
    ASSERT_TRUE(CreateFolderPath(deep.c_str()));
    const CScopedVariable tmp(L"TMP", deep + L"\\");
    CWideString folder;
    ASSERT_TRUE(GetTempFolder(folder));
    EXPECT_EQ(deep + L"\\", Str(folder));
    EXPECT_EQ(MAX_PATH - 2u, folder.Len());
}

// The program's own path, the system and Windows folders: full paths of existing things.
TEST_F(FolderQueriesTest, SystemPaths)
{
    wchar_t expected[MAX_PATH + 1];
    const DWORD length = ::GetModuleFileNameW(nullptr, expected, MAX_PATH + 1);
    CWideString module;
    ASSERT_TRUE(GetModulePath(nullptr, module));
    EXPECT_EQ(std::wstring(expected, length), Str(module));

    CWideString system;
    ASSERT_TRUE(GetSystemFolder(system));
    EXPECT_TRUE(FileExists(system + L"\\kernel32.dll"));
    CWideString windows;
    ASSERT_TRUE(GetWindowsFolder(windows));
    EXPECT_EQ(L':', windows[1]);
    CEntryInfo info;
    EXPECT_TRUE(FindFileInfo(windows, info) && info.IsFolder());
}

// The short form of a long existing path names the same entry in fewer characters.
TEST_F(FolderQueriesTest, ShortFormOfLongPath)
{
    std::wstring deep = Dir();
    while (deep.size() < 300)
        deep += L"\\another-rather-long-folder-name";
    ASSERT_TRUE(CreateFolderPath(deep.c_str()));
    MakeFile(deep.substr(Dir().size() + 1) + L"\\file.txt", {1});
    CWideString shortPath;
    if (!GetShortFormPath((deep + L"\\file.txt").c_str(), shortPath))
        GTEST_SKIP() << "the volume keeps no short names";
    EXPECT_LT(shortPath.Len(), deep.size());
    EXPECT_TRUE(FileExists(shortPath));
    EXPECT_FALSE(GetShortFormPath((deep + L"\\none.txt").c_str(), shortPath));
}

}  // namespace
