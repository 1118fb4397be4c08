#include "platform/FolderQueries.h"

#include <gtest/gtest.h>

#include "support/TempDirFixture.h"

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

}  // namespace
