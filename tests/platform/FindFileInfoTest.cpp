#include "platform/FindFileInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/StreamFunctions.h"
#include "support/TempDirFixture.h"

namespace {

class FindFileInfoTest : public CTempDirFixture {};

// A plain file: its size, attributes and stored name.
TEST_F(FindFileInfoTest, File)
{
    MakeFile(L"Data.bin", std::vector<uint8_t>(1234, 7));
    CEntryInfo info;
    ASSERT_TRUE(FindFileInfo(PathOf(L"Data.bin").c_str(), info));
    EXPECT_EQ(1234u, info.size);
    EXPECT_FALSE(info.IsFolder());
    EXPECT_FALSE(info.isAltStream);
    EXPECT_STREQ(L"Data.bin", info.name.Ptr());
    EXPECT_NE(0u, info.writeTime.dwLowDateTime | info.writeTime.dwHighDateTime);
    EXPECT_TRUE(FileExists(PathOf(L"Data.bin").c_str()));
    EXPECT_TRUE(FileOrFolderExists(PathOf(L"Data.bin").c_str()));
}

// A folder answers as a folder; FileExists says no to it.
TEST_F(FindFileInfoTest, Folder)
{
    ASSERT_TRUE(::CreateDirectoryW(PathOf(L"Sub").c_str(), nullptr));
    CEntryInfo info;
    ASSERT_TRUE(FindFileInfo(PathOf(L"Sub").c_str(), info));
    EXPECT_TRUE(info.IsFolder());
    EXPECT_STREQ(L"Sub", info.name.Ptr());
    EXPECT_FALSE(FileExists(PathOf(L"Sub").c_str()));
    EXPECT_TRUE(FileOrFolderExists(PathOf(L"Sub").c_str()));
}

// Nothing there: false, and the reason in the last error.
TEST_F(FindFileInfoTest, Missing)
{
    CEntryInfo info;
    EXPECT_FALSE(FindFileInfo(PathOf(L"none.txt").c_str(), info));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), ::GetLastError());
    EXPECT_FALSE(FileOrFolderExists(PathOf(L"none\\x.txt").c_str()));
    EXPECT_FALSE(FileExists(PathOf(L"none.txt").c_str()));
}

// Drive roots answer as folders named after the drive, with or without the extended prefix.
TEST_F(FindFileInfoTest, DriveRoot)
{
    const struct {
        const wchar_t* path;
        const wchar_t* name;
    } cases[] = {{L"C:\\", L"C:"}, {L"c:/", L"c:"}, {L"\\\\?\\C:\\", L"C:"}};
    for (const auto& c : cases) {
        CEntryInfo info;
        ASSERT_TRUE(FindFileInfo(c.path, info)) << c.path;
        EXPECT_TRUE(info.IsFolder()) << c.path;
        EXPECT_STREQ(c.name, info.name.Ptr()) << c.path;
        EXPECT_EQ(0u, info.size);
    }
}

// A single separator is the current drive's root: a folder without a name.
TEST_F(FindFileInfoTest, SingleSeparator)
{
    CEntryInfo info;
    ASSERT_TRUE(FindFileInfo(L"\\", info));
    EXPECT_TRUE(info.IsFolder());
    EXPECT_TRUE(info.name.IsEmpty());
}

// Wine resolves \\server\share through dosdevices\unc\server\share of its prefix, which this
// fixture makes as a real folder.
class FindFileInfoShareTest : public CTempDirFixture {
protected:
    void SetUp() override
    {
        CTempDirFixture::SetUp();
        wchar_t prefix[MAX_PATH];
        const DWORD length = ::GetEnvironmentVariableW(L"VELLICOR_WINEPREFIX", prefix, MAX_PATH);
        if (length == 0 || length >= MAX_PATH)
            GTEST_SKIP() << "not under the test Wine prefix";
        std::wstring unix(prefix, length);
        for (wchar_t& c : unix)
            c = c == L'/' ? L'\\' : c;
        m_server = L"Z:" + unix + L"\\dosdevices\\unc\\vtest-server" +
                   std::to_wstring(::GetCurrentProcessId());
        ::CreateDirectoryW((L"Z:" + unix + L"\\dosdevices\\unc").c_str(), nullptr);
        ASSERT_TRUE(::CreateDirectoryW(m_server.c_str(), nullptr));
        ASSERT_TRUE(::CreateDirectoryW((m_server + L"\\Share").c_str(), nullptr));
        m_uncServer = L"\\\\vtest-server" + std::to_wstring(::GetCurrentProcessId());
    }
    void TearDown() override
    {
        if (!m_server.empty()) {
            ::DeleteFileW((m_server + L"\\Share\\f.txt").c_str());
            ::RemoveDirectoryW((m_server + L"\\Share").c_str());
            ::RemoveDirectoryW(m_server.c_str());
        }
        CTempDirFixture::TearDown();
    }

