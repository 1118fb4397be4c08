#include "output/VerifyingFileWriter.h"

#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/ComPtr.h"
#include "output/DigestManifest.h"
#include "support/TempDirFixture.h"
#include "support/TestManifest.h"

namespace {

class VerifyingFileWriterTest : public CTempDirFixture {
protected:
    // A fresh writer whose file is created in the test folder under `name`.
    CComPtr<CVerifyingFileWriter> CreateWriter(const std::wstring& name, const wchar_t* itemPath)
    {
        CComPtr<CVerifyingFileWriter> writer(new CVerifyingFileWriter);
        EXPECT_TRUE(writer->Create(PathOf(name).c_str(), /*createAlways=*/true, itemPath));
        return writer;
    }

    // Writes `bytes` in calls of `chunk` bytes (one call for 0) and expects every call to
    // succeed and report its whole size.
    static void WriteInChunks(CVerifyingFileWriter* writer, const std::vector<uint8_t>& bytes,
                              size_t chunk)
    {
        if (chunk == 0)
            chunk = bytes.size() + 1;
        for (size_t done = 0; done < bytes.size(); done += chunk) {
            const UINT32 size = static_cast<UINT32>(std::min(chunk, bytes.size() - done));
            UINT32 processed = 0;
            ASSERT_EQ(writer->Write(bytes.data() + done, size, &processed), S_OK);
            ASSERT_EQ(processed, size);
        }
    }

    // Creates the file `name`, writes `bytes` and returns what Close gives.
    HRESULT WriteAndClose(const std::wstring& name, const wchar_t* itemPath,
                          const std::vector<uint8_t>& bytes, size_t chunk = 0)
    {
        CComPtr<CVerifyingFileWriter> writer = CreateWriter(name, itemPath);
        WriteInChunks(writer, bytes, chunk);
        return writer->Close();
    }

    // True while some handle without read-sharing, or with write access, keeps the file open.
    bool IsHeldOpen(const std::wstring& name) const
    {
        HANDLE file = ::CreateFileW(PathOf(name).c_str(), GENERIC_READ, /*dwShareMode=*/0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return ::GetLastError() == ERROR_SHARING_VIOLATION;
        ::CloseHandle(file);
        return false;
    }

    static UINT64 Position(CVerifyingFileWriter* writer)
    {
        UINT64 position = 0;
        EXPECT_EQ(writer->Seek(0, FILE_CURRENT, &position), S_OK);
        return position;
    }
};

}  // namespace

// Bytes that hash to the listed digest close with S_OK; the file holds them and stays open for
// reading until the writer goes.
TEST_F(VerifyingFileWriterTest, MatchingDigestClosesWithOk)
{
    for (const wchar_t* itemPath : {kTestFileA, kTestFileB, kTestFileLatin1}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(itemPath)));
        const std::vector<uint8_t> bytes = TestManifestContents(itemPath);
        CComPtr<CVerifyingFileWriter> writer = CreateWriter(L"out.bin", itemPath);
        WriteInChunks(writer, bytes, 0);
        EXPECT_FALSE(writer->HoldsVerifiedFile());
        EXPECT_EQ(writer->Close(), S_OK);
        EXPECT_TRUE(writer->HoldsVerifiedFile());
        EXPECT_EQ(ReadWholeFile(PathOf(L"out.bin")), bytes);
        EXPECT_TRUE(IsHeldOpen(L"out.bin"));
        writer.Release();
        EXPECT_FALSE(IsHeldOpen(L"out.bin"));
    }
}

