#include "extraction/RunExtraction.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/FormatRegistry.h"
#include "base/ComPtr.h"
#include "platform/ProgramInstance.h"
#include "support/SolidTestArchive.h"
#include "support/TempDirFixture.h"
#include "support/TestManifest.h"
#include "support/WideText.h"

// One extraction run through the real registry, opening, handler and sink, over archives made
// by bsdtar (tests/fixtures/make-extraction-7z.sh: the files the test manifest lists, and a
// folder), libarchive's test suite, and liblzma's encoders (support/SolidTestArchive.h).

namespace {

using CBytes = std::vector<uint8_t>;

CBytes ReadFixture(const std::string& relativePath)
{
    std::ifstream file("..\\fixtures\\" + relativePath, std::ios::binary);
    EXPECT_TRUE(file.good()) << relativePath;
    return CBytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// 2022-05-06 07:08:09 UTC, the time of every entry of manifest-files.7z.
constexpr UINT64 kFixtureTime = 0x1D861180A755280ull;

class RunExtractionTest : public CTempDirFixture {
protected:
    void SetUp() override
    {
        CTempDirFixture::SetUp();
        g_programInstance = ::GetModuleHandleW(nullptr);
        m_registry = new CFormatRegistry;
        m_registry->LoadFormats();
    }

    // Runs one extraction of the archive file `archiveName` (in the test folder) into `output`
    // (below the test folder).
    HRESULT Run(const std::wstring& archiveName, const std::wstring& output, bool showProgress,
                CHeldFiles* heldFiles = nullptr)
    {
        m_dataError = true;
        m_message = L"stale";
        return RunExtraction(m_registry, CWideString(PathOf(archiveName).c_str()),
                             CWideString(PathOf(output).c_str()), showProgress, heldFiles,
                             m_dataError, m_message);
    }

    static UINT64 WriteTimeOf(const std::wstring& path)
    {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        EXPECT_TRUE(::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data));
        return (static_cast<UINT64>(data.ftLastWriteTime.dwHighDateTime) << 32) |
               data.ftLastWriteTime.dwLowDateTime;
    }

    CComPtr<CFormatRegistry> m_registry;
    bool m_dataError = true;
    CWideString m_message;
};

}  // namespace

// The whole archive lands in a folder that did not exist, byte for byte with the archive's
// times, with and without the progress window; the archive file is no longer held open after.
TEST_F(RunExtractionTest, ExtractsEverythingIntoANewFolder)
{
    MakeFile(L"setup.exe", ReadFixture("bsdtar\\manifest-files.7z"));
    for (const bool showProgress : {false, true}) {
        SCOPED_TRACE(showProgress);
        const std::wstring output = showProgress ? L"with\\window" : L"without\\window";
        ASSERT_EQ(S_OK, Run(L"setup.exe", output, showProgress));
        EXPECT_FALSE(m_dataError);
        EXPECT_EQ(L"", Str(m_message));
        for (const wchar_t* item :
             {kTestFileA, kTestFileB, kTestFileEmpty, kTestFileLatin1, kTestFileBig}) {
            const std::wstring path = PathOf(output + L"\\" + item);
            EXPECT_EQ(TestManifestContents(item), ReadWholeFile(path));
            EXPECT_EQ(kFixtureTime, WriteTimeOf(path));
        }
        const DWORD folder = ::GetFileAttributesW(PathOf(output + L"\\folder").c_str());
        EXPECT_NE(0u, folder & FILE_ATTRIBUTE_DIRECTORY);
        EXPECT_EQ(kFixtureTime, WriteTimeOf(PathOf(output + L"\\folder")));
    }
    EXPECT_TRUE(::DeleteFileW(PathOf(L"setup.exe").c_str()));
}

// The failures the driver finds itself: no archive file, a file that is no archive, an output
// folder that cannot be made (string 3003 with the folder and its trailing backslash).
TEST_F(RunExtractionTest, DriverFailures)
{
    EXPECT_EQ(E_FAIL, Run(L"missing.exe", L"out", false));
    EXPECT_EQ(L"Can not find archive file", Str(m_message));
    EXPECT_FALSE(m_dataError);

    MakeFile(L"plain.exe", std::vector<uint8_t>(5000, 'x'));
    EXPECT_EQ(S_FALSE, Run(L"plain.exe", L"out", false));
    EXPECT_EQ(L"Can not open the file as archive", Str(m_message));

    MakeFile(L"setup.exe", ReadFixture("bsdtar\\manifest-files.7z"));
    MakeFile(L"blocker", {1});
    EXPECT_EQ(E_FAIL, Run(L"setup.exe", L"blocker\\sub", true));
    EXPECT_EQ(L"Cannot create folder '" + PathOf(L"blocker\\sub\\") + L"'", Str(m_message));
    EXPECT_FALSE(m_dataError);
}