    std::wstring m_server;     // the server folder inside the prefix
    std::wstring m_uncServer;  // \\server
};

// A share root answers as a folder named after the share, also in the extended UNC form.
TEST_F(FindFileInfoShareTest, ShareRoot)
{
    const std::wstring plain = m_uncServer + L"\\Share";
    const std::wstring extended = L"\\\\?\\UNC\\" + m_uncServer.substr(2) + L"\\Share";
    for (const std::wstring& path : {plain, extended}) {
        CEntryInfo info;
        ASSERT_TRUE(FindFileInfo(path.c_str(), info)) << path;
        EXPECT_TRUE(info.IsFolder()) << path;
        EXPECT_STREQ(L"Share", info.name.Ptr()) << path;
    }
    HANDLE file = ::CreateFileW((m_server + L"\\Share\\f.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                                CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    ::CloseHandle(file);
    CEntryInfo info;
    ASSERT_TRUE(FindFileInfo((plain + L"\\f.txt").c_str(), info));
    EXPECT_STREQ(L"f.txt", info.name.Ptr());
    EXPECT_FALSE(FindFileInfo((m_uncServer + L"\\NoShare").c_str(), info));
}

// A fake stream enumeration: the streams of every file it is asked about.
struct CFakeStream {
    const wchar_t* name;
    int64_t size;
};
std::vector<CFakeStream> g_fakeStreams;
DWORD g_fakeEndError = ERROR_HANDLE_EOF;
std::wstring g_fakeAskedFile;
size_t g_fakeNext = 0;
HANDLE g_fakeHandle = INVALID_HANDLE_VALUE;

bool FillFake(void* data)
{
    if (g_fakeNext >= g_fakeStreams.size()) {
        ::SetLastError(g_fakeEndError);
        return false;
    }
    auto* record = static_cast<WIN32_FIND_STREAM_DATA*>(data);
    record->StreamSize.QuadPart = g_fakeStreams[g_fakeNext].size;
    wcscpy(record->cStreamName, g_fakeStreams[g_fakeNext].name);
    g_fakeNext++;
    return true;
}

HANDLE WINAPI FakeFindFirstStream(LPCWSTR fileName, STREAM_INFO_LEVELS level, LPVOID data,
                                  DWORD flags)
{
    g_fakeAskedFile = fileName;
    EXPECT_EQ(FindStreamInfoStandard, level);
    EXPECT_EQ(0u, flags);
    g_fakeNext = 0;
    if (!FillFake(data))
        return INVALID_HANDLE_VALUE;
    // A real search handle, so that the caller's FindClose has something to close.
    WIN32_FIND_DATAW unused;
    g_fakeHandle = ::FindFirstFileW(L"C:\\*", &unused);
    EXPECT_NE(INVALID_HANDLE_VALUE, g_fakeHandle);
    return g_fakeHandle;
}

BOOL WINAPI FakeFindNextStream(HANDLE find, LPVOID data)
{
    EXPECT_EQ(g_fakeHandle, find);
    return FillFake(data) ? TRUE : FALSE;
}

// The stream functions are swapped for the fake (or removed) during each test.
class FindFileInfoStreamTest : public CTempDirFixture {
protected:
    void SetUp() override
    {
        CTempDirFixture::SetUp();
        m_saved = g_streamFunctions;
        g_streamFunctions.findFirst = FakeFindFirstStream;
        g_streamFunctions.findNext = FakeFindNextStream;
        g_fakeStreams = {{L"::$DATA", 10}, {L":note:$DATA", 5}, {L":Zone.Identifier:$DATA", 26}};
        g_fakeEndError = ERROR_HANDLE_EOF;
        g_fakeAskedFile.clear();
        MakeFile(L"file.txt", std::vector<uint8_t>(10, 1));
    }
    void TearDown() override
    {
        g_streamFunctions = m_saved;
        CTempDirFixture::TearDown();
    }

    CStreamFunctions m_saved;
};

// file.txt:note looks for :note:$DATA and answers it as file.txt:note with the stream's size.
TEST_F(FindFileInfoStreamTest, NamedStream)
{
    const struct {
        const wchar_t* suffix;
        const wchar_t* name;
        uint64_t size;
    } cases[] = {
        {L":note", L"file.txt:note", 5},
        {L":NOTE", L"file.txt:note", 5},
        {L":note:$data", L"file.txt:note", 5},
        {L":zone.identifier", L"file.txt:Zone.Identifier", 26},
        {L"::$DATA", L"file.txt::$DATA", 10},
    };
    for (const auto& c : cases) {
        CEntryInfo info;
        const std::wstring path = PathOf(L"file.txt") + c.suffix;
        ASSERT_TRUE(FindFileInfo(path.c_str(), info)) << path;
        EXPECT_STREQ(c.name, info.name.Ptr()) << path;
        EXPECT_EQ(c.size, info.size) << path;
        EXPECT_TRUE(info.isAltStream) << path;
        EXPECT_EQ(PathOf(L"file.txt"), g_fakeAskedFile) << path;
    }
}

// A stream the file does not have: ERROR_FILE_NOT_FOUND; another enumeration error stays.
TEST_F(FindFileInfoStreamTest, MissingStream)
{
    CEntryInfo info;
    EXPECT_FALSE(FindFileInfo((PathOf(L"file.txt") + L":other").c_str(), info));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), ::GetLastError());

    g_fakeEndError = ERROR_ACCESS_DENIED;
    EXPECT_FALSE(FindFileInfo((PathOf(L"file.txt") + L":other").c_str(), info));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), ::GetLastError());

    g_fakeStreams.clear();
    g_fakeEndError = ERROR_HANDLE_EOF;
    EXPECT_FALSE(FindFileInfo((PathOf(L"file.txt") + L":note").c_str(), info));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), ::GetLastError());
}

