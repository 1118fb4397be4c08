#include "launcher/CurrentFolderSwitch.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/FolderQueries.h"
#include "support/TempDirFixture.h"
#include "support/WideText.h"

namespace {

class CurrentFolderSwitchTest : public CTempDirFixture {
protected:
    void SetUp() override
    {
        CTempDirFixture::SetUp();
        ASSERT_TRUE(GetCurrentFolder(m_saved));
        ASSERT_TRUE(::CreateDirectoryW(PathOf(L"saved").c_str(), nullptr));
        ASSERT_TRUE(::CreateDirectoryW(PathOf(L"temp").c_str(), nullptr));
        ASSERT_TRUE(SetCurrentFolder(PathOf(L"saved").c_str()));
    }
    void TearDown() override
    {
        SetCurrentFolder(m_saved);
        CTempDirFixture::TearDown();
    }

    static std::wstring Current()
    {
        CWideString current;
        EXPECT_TRUE(GetCurrentFolder(current));
        return Str(current);
    }

    CWideString m_saved;
};

// Entering makes the folder current; leaving puts the saved one back.
TEST_F(CurrentFolderSwitchTest, EntersAndComesBack)
{
    {
        CCurrentFolderSwitch folderSwitch;
        ASSERT_TRUE(folderSwitch.Enter(PathOf(L"temp").c_str()));
        EXPECT_EQ(PathOf(L"temp"), Current());
    }
    EXPECT_EQ(PathOf(L"saved"), Current());
}

// A saved folder that is gone by the end cannot come back: the system folder is made current
// instead, so the temporary folder is no longer current and can be removed.
TEST_F(CurrentFolderSwitchTest, LeavesTheFolderWhenTheSavedOneIsGone)
{
    CCurrentFolderSwitch folderSwitch;
    ASSERT_TRUE(folderSwitch.Enter(PathOf(L"temp").c_str()));
    ASSERT_TRUE(::RemoveDirectoryW(PathOf(L"saved").c_str()));
    folderSwitch.Leave();
    CWideString system;
    ASSERT_TRUE(GetSystemFolder(system));
    EXPECT_EQ(Str(system), Current());
    EXPECT_TRUE(::RemoveDirectoryW(PathOf(L"temp").c_str()));
}

// A folder that cannot be entered leaves the current one as it was, and so does leaving.
TEST_F(CurrentFolderSwitchTest, FolderThatCannotBeEntered)
{
    {
        CCurrentFolderSwitch folderSwitch;
        EXPECT_FALSE(folderSwitch.Enter(PathOf(L"none").c_str()));
        EXPECT_EQ(PathOf(L"saved"), Current());
    }
    EXPECT_EQ(PathOf(L"saved"), Current());
}

}  // namespace
