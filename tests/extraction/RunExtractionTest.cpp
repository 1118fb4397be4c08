#include "extraction/RunExtraction.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/FormatRegistry.h"
#include "decoding/ComPtr.h"
#include "platform/ProgramInstance.h"
#include "support/TempDirFixture.h"
#include "support/TestManifest.h"
#include "support/WideText.h"

// One extraction run through the real registry, opening, handler and sink, over archives made
// by bsdtar (tests/fixtures/make-extraction-7z.sh: the files the test manifest lists, and a
// folder) and libarchive's test suite.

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
    HRESULT Run(const std::wstring& archiveName, const std::wstring& output, bool showProgress)
    {
        m_dataError = true;
        m_message = L"stale";
        return RunExtraction(m_registry, CWideString(PathOf(archiveName).c_str()),
                             CWideString(PathOf(output).c_str()), showProgress, m_dataError,
                             m_message);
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
        for (const wchar_t* item : {kTestFileA, kTestFileB, kTestFileEmpty}) {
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
// "Unsupported Method"; a file the manifest does not list fails without a message.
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
    EXPECT_FALSE(m_dataError);
    EXPECT_EQ(L"", Str(m_message));
}
