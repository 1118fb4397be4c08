#include "platform/CreateFolderPath.h"

#include <gtest/gtest.h>

#include "support/TempDirFixture.h"

namespace {

class CreateFolderPathTest : public CTempDirFixture {
protected:
    bool IsFolder(const std::wstring& path)
    {
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    }
};

// An existing folder, with or without a trailing separator, is simply accepted.
TEST_F(CreateFolderPathTest, ExistingFolder)
{
    EXPECT_TRUE(CreateFolderPath(Dir().c_str()));
    EXPECT_TRUE(CreateFolderPath((Dir() + L"\\").c_str()));
    EXPECT_TRUE(CreateFolderPath((Dir() + L"/").c_str()));
}

// Missing levels are created from the outermost down.
TEST_F(CreateFolderPathTest, CreatesMissingParents)
{
    ASSERT_TRUE(::CreateDirectoryW(PathOf(L"a").c_str(), nullptr));
    EXPECT_TRUE(CreateFolderPath(PathOf(L"a\\b\\c").c_str()));
    EXPECT_TRUE(IsFolder(PathOf(L"a\\b\\c")));
    EXPECT_TRUE(CreateFolderPath(PathOf(L"x/y/z/").c_str()));
    EXPECT_TRUE(IsFolder(PathOf(L"x\\y\\z")));
}

// A file where a folder must go makes it fail, at the end or in between.
TEST_F(CreateFolderPathTest, FileInTheWay)
{
    ASSERT_TRUE(::CreateDirectoryW(PathOf(L"a").c_str(), nullptr));
    MakeFile(L"a\\b", {1});
    EXPECT_FALSE(CreateFolderPath(PathOf(L"a\\b\\c").c_str()));
    EXPECT_FALSE(CreateFolderPath(PathOf(L"a\\b").c_str()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), ::GetLastError());
}

// A bare drive root is refused; a drive that does not exist cannot be climbed out of.
TEST_F(CreateFolderPathTest, Roots)
{
    EXPECT_TRUE(CreateFolderPath(L"C:\\"));  // it exists: accepted before the root check
    EXPECT_FALSE(CreateFolderPath(L"Q:\\"));
    EXPECT_FALSE(CreateFolderPath(L"\\\\?\\Q:\\"));
    EXPECT_FALSE(CreateFolderPath(L"Q:\\a\\b"));
    EXPECT_TRUE(CreateFolderPath(L"\\"));
}

}  // namespace
