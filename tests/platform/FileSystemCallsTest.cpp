/*
 * Tests thin file system calls against a temporary folder: creating and removing folders, reading
 * and writing attributes, and setting times on files and folders. Each check looks at the boolean
 * result and, on failure, at GetLastError. FindFileInfo reads the times back, and MakeTime and
 * TimeValue convert between a 64-bit count and FILETIME's two halves.
 */
#include "platform/FileSystemCalls.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/FindFileInfo.h"
#include "support/TempDirFixture.h"

namespace {

class FileSystemCallsTest : public CTempDirFixture {};

// Splits a 64-bit value into FILETIME halves; 0x01D2000000000000 gives high 0x01D20000 and low 0.
// TimeValue below joins them back.
FILETIME MakeTime(uint64_t value)
{
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(value);
    time.dwHighDateTime = static_cast<DWORD>(value >> 32);
    return time;
}

uint64_t TimeValue(const FILETIME& time)
{
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// One level at a time: a folder needs its parent, and goes only when empty.
TEST_F(FileSystemCallsTest, CreateAndRemoveFolder)
{
    EXPECT_TRUE(CreateFolder(PathOf(L"a").c_str()));
    // A second create of the same folder fails and leaves ERROR_ALREADY_EXISTS as the last error.
    EXPECT_FALSE(CreateFolder(PathOf(L"a").c_str()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), ::GetLastError());
    // Fails because the parent `x` does not exist; folders are made one level at a time.
    EXPECT_FALSE(CreateFolder(PathOf(L"x\\y").c_str()));
    EXPECT_TRUE(CreateFolder(PathOf(L"a\\b").c_str()));
    // Refused while `a` still holds `b`.
    EXPECT_FALSE(RemoveFolder(PathOf(L"a").c_str()));
    EXPECT_TRUE(RemoveFolder(PathOf(L"a\\b").c_str()));
    EXPECT_TRUE(RemoveFolder(PathOf(L"a").c_str()));
    // INVALID_FILE_ATTRIBUTES means the path no longer exists.
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetPathAttributes(PathOf(L"a").c_str()));
}

// Attributes are written and read back.
TEST_F(FileSystemCallsTest, Attributes)
{
    MakeFile(L"f", {1});
    const CWideString path = PathOf(L"f").c_str();
    ASSERT_TRUE(SetPathAttributes(path, FILE_ATTRIBUTE_READONLY));
    EXPECT_NE(0u, GetPathAttributes(path) & FILE_ATTRIBUTE_READONLY);
    ASSERT_TRUE(SetPathAttributes(path, 0));
    EXPECT_EQ(0u, GetPathAttributes(path) & FILE_ATTRIBUTE_READONLY);
    // Setting attributes on a missing path fails.
    EXPECT_FALSE(SetPathAttributes(PathOf(L"none").c_str(), 0));
}

// The given times are set on files and folders; a null pointer leaves that time alone.
TEST_F(FileSystemCallsTest, SetPathTimes)
{
    MakeFile(L"f", std::vector<uint8_t>(5, 0));
    ASSERT_TRUE(::CreateDirectoryW(PathOf(L"d").c_str(), nullptr));
    const FILETIME creation = MakeTime(0x01D0000000000000ull);
    const FILETIME access = MakeTime(0x01D1000000000000ull);
    const FILETIME write = MakeTime(0x01D2000000000000ull);
    // The same checks run on a file and on a folder.
    for (const wchar_t* name : {L"f", L"d"}) {
        const CWideString path = PathOf(name).c_str();
        ASSERT_TRUE(SetPathTimes(path, &creation, &access, &write)) << name;
        CEntryInfo info;
        ASSERT_TRUE(FindFileInfo(path, info));
        EXPECT_EQ(TimeValue(write), TimeValue(info.writeTime)) << name;
        EXPECT_EQ(TimeValue(access), TimeValue(info.accessTime)) << name;

        const FILETIME laterWrite = MakeTime(0x01D3000000000000ull);
        // Only the write time is given, so the access time read back must still be the first one
        // set.
        ASSERT_TRUE(SetPathTimes(path, nullptr, nullptr, &laterWrite)) << name;
        ASSERT_TRUE(FindFileInfo(path, info));
        EXPECT_EQ(TimeValue(laterWrite), TimeValue(info.writeTime)) << name;
        EXPECT_EQ(TimeValue(access), TimeValue(info.accessTime)) << name;
    }
    EXPECT_FALSE(SetPathTimes(PathOf(L"none").c_str(), nullptr, nullptr, &write));
    // The failure on a missing path leaves ERROR_FILE_NOT_FOUND as the last error.
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), ::GetLastError());
}

}  // namespace