// Item failures: damaged data sets the data-error flag; a method without codec gives
// "Unsupported Method"; a file the manifest does not list is a data error.
TEST_F(RunExtractionTest, ItemFailures)
{
    CBytes damaged = ReadFixture("bsdtar\\manifest-files.7z");
    for (size_t i = 40; i < 120; i++)
        damaged[i] ^= 0x33;
    MakeFile(L"damaged.exe", damaged);
    EXPECT_EQ(E_FAIL, Run(L"damaged.exe", L"out1", false));
    EXPECT_TRUE(m_dataError);
    EXPECT_EQ(L"", Str(m_message));

    MakeFile(L"bzip2.exe", ReadFixture("libarchive\\test_read_format_7zip_bzip2.7z"));
    EXPECT_EQ(E_FAIL, Run(L"bzip2.exe", L"out2", true));
    EXPECT_FALSE(m_dataError);
    EXPECT_EQ(L"Unsupported Method", Str(m_message));

    MakeFile(L"unlisted.exe", ReadFixture("bsdtar\\payload-copy.7z"));
    EXPECT_EQ(E_FAIL, Run(L"unlisted.exe", L"out3", false));
    EXPECT_TRUE(m_dataError);
    EXPECT_EQ(L"", Str(m_message));
}

namespace {

// The files the test manifest lists (each path once), as items of a liblzma archive.
std::vector<CSolidTestItem> ListedItems()
{
    std::vector<CSolidTestItem> items;
    for (const wchar_t* path :
         {kTestFileA, kTestFileB, kTestFileEmpty, kTestFileLatin1, kTestFileBig}) {
        CSolidTestItem item;
        item.name = path;
        item.data = TestManifestContents(path);
        items.push_back(item);
    }
    return items;
}

}  // namespace

// A listed file that never arrives fails the run as a data error, whatever the archive does
// right; with every file there the run passes and each checked file is held.
TEST_F(RunExtractionTest, EveryListedFileMustArrive)
{
    CHeldFiles held;
    for (size_t missing = 0; missing < 5; missing++) {
        SCOPED_TRACE(missing);
        std::vector<CSolidTestItem> items = ListedItems();
        items.erase(items.begin() + missing);
        const std::wstring name = L"missing" + std::to_wstring(missing) + L".exe";
        MakeFile(name, MakeSolidTestArchive(items, CSolidTestOptions()));
        EXPECT_EQ(E_FAIL, Run(name, L"out" + std::to_wstring(missing), false, &held));
        EXPECT_TRUE(m_dataError);
        EXPECT_EQ(L"", Str(m_message));
        EXPECT_EQ(4u, held.Count());
        held.Release();
    }
    MakeFile(L"all.exe", MakeSolidTestArchive(ListedItems(), CSolidTestOptions()));
    EXPECT_EQ(S_OK, Run(L"all.exe", L"all", true, &held));
    EXPECT_FALSE(m_dataError);
    EXPECT_EQ(5u, held.Count());
    held.Release();

    MakeFile(L"complete.exe", ReadFixture("bsdtar\\manifest-files.7z"));
    EXPECT_EQ(S_OK, Run(L"complete.exe", L"bsdtar", true, &held));
    EXPECT_EQ(5u, held.Count());
    HANDLE file = ::CreateFileW(PathOf(L"bsdtar\\big.bin").c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(INVALID_HANDLE_VALUE, file);
    held.Release();
    file = ::CreateFileW(PathOf(L"bsdtar\\big.bin").c_str(), GENERIC_WRITE, 0, nullptr,
                         OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, file);
    ::CloseHandle(file);
}

// A folder that ends in a data error fails the run even when each of its items was written and
// checked: a byte after the packed stream or its last byte gone, behind LZMA2 alone or under
// BCJ, with and without the progress window. A failed check or CRC on any item fails the run as
// a data error whatever the folder's end is.
TEST_F(RunExtractionTest, EveryFailureFailsTheRun)
{
    // The first and the last file, among the items with data (CRCs) and among all (contents).
    struct CCase {
        EPackedEnd end;
        int wrongCrcItem;
        int changedItem;
    };
    std::vector<CCase> cases;
    for (const EPackedEnd end :
         {EPackedEnd::Clean, EPackedEnd::TrailingByte, EPackedEnd::CutShort}) {
        cases.push_back({end, -1, -1});
        for (const int item : {0, 3})
            cases.push_back({end, item, -1});
        for (const int item : {0, 4})
            cases.push_back({end, -1, item});
    }
    int run = 0;
    for (const bool bcj : {false, true}) {
        for (const CCase& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << "bcj " << bcj << " end " << static_cast<int>(c.end) << " crc "
                         << c.wrongCrcItem << " changed " << c.changedItem);
            std::vector<CSolidTestItem> items = ListedItems();
            if (c.changedItem >= 0)
                items[c.changedItem].data[1] ^= 0x08;
            CSolidTestOptions options;
            options.bcj = bcj;
            options.end = c.end;
            options.wrongCrcItem = c.wrongCrcItem;
            const std::wstring name = L"damaged" + std::to_wstring(++run) + L".exe";
            MakeFile(name, MakeSolidTestArchive(items, options));
            const HRESULT result = Run(name, L"out" + std::to_wstring(run), run % 2 == 0);
            const bool clean = c.end == EPackedEnd::Clean && c.wrongCrcItem < 0 &&
                               c.changedItem < 0;
            EXPECT_EQ(clean ? S_OK : E_FAIL, result);
            EXPECT_EQ(!clean, m_dataError);
            EXPECT_EQ(L"", Str(m_message));
        }
    }
}
