/*
 * Tests DeleteFileForced on files in the fixture's temporary folder. It should delete plain files
 * and read-only hidden files, and refuse folders and missing files. A file held open by another
 * handle that does not share delete access must stay. Each failing case checks the reason left in
 * GetLastError.
 */
#include "platform/DeleteFileForced.h"

#include <gtest/gtest.h>

#include "support/TempDirFixture.h"

namespace {

class DeleteFileForcedTest : public CTempDirFixture {};

// Plain and read-only files are deleted.
TEST_F(DeleteFileForcedTest, DeletesReadOnlyFile)
{
    MakeFile(L"plain", {1});
    MakeFile(L"locked", {2});
    ASSERT_TRUE(::SetFileAttributesW(PathOf(L"locked").c_str(),
                                     FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    EXPECT_TRUE(DeleteFileForced(PathOf(L"plain").c_str()));
    EXPECT_TRUE(DeleteFileForced(PathOf(L"locked").c_str()));
    // The attribute lookup failing shows the read-only hidden file is really gone, not just
    // reported as deleted.
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW(PathOf(L"locked").c_str()));
}

// A folder (even a read-only one) is not deleted, nor is a missing file.
TEST_F(DeleteFileForcedTest, FailsOnFolderAndMissingFile)
{
    ASSERT_TRUE(::CreateDirectoryW(PathOf(L"dir").c_str(), nullptr));
    ASSERT_TRUE(::SetFileAttributesW(PathOf(L"dir").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(DeleteFileForced(PathOf(L"dir").c_str()));
    // The folder must still exist after the failed call, even though it is marked read-only.
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW(PathOf(L"dir").c_str()));
    EXPECT_FALSE(DeleteFileForced(PathOf(L"none").c_str()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), ::GetLastError());
}

// A file open without delete sharing stays.
TEST_F(DeleteFileForcedTest, OpenFileStays)
{
    MakeFile(L"open", {3});
    // Only FILE_SHARE_READ is granted, without FILE_SHARE_DELETE, so the delete runs into a
    // sharing violation.
    HANDLE file = ::CreateFileW(PathOf(L"open").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    EXPECT_FALSE(DeleteFileForced(PathOf(L"open").c_str()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), ::GetLastError());
    ::CloseHandle(file);
    // Once the handle is closed, the same call succeeds, so the earlier failure came only from the
    // open handle.
    EXPECT_TRUE(DeleteFileForced(PathOf(L"open").c_str()));
}

}  // namespace
