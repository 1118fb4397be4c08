#include "archive/OpenArchiveFile.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "archive/PropertyIds.h"
#include "archive/SevenZipFormat.h"
#include "platform/PropertyValue.h"
#include "support/FixtureFile.h"
#include "support/TempDirFixture.h"

// The archive in these tests comes from bsdtar (tests/fixtures/make-bsdtar-7z.sh): nine items,
// the first "bin\data.bin".

using namespace NArchive::N7z;

namespace {

constexpr UINT64 kEightMiB = 0x800000;
constexpr uint32_t kReadBlock = 0x7FE0;  // what the signature search reads at a time

// Bytes that hold no 7z signature: a plain pseudo-random sequence without its first byte.
std::vector<uint8_t> Filler(size_t size)
{
    std::vector<uint8_t> bytes(size);
    uint32_t state = 12345;
    for (size_t i = 0; i < size; i++) {
        state = state * 1103515245u + 12345u;
        const uint8_t byte = static_cast<uint8_t>(state >> 16);
        bytes[i] = byte == kSignature[0] ? kSignature[0] + 1 : byte;
    }
    return bytes;
}

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Records the amounts the opening announces.
class CTotalsOpenProgress : public IOpenProgress {
public:
    STDMETHODIMP CheckOpenContinue() override { return S_OK; }
    STDMETHODIMP SetOpenTotal(const UINT64* files, const UINT64* bytes) override
    {
        EXPECT_EQ(nullptr, files);
        totals.push_back(bytes ? *bytes : ~0ull);
        return S_OK;
    }
    STDMETHODIMP SetOpenCompleted(const UINT64*, const UINT64*) override { return S_OK; }
    STDMETHODIMP OpenReserved() override { return S_OK; }

    std::vector<UINT64> totals;
};

class OpenArchiveFileTest : public CTempDirFixture {
protected:
    void SetUp() override
    {
        CTempDirFixture::SetUp();
        m_registry = new CFormatRegistry();
        m_registry->LoadFormats();
        m_archive = ReadFixture("bsdtar\\payload-lzma2.7z");
        ASSERT_GT(m_archive.size(), 32u);
    }
    void TearDown() override
    {
        m_opened.Close();
        CTempDirFixture::TearDown();
    }

    HRESULT Open(const std::wstring& path, IOpenProgress* progress = nullptr)
    {
        COpenRequest request;
        request.registry = m_registry;
        request.archivePath = path.c_str();
        return OpenArchiveFile(m_opened, request, progress);
    }

    // The opened archive is the bsdtar payload, read from `path`.
    void ExpectPayloadFrom(const std::wstring& path, UINT64 fileSize)
    {
        ASSERT_TRUE(m_opened.handler);
        EXPECT_EQ(0, m_opened.formatIndex);
        EXPECT_EQ(path, std::wstring(m_opened.path.Ptr()));
        EXPECT_EQ(fileSize, m_opened.fileSize);
        UINT32 count = 0;
        m_opened.handler->GetItemCount(&count);
        EXPECT_EQ(9u, count);
        CPropertyValue name;
        m_opened.handler->GetItemProperty(0, kpidPath, &name);
        ASSERT_EQ(VT_BSTR, name.vt);
        EXPECT_STREQ(L"bin\\data.bin", name.bstrVal);
    }

    void ExpectNoArchive()
    {
        EXPECT_FALSE(m_opened.handler);
        EXPECT_TRUE(m_opened.failedOpenInfo.flagsDefined);
        EXPECT_FALSE(m_opened.failedOpenInfo.RecognisedArchive());
    }

    // The archive with its start header made unacceptable: major version 1 (the start header's
    // CRC does not cover it).
    std::vector<uint8_t> WrongVersionArchive() const
    {
        std::vector<uint8_t> bytes = m_archive;
        bytes[6] = 1;
        return bytes;
    }

    // The archive with a correct start header but a damaged next header.
    std::vector<uint8_t> DamagedArchive() const
    {
        std::vector<uint8_t> bytes = m_archive;
        bytes[bytes.size() - 2] ^= 0x55;
        return bytes;
    }