// The checked file is held for reading only, sharing reading only: no other handle can write to
// it, delete or rename it, while readers get in; the writer's own handle for writing is gone, so
// a program can be started from it.
TEST_F(VerifyingFileWriterTest, CheckedFileIsHeldReadOnly)
{
    CComPtr<CVerifyingFileWriter> writer = CreateWriter(L"a.txt", kTestFileA);
    WriteInChunks(writer, TestManifestContents(kTestFileA), 0);
    ASSERT_EQ(writer->Close(), S_OK);
    const std::wstring path = PathOf(L"a.txt");
    const DWORD allSharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    struct CAttempt {
        DWORD access;
        DWORD share;
        bool opens;
    };
    const CAttempt attempts[] = {
        {GENERIC_WRITE, allSharing, false},
        {FILE_APPEND_DATA, allSharing, false},
        {DELETE, allSharing, false},
        {GENERIC_READ, allSharing, true},
        {GENERIC_READ, FILE_SHARE_READ, true},
        // How a program or library is opened to be run.
        {GENERIC_READ | GENERIC_EXECUTE, FILE_SHARE_READ | FILE_SHARE_DELETE, true},
    };
    for (const CAttempt& attempt : attempts) {
        SCOPED_TRACE(testing::Message() << std::hex << attempt.access << " " << attempt.share);
        HANDLE file = ::CreateFileW(path.c_str(), attempt.access, attempt.share, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(attempt.opens, file != INVALID_HANDLE_VALUE);
        if (file != INVALID_HANDLE_VALUE)
            ::CloseHandle(file);
        else
            EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), ::GetLastError());
    }
    EXPECT_FALSE(::DeleteFileW(path.c_str()));
    EXPECT_FALSE(::MoveFileW(path.c_str(), PathOf(L"b.txt").c_str()));
    writer.Release();
    EXPECT_TRUE(::DeleteFileW(path.c_str()));
}

// With the expected digest given directly no manifest lookup takes part.
TEST_F(VerifyingFileWriterTest, ExpectedDigestGivenDirectly)
{
    CByteVector expected = FindExpectedDigest(kTestFileB);
    CComPtr<CVerifyingFileWriter> writer(new CVerifyingFileWriter);
    ASSERT_TRUE(writer->Create(PathOf(L"unlisted.bin").c_str(), true, expected,
                               TestManifestContents(kTestFileB).size()));
    WriteInChunks(writer, TestManifestContents(kTestFileB), 100);
    EXPECT_EQ(writer->Close(), S_OK);

    CComPtr<CVerifyingFileWriter> noDigest(new CVerifyingFileWriter);
    ASSERT_TRUE(noDigest->Create(PathOf(L"none.bin").c_str(), true, CByteVector(), 0));
    EXPECT_EQ(noDigest->Close(), E_FAIL);
}

// One changed byte fails the check; the file stays open until the writer goes, then keeps the
// changed content.
TEST_F(VerifyingFileWriterTest, ChangedByteFailsAndFileKeepsIt)
{
    std::vector<uint8_t> bytes = TestManifestContents(kTestFileB);
    bytes[700] ^= 0x01;
    CComPtr<CVerifyingFileWriter> writer = CreateWriter(L"b.bin", kTestFileB);
    WriteInChunks(writer, bytes, 0);
    EXPECT_EQ(writer->Close(), E_FAIL);
    EXPECT_TRUE(IsHeldOpen(L"b.bin"));
    writer.Release();
    EXPECT_FALSE(IsHeldOpen(L"b.bin"));
    EXPECT_EQ(ReadWholeFile(PathOf(L"b.bin")), bytes);
}

// A path that differs from a listed one only in case, separator or position, or that is not
// listed at all, is refused at Create: no file is opened, the last error is
// ERROR_FILE_NOT_FOUND.
TEST_F(VerifyingFileWriterTest, PathMustMatchExactly)
{
    for (const wchar_t* itemPath :
         {L"A.txt", L"a.TXT", L"dir/b.bin", L"Dir\\b.bin", L"\\dir\\b.bin",
          L"caf\u00e9/men\u00fc.txt", L"unlisted.txt", L""}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(itemPath)));
        CComPtr<CVerifyingFileWriter> writer(new CVerifyingFileWriter);
        ::SetLastError(0);
        EXPECT_FALSE(writer->Create(PathOf(L"out.bin").c_str(), true, itemPath));
        EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), ::GetLastError());
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW(PathOf(L"out.bin").c_str()));
        EXPECT_EQ(writer->Close(), E_FAIL);
    }
}

// An empty file (no Write, or only writes of 0 bytes) is checked against the digest of nothing.
TEST_F(VerifyingFileWriterTest, EmptyFileUsesDigestOfNothing)
{
    EXPECT_EQ(WriteAndClose(L"e1.dat", kTestFileEmpty, {}), S_OK);

    CComPtr<CVerifyingFileWriter> writer = CreateWriter(L"e2.dat", kTestFileEmpty);
    UINT32 processed = 5;
    EXPECT_EQ(writer->Write(nullptr, 0, &processed), S_OK);
    EXPECT_EQ(processed, 0u);
    EXPECT_EQ(writer->Write("x", 0, nullptr), S_OK);
    EXPECT_EQ(writer->Close(), S_OK);
    EXPECT_TRUE(ReadWholeFile(PathOf(L"e2.dat")).empty());

    EXPECT_EQ(WriteAndClose(L"e3.dat", kTestFileA, {}), E_FAIL);
}

