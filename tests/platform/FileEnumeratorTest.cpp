#include "platform/FileEnumerator.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/TempDirFixture.h"

namespace {

class FileEnumeratorTest : public CTempDirFixture {
protected:
    // Name to size (folders: -1) of everything the enumerator returns for the fixture folder.
    std::map<std::wstring, int64_t> Walk(CFileEnumerator& enumerator)
    {
        std::map<std::wstring, int64_t> found;
        enumerator.Open((Dir() + L"\\").c_str());
        CEntryInfo info;
        while (enumerator.Next(info))
            found[info.name.Ptr()] = info.IsFolder() ? -1 : static_cast<int64_t>(info.size);
        EXPECT_EQ(static_cast<DWORD>(ERROR_NO_MORE_FILES), ::GetLastError());
        return found;
    }
};

// Files and folders come back with their sizes; "." and ".." never do.
TEST_F(FileEnumeratorTest, ListsEntriesWithoutDotFolders)
{
    MakeFile(L"a.txt", std::vector<uint8_t>(3, 1));
    MakeFile(L"b.bin", {});
    ASSERT_TRUE(::CreateDirectoryW(PathOf(L"sub").c_str(), nullptr));
    CFileEnumerator enumerator;
    const std::map<std::wstring, int64_t> expected = {{L"a.txt", 3}, {L"b.bin", 0}, {L"sub", -1}};
    EXPECT_EQ(expected, Walk(enumerator));
    // A second Open starts over with a new search.
    EXPECT_EQ(expected, Walk(enumerator));
    EXPECT_TRUE(enumerator.Close());
}

// An empty folder has no entries.
TEST_F(FileEnumeratorTest, EmptyFolder)
{
    CFileEnumerator enumerator;
    EXPECT_TRUE(Walk(enumerator).empty());
}

// A folder that does not exist gives no entry and keeps failing.
TEST_F(FileEnumeratorTest, MissingFolder)
{
    CFileEnumerator enumerator;
    enumerator.Open((PathOf(L"none") + L"\\").c_str());
    CEntryInfo info;
    EXPECT_FALSE(enumerator.Next(info));
    EXPECT_NE(static_cast<DWORD>(ERROR_SUCCESS), ::GetLastError());
    EXPECT_FALSE(enumerator.Next(info));
}

}  // namespace