    CComPtr<CFormatRegistry> m_registry;
    std::vector<uint8_t> m_archive;
    COpenedArchive m_opened;
};

// The start header is found at offset 0, around the search's block edges and up to exactly
// 8 MiB after the start of the file.
TEST_F(OpenArchiveFileTest, FoundUpToEightMiB)
{
    const UINT64 offsets[] = {0,
                              1,
                              31,
                              32,
                              33,
                              kReadBlock - 1,
                              kReadBlock,
                              kReadBlock + 1,
                              kReadBlock + 31,
                              kReadBlock + 32,
                              0x8000,
                              3 * kReadBlock + 7,
                              0x123457,
                              kEightMiB - 1,
                              kEightMiB};
    for (const UINT64 offset : offsets) {
        SCOPED_TRACE(testing::Message() << "offset " << offset);
        const std::vector<uint8_t> file = Concat(Filler(offset), m_archive);
        const std::wstring path = MakeFile(L"Setup.exe", file);
        ASSERT_EQ(S_OK, Open(path));
        ExpectPayloadFrom(path, file.size());
        m_opened.Close();
    }
}

// One byte further than 8 MiB the search does not reach: no archive. The ".dat" sibling was
// looked for (its path is the last one tried) but does not exist.
TEST_F(OpenArchiveFileTest, NotFoundBeyondEightMiB)
{
    const std::wstring path = MakeFile(L"Setup.exe", Concat(Filler(kEightMiB + 1), m_archive));
    EXPECT_EQ(S_FALSE, Open(path));
    ExpectNoArchive();
    EXPECT_EQ(PathOf(L"Setup.dat"), std::wstring(m_opened.path.Ptr()));
}

// Copies of the signature whose start header CRC fails are passed over, also at the very start
// and across the edge of two reads.
TEST_F(OpenArchiveFileTest, FalseSignaturePassedOver)
{
    std::vector<uint8_t> filler = Filler(0x12000);
    for (const size_t at : {size_t{0}, size_t{100}, size_t{kReadBlock + kStartHeaderSize - 3},
                            size_t{2 * kReadBlock + 10}}) {
        ASSERT_LE(at + kStartHeaderSize, filler.size());
        std::copy(std::begin(kSignature), std::end(kSignature), filler.begin() + at);
    }
    // One false candidate with a believable header: only its CRC is wrong.
    std::vector<uint8_t> almost(m_archive.begin(), m_archive.begin() + kStartHeaderSize);
    almost[kStartHeaderCrcAt] ^= 1;
    std::copy(almost.begin(), almost.end(), filler.begin() + 0x5000);

    const std::vector<uint8_t> file = Concat(filler, m_archive);
    const std::wstring path = MakeFile(L"Setup.exe", file);
    ASSERT_EQ(S_OK, Open(path));
    ExpectPayloadFrom(path, file.size());
}

// An executable without an archive leads to its ".dat" sibling.
TEST_F(OpenArchiveFileTest, DatSiblingUsedWhenExeHoldsNoArchive)
{
    const std::wstring exe = MakeFile(L"Setup.exe", Filler(5000));
    const std::wstring dat = MakeFile(L"Setup.dat", m_archive);
    CTotalsOpenProgress progress;
    ASSERT_EQ(S_OK, Open(exe, &progress));
    ExpectPayloadFrom(dat, m_archive.size());
    // One announcement per attempt: the executable's size, then the sibling's.
    EXPECT_EQ((std::vector<UINT64>{5000, m_archive.size()}), progress.totals);
}

// A file too short for a start header counts as no archive too.
TEST_F(OpenArchiveFileTest, ShortExeLeadsToDat)
{
    const std::wstring exe = MakeFile(L"Setup.exe", Filler(10));
    const std::wstring dat = MakeFile(L"Setup.dat", m_archive);
    ASSERT_EQ(S_OK, Open(exe));
    ExpectPayloadFrom(dat, m_archive.size());
}

// The sibling's name is the path less its last four characters plus ".dat": the stem keeps its
// case, and ".exe" matches in any case.
TEST_F(OpenArchiveFileTest, DatSiblingNameKeepsCase)
{
    const struct {
        const wchar_t* exe;
        const wchar_t* dat;
    } cases[] = {{L"Setup.EXE", L"Setup.dat"}, {L"SETUP.Exe", L"SETUP.dat"}, {L"a.eXe", L"a.dat"}};
    MakeFile(L"Setup.dat", m_archive);
    MakeFile(L"a.dat", m_archive);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.exe);
        const std::wstring exe = MakeFile(c.exe, Filler(100));
        ASSERT_EQ(S_OK, Open(exe));
        ExpectPayloadFrom(PathOf(c.dat), m_archive.size());
        m_opened.Close();
        ::DeleteFileW(exe.c_str());
    }
}