// Many small writes and one big write give the same digest, including data larger than one
// write call of the file handle.
TEST_F(VerifyingFileWriterTest, ChunkingDoesNotChangeTheDigest)
{
    const std::vector<uint8_t> small = TestManifestContents(kTestFileB);
    for (size_t chunk : {size_t{0}, size_t{1}, size_t{7}, size_t{256}}) {
        SCOPED_TRACE(chunk);
        EXPECT_EQ(WriteAndClose(L"b.bin", kTestFileB, small, chunk), S_OK);
        EXPECT_EQ(ReadWholeFile(PathOf(L"b.bin")), small);
    }
    const std::vector<uint8_t> big = TestManifestContents(kTestFileBig);
    for (size_t chunk : {size_t{0}, size_t{65536}, size_t{1000003}}) {
        SCOPED_TRACE(chunk);
        EXPECT_EQ(WriteAndClose(L"big.bin", kTestFileBig, big, chunk), S_OK);
        EXPECT_EQ(ReadWholeFile(PathOf(L"big.bin")), big);
    }
}

// Origin 3 is refused with STG_E_INVALIDFUNCTION and moves nothing; 0, 1 and 2 move the pointer.
TEST_F(VerifyingFileWriterTest, SeekOriginsAndInvalidOrigin)
{
    const std::vector<uint8_t> bytes = TestManifestContents(kTestFileA);
    CComPtr<CVerifyingFileWriter> writer = CreateWriter(L"a.txt", kTestFileA);
    WriteInChunks(writer, bytes, 0);

    UINT64 position = 99;
    EXPECT_EQ(writer->Seek(0, 3, &position), static_cast<HRESULT>(0x80030001));
    EXPECT_EQ(position, 99u);
    EXPECT_EQ(Position(writer), bytes.size());

    EXPECT_EQ(writer->Seek(4, FILE_BEGIN, &position), S_OK);
    EXPECT_EQ(position, 4u);
    EXPECT_EQ(writer->Seek(2, FILE_CURRENT, nullptr), S_OK);
    EXPECT_EQ(Position(writer), 6u);
    EXPECT_EQ(writer->Seek(-1, FILE_END, &position), S_OK);
    EXPECT_EQ(position, bytes.size() - 1);
    EXPECT_EQ(writer->Close(), S_OK);
}

// SetSize changes the length and keeps the file pointer. The check reads what the file holds in
// the end, so a file made shorter behind the writes fails it.
TEST_F(VerifyingFileWriterTest, SetSizeKeepsPositionAndFileIsCheckedAsItIs)
{
    const std::vector<uint8_t> bytes = TestManifestContents(kTestFileA);
    CComPtr<CVerifyingFileWriter> writer = CreateWriter(L"a.txt", kTestFileA);
    WriteInChunks(writer, bytes, 0);
    EXPECT_EQ(writer->Seek(3, FILE_BEGIN, nullptr), S_OK);
    EXPECT_EQ(writer->SetSize(bytes.size()), S_OK);
    EXPECT_EQ(Position(writer), 3u);
    EXPECT_EQ(writer->SetSize(8), S_OK);
    EXPECT_EQ(Position(writer), 3u);
    EXPECT_EQ(writer->Close(), E_FAIL);
    EXPECT_FALSE(writer->HoldsVerifiedFile());

    std::vector<uint8_t> expected(bytes.begin(), bytes.begin() + 8);
    EXPECT_EQ(ReadWholeFile(PathOf(L"a.txt")), expected);

    // Bytes written again over the same place leave the file as listed, and it passes.
    CComPtr<CVerifyingFileWriter> rewritten = CreateWriter(L"b.txt", kTestFileA);
    WriteInChunks(rewritten, bytes, 0);
    EXPECT_EQ(rewritten->SetSize(bytes.size()), S_OK);
    EXPECT_EQ(rewritten->Close(), S_OK);
}

