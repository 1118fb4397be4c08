#include "platform/LongPath.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/CreateFolderPath.h"
#include "platform/DeleteFileForced.h"
#include "platform/FileEnumerator.h"
#include "platform/FileHandle.h"
#include "platform/FileSystemCalls.h"
#include "platform/FindFileInfo.h"
#include "platform/FolderQueries.h"
#include "support/TempDirFixture.h"
#include "support/WideText.h"

namespace {

// A component of 30 characters; ten of them make a path well past 260.
const std::wstring kPart = L"component-of-thirty-characters";

std::wstring Deep(const std::wstring& base, int levels)
{
    std::wstring path = base;
    for (int i = 0; i < levels; i++)
        path += L"\\" + kPart;
    return path;
}

struct PathCase {
    std::wstring path;
    std::wstring expected;
};

// Short full paths, and paths already in the extended or device form, go to Windows unchanged.
TEST(LongPathTest, ShortAndPrefixedPathsStay)
{
    const std::wstring longTail = Deep(L"", 10);
    const PathCase cases[] = {
        {L"C:\\short\\file.txt", L"C:\\short\\file.txt"},
        {L"C:/short/./file.txt", L"C:/short/./file.txt"},
        {L"\\\\server\\share\\file.txt", L"\\\\server\\share\\file.txt"},
        {L"\\\\?\\C:" + longTail, L"\\\\?\\C:" + longTail},
        {L"\\\\?\\UNC\\server\\share" + longTail, L"\\\\?\\UNC\\server\\share" + longTail},
        {L"\\\\.\\C:" + longTail, L"\\\\.\\C:" + longTail},
    };
    for (const PathCase& c : cases)
        EXPECT_EQ(c.expected, Str(ToSystemPath(c.path.c_str()))) << c.path;
}

// Long drive paths become their full form behind "\\?\": slashes turned into backslashes and
// "." and ".." folded as Windows does for a plain path, since the extended form does neither.
TEST(LongPathTest, LongPathsTakeTheExtendedForm)
{
    const std::wstring tail = Deep(L"", 10);
    const PathCase cases[] = {
        {L"C:" + tail, L"\\\\?\\C:" + tail},
        {L"C:" + tail + L"/x/./y/../z.txt", L"\\\\?\\C:" + tail + L"\\x\\z.txt"},
        {L"D:\\" + std::wstring(kLongPathThreshold - 3, L'n'),
         L"\\\\?\\D:\\" + std::wstring(kLongPathThreshold - 3, L'n')},
        {L"\\\\server\\share" + tail, L"\\\\?\\UNC\\server\\share" + tail},
    };
    for (const PathCase& c : cases)
        EXPECT_EQ(c.expected, Str(ToSystemPath(c.path.c_str()))) << c.path;
    // One character less than the threshold still goes as it is.
    const std::wstring below = L"D:\\" + std::wstring(kLongPathThreshold - 4, L'n');
    EXPECT_EQ(below, Str(ToSystemPath(below.c_str())));
}

// The extended form of full paths: drive and network paths get their prefix, others stay.
TEST(LongPathTest, ExtendFullPath)
{
    const PathCase cases[] = {
        {L"C:\\a\\b", L"\\\\?\\C:\\a\\b"},  {L"\\\\srv\\share\\a", L"\\\\?\\UNC\\srv\\share\\a"},
        {L"\\\\?\\C:\\a", L"\\\\?\\C:\\a"}, {L"\\\\.\\pipe\\x", L"\\\\.\\pipe\\x"},
        {L"relative\\a", L"relative\\a"},
    };
    for (const PathCase& c : cases)
        EXPECT_EQ(c.expected, Str(ExtendFullPath(c.path.c_str()))) << c.path;
}

class LongPathFilesTest : public CTempDirFixture {};

// Every file system call of the platform layer works on paths far past 260 characters, given
// in the plain form.
TEST_F(LongPathFilesTest, FileCallsTakeAnyLength)
{
    const std::wstring folder = Deep(Dir(), 12);
    ASSERT_GT(folder.size(), 360u);
    ASSERT_TRUE(CreateFolderPath(folder.c_str()));
    CEntryInfo info;
    ASSERT_TRUE(FindFileInfo(folder.c_str(), info));
    EXPECT_TRUE(info.IsFolder());

    const std::wstring file = folder + L"\\data.bin";
    const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5};
    CFileHandle writer;
    ASSERT_TRUE(writer.OpenForWriting(file.c_str(), /*createAlways=*/true));
    UINT32 done = 0;
    ASSERT_TRUE(writer.WriteAll(bytes.data(), static_cast<UINT32>(bytes.size()), done));
    ASSERT_TRUE(writer.Close());
    CFileHandle reader;
    ASSERT_TRUE(reader.OpenForReading(file.c_str(), /*shareWrite=*/false));
    std::vector<uint8_t> back(bytes.size());
    ASSERT_TRUE(reader.ReadAll(back.data(), static_cast<UINT32>(back.size()), done));
    EXPECT_EQ(bytes, back);
    ASSERT_TRUE(reader.Close());

    FILETIME time{0x12345678, 0x01D00000};
    EXPECT_TRUE(SetPathTimes(file.c_str(), nullptr, nullptr, &time));
    ASSERT_TRUE(FindFileInfo(file.c_str(), info));
    EXPECT_EQ(5u, info.size);
    EXPECT_EQ(time.dwHighDateTime, info.writeTime.dwHighDateTime);
    EXPECT_TRUE(SetPathAttributes(file.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_NE(0u, GetPathAttributes(file.c_str()) & FILE_ATTRIBUTE_READONLY);

    CFileEnumerator enumerator;
    enumerator.Open((folder + L"\\").c_str());
    ASSERT_TRUE(enumerator.Next(info));
    EXPECT_EQ(L"data.bin", Str(info.name));
    EXPECT_FALSE(enumerator.Next(info));
    ASSERT_TRUE(enumerator.Close());

    EXPECT_TRUE(DeleteFileForced(file.c_str()));
    EXPECT_FALSE(FileOrFolderExists(file.c_str()));
    EXPECT_TRUE(RemoveFolder(folder.c_str()));
    EXPECT_FALSE(FileOrFolderExists(folder.c_str()));
}

// A short relative path inside a long current folder is long as well.
TEST_F(LongPathFilesTest, RelativePathInLongCurrentFolder)
{
    const std::wstring folder = Deep(Dir(), 9);
    ASSERT_TRUE(CreateFolderPath(folder.c_str()));
    CWideString saved;
    ASSERT_TRUE(GetCurrentFolder(saved));
    if (!SetCurrentFolder(folder.c_str()))
        GTEST_SKIP() << "this system takes no long current folder";
    CWideString current;
    EXPECT_TRUE(GetCurrentFolder(current));
    EXPECT_EQ(folder, Str(current));
    EXPECT_EQ(L"\\\\?\\" + folder + L"\\x.txt", Str(ToSystemPath(L"x.txt")));
    EXPECT_TRUE(CreateFolder(L"sub"));
    EXPECT_TRUE(FileOrFolderExists((folder + L"\\sub").c_str()));
    EXPECT_TRUE(SetCurrentFolder(saved));
}

}  // namespace