// Only a name ending in ".exe" and longer than four characters gets the fallback.
TEST_F(OpenArchiveFileTest, NoFallbackWithoutExe)
{
    MakeFile(L"Setup.dat", m_archive);
    for (const wchar_t* name : {L"Setup.bin", L"Setup.exe.bak", L"Setupexe"}) {
        SCOPED_TRACE(testing::Message() << name);
        const std::wstring path = MakeFile(name, Filler(100));
        EXPECT_EQ(S_FALSE, Open(path));
        ExpectNoArchive();
        EXPECT_EQ(path, std::wstring(m_opened.path.Ptr()));
    }

    // The path ".exe" itself (relative, four characters).
    MakeFile(L".exe", Filler(100));
    MakeFile(L".dat", m_archive);
    wchar_t saved[MAX_PATH];
    ASSERT_NE(0u, ::GetCurrentDirectoryW(MAX_PATH, saved));
    ASSERT_TRUE(::SetCurrentDirectoryW(Dir().c_str()));
    const HRESULT result = Open(L".exe");
    ::SetCurrentDirectoryW(saved);
    EXPECT_EQ(S_FALSE, result);
}

// A sibling that is a folder, or that cannot be read, is not opened: S_FALSE, not an error.
TEST_F(OpenArchiveFileTest, UnusableDatSibling)
{
    const std::wstring exe = MakeFile(L"Setup.exe", Filler(100));
    ASSERT_TRUE(::CreateDirectoryW(PathOf(L"Setup.dat").c_str(), nullptr));
    EXPECT_EQ(S_FALSE, Open(exe));
    EXPECT_FALSE(m_opened.handler);
    ASSERT_TRUE(::RemoveDirectoryW(PathOf(L"Setup.dat").c_str()));

    const std::wstring dat = MakeFile(L"Setup.dat", m_archive);
    HANDLE locked = ::CreateFileW(dat.c_str(), GENERIC_READ, /*dwShareMode=*/0, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, locked);
    EXPECT_EQ(S_FALSE, Open(exe));
    EXPECT_FALSE(m_opened.handler);
    ::CloseHandle(locked);
    EXPECT_EQ(S_OK, Open(exe));
}

// A recognised archive with damaged headers ends the opening: the ".dat" is not looked at.
TEST_F(OpenArchiveFileTest, DamagedArchiveInExeKeepsDatUnused)
{
    const std::wstring exe = MakeFile(L"Setup.exe", Concat(Filler(3000), DamagedArchive()));
    MakeFile(L"Setup.dat", m_archive);
    EXPECT_EQ(S_FALSE, Open(exe));
    EXPECT_FALSE(m_opened.handler);
    EXPECT_TRUE(m_opened.failedOpenInfo.RecognisedArchive());
    EXPECT_NE(0u, m_opened.failedOpenInfo.flags & kErrorFlagHeadersError);
    EXPECT_EQ(exe, std::wstring(m_opened.path.Ptr()));
}