// A folder's stream loses the folder and reparse-point attributes.
TEST_F(FindFileInfoStreamTest, FolderStream)
{
    ASSERT_TRUE(::CreateDirectoryW(PathOf(L"dir").c_str(), nullptr));
    CEntryInfo info;
    ASSERT_TRUE(FindFileInfo((PathOf(L"dir") + L":note").c_str(), info));
    EXPECT_FALSE(info.IsFolder());
    EXPECT_STREQ(L"dir:note", info.name.Ptr());
}

// The stream of a bare drive is named after the drive; the drive root's has no name before it.
TEST_F(FindFileInfoStreamTest, DriveStream)
{
    CEntryInfo info;
    ASSERT_TRUE(FindFileInfo(L"C::note", info));
    EXPECT_STREQ(L"C::note", info.name.Ptr());
    EXPECT_EQ(L"C:", g_fakeAskedFile);
    ASSERT_TRUE(FindFileInfo(L"C:\\:note", info));
    EXPECT_STREQ(L":note", info.name.Ptr());
    EXPECT_EQ(L"C:\\", g_fakeAskedFile);
}

// A colon with nothing after it, or one before the last separator, names no stream.
TEST_F(FindFileInfoStreamTest, NotAStreamName)
{
    CEntryInfo info;
    EXPECT_FALSE(FindFileInfo((PathOf(L"file.txt") + L":").c_str(), info));
    EXPECT_TRUE(g_fakeAskedFile.empty());
    EXPECT_TRUE(FindFileInfo(L"C:\\", info));
    EXPECT_TRUE(g_fakeAskedFile.empty());
}

// When the file part does not exist, the whole path is looked up as a name.
TEST_F(FindFileInfoStreamTest, MissingFile)
{
    CEntryInfo info;
    EXPECT_FALSE(FindFileInfo((PathOf(L"none.txt") + L":note").c_str(), info));
    EXPECT_TRUE(g_fakeAskedFile.empty());
}

// Without the system's stream functions a stream cannot be found.
TEST_F(FindFileInfoStreamTest, FunctionsMissing)
{
    g_streamFunctions = CStreamFunctions();
    CEntryInfo info;
    EXPECT_FALSE(FindFileInfo((PathOf(L"file.txt") + L":note").c_str(), info));
    EXPECT_EQ(static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED), ::GetLastError());
}

// The functions found at start-up: a file without the named stream gives ERROR_FILE_NOT_FOUND.
TEST_F(FindFileInfoStreamTest, SystemFunctions)
{
    g_streamFunctions = m_saved;
    ASSERT_NE(nullptr, g_streamFunctions.findFirst);
    ASSERT_NE(nullptr, g_streamFunctions.findNext);
    CEntryInfo info;
    EXPECT_FALSE(FindFileInfo((PathOf(L"file.txt") + L":note").c_str(), info));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), ::GetLastError());
}

}  // namespace