// No Write, Seek and Write, or SetSize takes the file past its listed size: the call is refused
// with kResultPastListedSize, writes nothing and leaves the file as it was; up to the listed
// size everything goes.
TEST_F(VerifyingFileWriterTest, FileNeverGrowsPastTheListedSize)
{
    const std::vector<uint8_t> bytes = TestManifestContents(kTestFileA);
    const UINT32 listed = static_cast<UINT32>(bytes.size());
    const std::vector<uint8_t> more(listed + 2, 'x');
    struct CCase {
        const char* name;
        UINT32 written;  // bytes written from the start first (all accepted)
        INT64 seekTo;    // then the pointer moved there from the start
        UINT32 tried;    // then a write of this many bytes, or with 0 SetSize(setSize)
        UINT64 setSize;
    } cases[] = {
        {"one write of one byte more", 0, 0, listed + 1, 0},
        {"the listed bytes, then one more", listed, listed, 1, 0},
        {"a write across the end", listed - 1, listed - 1, 2, 0},
        {"a seek to the end and a write", 0, listed, 1, 0},
        {"a seek far past the end and a write", 0, 1LL << 40, 1, 0},
        {"SetSize one byte longer", 4, 4, 0, listed + 1ULL},
        {"SetSize to 300 MiB", 0, 0, 0, 300ULL << 20},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.name);
        CComPtr<CVerifyingFileWriter> writer = CreateWriter(L"a.txt", kTestFileA);
        UINT32 processed = 0;
        ASSERT_EQ(writer->Write(bytes.data(), c.written, &processed), S_OK);
        ASSERT_EQ(writer->Seek(c.seekTo, FILE_BEGIN, nullptr), S_OK);
        processed = 99;
        if (c.tried != 0) {
            EXPECT_EQ(writer->Write(more.data(), c.tried, &processed), kResultPastListedSize);
            EXPECT_EQ(processed, 0u);
        } else {
            EXPECT_EQ(writer->SetSize(c.setSize), kResultPastListedSize);
        }
        EXPECT_EQ(ReadWholeFile(PathOf(L"a.txt")),
                  std::vector<uint8_t>(bytes.begin(), bytes.begin() + c.written));
        writer.Release();
    }
    // Right up to the listed size, in any order of writes, the file is whole and passes.
    CComPtr<CVerifyingFileWriter> writer = CreateWriter(L"a.txt", kTestFileA);
    ASSERT_EQ(writer->Seek(listed - 1, FILE_BEGIN, nullptr), S_OK);
    ASSERT_EQ(writer->Write(&bytes[listed - 1], 1, nullptr), S_OK);
    ASSERT_EQ(writer->Seek(0, FILE_BEGIN, nullptr), S_OK);
    ASSERT_EQ(writer->Write(bytes.data(), listed - 1, nullptr), S_OK);
    EXPECT_EQ(writer->SetSize(listed), S_OK);
    EXPECT_EQ(writer->Close(), S_OK);
}

// A lent read-back buffer of any size gives the same verdicts as the writer's own buffer.
TEST_F(VerifyingFileWriterTest, LentReadBackBufferGivesTheSameVerdicts)
{
    const std::vector<uint8_t> big = TestManifestContents(kTestFileBig);
    std::vector<uint8_t> changed = big;
    changed[changed.size() - 1] ^= 0x01;
    std::vector<uint8_t> buffer(65537);
    for (UINT32 size : {1u, 7u, 4096u, 65537u}) {
        SCOPED_TRACE(size);
        CComPtr<CVerifyingFileWriter> passing = CreateWriter(L"big.bin", kTestFileBig);
        passing->LendReadBackBuffer(buffer.data(), size);
        WriteInChunks(passing, big, 65536);
        EXPECT_EQ(passing->Close(), S_OK);
        EXPECT_TRUE(passing->HoldsVerifiedFile());
        passing.Release();

        CComPtr<CVerifyingFileWriter> failing = CreateWriter(L"changed.bin", kTestFileBig);
        failing->LendReadBackBuffer(buffer.data(), size);
        WriteInChunks(failing, changed, 65536);
        EXPECT_EQ(failing->Close(), E_FAIL);
        EXPECT_FALSE(failing->HoldsVerifiedFile());
    }
}