// A start header that is found but not acceptable counts as no archive: the ".dat" is tried.
TEST_F(OpenArchiveFileTest, UnacceptableStartHeaderLeadsToDat)
{
    const std::wstring exe = MakeFile(L"Setup.exe", Concat(Filler(3000), WrongVersionArchive()));
    EXPECT_EQ(S_FALSE, Open(exe));
    ExpectNoArchive();
    const std::wstring dat = MakeFile(L"Setup.dat", m_archive);
    ASSERT_EQ(S_OK, Open(exe));
    ExpectPayloadFrom(dat, m_archive.size());
}

// A ".dat" that holds no archive either gives S_FALSE.
TEST_F(OpenArchiveFileTest, DatWithoutArchive)
{
    const std::wstring exe = MakeFile(L"Setup.exe", Filler(100));
    MakeFile(L"Setup.dat", Filler(200));
    EXPECT_EQ(S_FALSE, Open(exe));
    EXPECT_FALSE(m_opened.handler);
}

// An executable that cannot be opened gives the Windows error number itself.
TEST_F(OpenArchiveFileTest, ExeCannotBeOpened)
{
    const std::wstring exe = MakeFile(L"Setup.exe", m_archive);
    HANDLE locked = ::CreateFileW(exe.c_str(), GENERIC_READ, /*dwShareMode=*/0, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, locked);
    EXPECT_EQ(static_cast<HRESULT>(ERROR_SHARING_VIOLATION), Open(exe));
    ::CloseHandle(locked);
    EXPECT_FALSE(m_opened.handler);
}

// A file that is not there any more is an internal limit: the integer 20121118 is thrown.
TEST_F(OpenArchiveFileTest, VanishedFileThrows)
{
    try {
        Open(PathOf(L"gone.exe"));
        FAIL() << "no exception";
    } catch (int code) {
        EXPECT_EQ(20121118, code);
    }
}

// The handler keeps the file open until the opened archive is closed.
TEST_F(OpenArchiveFileTest, OpenArchiveHoldsTheFile)
{
    const std::wstring exe = MakeFile(L"Setup.exe", m_archive);
    ASSERT_EQ(S_OK, Open(exe));
    EXPECT_FALSE(::DeleteFileW(exe.c_str()));
    m_opened.Close();
    EXPECT_FALSE(m_opened.handler);
    EXPECT_TRUE(m_opened.path.IsEmpty());
    EXPECT_TRUE(::DeleteFileW(exe.c_str()));
}

// An installer program built by scripts/make-installer opens its own file. The end-to-end test
// tests/e2e/test_archive_opening.py builds the installers and names them here; run alone, this
// test has nothing to open.
TEST(OpenArchiveFileInstallerTest, MadeByMakeInstaller)
{
    wchar_t value[1024];
    const DWORD length = ::GetEnvironmentVariableW(L"VELLICOR_INSTALLER", value, 1024);
    if (length == 0 || length >= 1024)
        GTEST_SKIP() << "VELLICOR_INSTALLER names no installer";
    const std::wstring installer(value, length);
    wchar_t opened[1024];
    const DWORD openedLength = ::GetEnvironmentVariableW(L"VELLICOR_OPENED", opened, 1024);
    ASSERT_TRUE(openedLength != 0 && openedLength < 1024);
    const DWORD itemsLength = ::GetEnvironmentVariableW(L"VELLICOR_ITEMS", value, 1024);
    ASSERT_TRUE(itemsLength != 0 && itemsLength < 1024);
    const UINT32 expectedItems = static_cast<UINT32>(std::stoul(std::wstring(value, itemsLength)));

    CComPtr<CFormatRegistry> registry(new CFormatRegistry());
    registry->LoadFormats();
    COpenRequest request;
    request.registry = registry;
    request.archivePath = installer.c_str();
    COpenedArchive archive;
    ASSERT_EQ(S_OK, OpenArchiveFile(archive, request, nullptr));
    ASSERT_TRUE(archive.handler);
    EXPECT_EQ(std::wstring(opened, openedLength), std::wstring(archive.path.Ptr()));
    UINT32 count = 0;
    archive.handler->GetItemCount(&count);
    EXPECT_EQ(expectedItems, count);
    archive.Close();
}

}  // namespace