// Once closed, a writer takes no more bytes and gives no second verdict.
TEST_F(VerifyingFileWriterTest, NothingAfterClose)
{
    for (bool matching : {true, false}) {
        SCOPED_TRACE(matching);
        std::vector<uint8_t> bytes = TestManifestContents(kTestFileA);
        if (!matching)
            bytes[0] ^= 0x20;
        CComPtr<CVerifyingFileWriter> writer = CreateWriter(L"a.txt", kTestFileA);
        WriteInChunks(writer, bytes, 0);
        EXPECT_EQ(writer->Close(), matching ? S_OK : E_FAIL);
        UINT32 processed = 5;
        EXPECT_EQ(writer->Write("x", 1, &processed), E_FAIL);
        EXPECT_EQ(processed, 0u);
        EXPECT_EQ(writer->Close(), E_FAIL);
        writer.Release();
        EXPECT_EQ(ReadWholeFile(PathOf(L"a.txt")), bytes);
    }
}

// A writer is created once: a second Create fails and leaves the first file working.
TEST_F(VerifyingFileWriterTest, SecondCreateFails)
{
    const std::vector<uint8_t> bytes = TestManifestContents(kTestFileA);
    CComPtr<CVerifyingFileWriter> writer = CreateWriter(L"a.txt", kTestFileA);
    EXPECT_FALSE(writer->Create(PathOf(L"other.txt").c_str(), true, kTestFileEmpty));
    EXPECT_EQ(::GetFileAttributesW(PathOf(L"other.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    WriteInChunks(writer, bytes, 0);
    EXPECT_EQ(writer->Close(), S_OK);
}

// Before Create, Write fails with nothing written and Close fails.
TEST_F(VerifyingFileWriterTest, WriteAndCloseBeforeCreateFail)
{
    CComPtr<CVerifyingFileWriter> writer(new CVerifyingFileWriter);
    UINT32 processed = 5;
    EXPECT_EQ(writer->Write("abc", 3, &processed), E_FAIL);
    EXPECT_EQ(processed, 0u);
    EXPECT_EQ(writer->Close(), E_FAIL);
}

// A file that cannot be opened makes Create fail with the reason in the last error; without
// create-always an existing file is not replaced.
TEST_F(VerifyingFileWriterTest, CreateFailsWhenFileCannotBeOpened)
{
    CComPtr<CVerifyingFileWriter> missingFolder(new CVerifyingFileWriter);
    EXPECT_FALSE(missingFolder->Create(PathOf(L"no\\such\\a.txt").c_str(), true, kTestFileA));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

    MakeFile(L"old.txt", {'o', 'l', 'd'});
    CComPtr<CVerifyingFileWriter> createNew(new CVerifyingFileWriter);
    EXPECT_FALSE(createNew->Create(PathOf(L"old.txt").c_str(), false, kTestFileA));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    EXPECT_EQ(ReadWholeFile(PathOf(L"old.txt")), (std::vector<uint8_t>{'o', 'l', 'd'}));

    CComPtr<CVerifyingFileWriter> replace(new CVerifyingFileWriter);
    EXPECT_TRUE(replace->Create(PathOf(L"old.txt").c_str(), true, kTestFileEmpty));
    EXPECT_EQ(replace->Close(), S_OK);
    EXPECT_TRUE(ReadWholeFile(PathOf(L"old.txt")).empty());
}

// A successful Close ends the writer's work: a second Close fails.
TEST_F(VerifyingFileWriterTest, SecondCloseFails)
{
    CComPtr<CVerifyingFileWriter> writer = CreateWriter(L"e.dat", kTestFileEmpty);
    EXPECT_EQ(writer->Close(), S_OK);
    EXPECT_EQ(writer->Close(), E_FAIL);
}

// SetModificationTime sets the last-write time of the open file, which Close keeps.
TEST_F(VerifyingFileWriterTest, SetsModificationTime)
{
    CComPtr<CVerifyingFileWriter> writer = CreateWriter(L"e.dat", kTestFileEmpty);
    const FILETIME time = {0x12345600, 0x01D00000};
    EXPECT_TRUE(writer->SetModificationTime(time));
    EXPECT_EQ(writer->Close(), S_OK);

    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(::GetFileAttributesExW(PathOf(L"e.dat").c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(data.ftLastWriteTime.dwLowDateTime, time.dwLowDateTime);
    EXPECT_EQ(data.ftLastWriteTime.dwHighDateTime, time.dwHighDateTime);
}

// The writer answers IUnknown and IRandomWriter with the same face, nothing else.
TEST_F(VerifyingFileWriterTest, AnswersItsInterfacesOnly)
{
    CComPtr<CVerifyingFileWriter> writer(new CVerifyingFileWriter);
    void* unknown = nullptr;
    void* random = nullptr;
    void* other = reinterpret_cast<void*>(1);
    ASSERT_EQ(writer->QueryInterface(IID_IUnknown, &unknown), S_OK);
    ASSERT_EQ(writer->QueryInterface(IRandomWriter::kId, &random), S_OK);
    EXPECT_EQ(unknown, random);
    EXPECT_EQ(random, static_cast<IRandomWriter*>(writer.Get()));
    EXPECT_EQ(writer->QueryInterface(ISequentialWriter::kId, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(writer->Release(), 2u);
    EXPECT_EQ(writer->Release(), 1u);
}

namespace {

enum EPlantedOutcome {
    kVerified = 0,
    kCreateFailed = 2,
    kCloseFailed = 3,
    kSetupFailed = 4,
};

// Runs in a fresh process, where OpenSSL has not been set up yet: plants `config` through
// OPENSSL_CONF, optionally makes OpenSSL load it first, then writes and checks a listed file
// and ends the process with the outcome.
[[noreturn]] void WriteUnderPlantedConfig(const char* config, bool loadConfigFirst)
{
    char temp[MAX_PATH + 1];
    const DWORD length = ::GetTempPathA(MAX_PATH + 1, temp);
    if (length == 0 || length > MAX_PATH)
        std::exit(kSetupFailed);
    const std::string base = std::string(temp, length) + "vplant" +
                             std::to_string(::GetCurrentProcessId());
    const std::string configPath = base + ".cnf";
    const std::string outputPath = base + ".txt";
    FILE* file = std::fopen(configPath.c_str(), "wb");
    if (file == nullptr)
        std::exit(kSetupFailed);
    std::fputs(config, file);
    std::fclose(file);
    // _putenv updates the C run time's copy, which is what OpenSSL reads.
    if (_putenv(("OPENSSL_CONF=" + configPath).c_str()) != 0)
        std::exit(kSetupFailed);

    if (loadConfigFirst)
        OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
    int outcome = kVerified;
    {
        CComPtr<CVerifyingFileWriter> writer(new CVerifyingFileWriter);
        const std::wstring wide(outputPath.begin(), outputPath.end());
        if (!writer->Create(wide.c_str(), true, kTestFileA)) {
            outcome = kCreateFailed;
        } else {
            const std::vector<uint8_t> bytes = TestManifestContents(kTestFileA);
            UINT32 processed = 0;
            if (writer->Write(bytes.data(), static_cast<UINT32>(bytes.size()), &processed) !=
                    S_OK ||
                writer->Close() != S_OK)
                outcome = kCloseFailed;
        }
    }
    ::DeleteFileA(outputPath.c_str());
    ::DeleteFileA(configPath.c_str());
    std::exit(outcome);
}

struct CPlantedConfig {
    const char* name;
    const char* text;
};

// Each would stop SHA-512 from working if OpenSSL read it.
const CPlantedConfig kPlantedConfigs[] = {
    {"only the null provider",
     "openssl_conf = init\n[init]\nproviders = providers\n"
     "[providers]\nnull = null_provider\n[null_provider]\nactivate = 1\n"},
    {"properties no provider offers", "openssl_conf = init\n[init]\nalg_section = algorithms\n"
                                      "[algorithms]\ndefault_properties = fips=yes\n"},
    {"a provider that does not exist, fatally",
     "config_diagnostics = 1\nopenssl_conf = init\n[init]\nproviders = providers\n"
     "[providers]\nvellicor_missing = missing\n[missing]\nactivate = 1\n"},
};

}  // namespace

// An OpenSSL configuration planted on the machine changes nothing, even when the writer is the
// first user of OpenSSL; the control run shows each planted file breaks SHA-512 once read.
TEST(VerifyingFileWriterPlantedConfigTest, PlantedConfigChangesNothing)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const CPlantedConfig& planted : kPlantedConfigs) {
        SCOPED_TRACE(planted.name);
        EXPECT_EXIT(WriteUnderPlantedConfig(planted.text, /*loadConfigFirst=*/false),
                    testing::ExitedWithCode(kVerified), "");
        EXPECT_EXIT(WriteUnderPlantedConfig(planted.text, /*loadConfigFirst=*/true),
                    testing::ExitedWithCode(kCloseFailed), "");
    }
}
