/*
 * Tests CFileReader, a reference-counted reader over one file handle, against real files in a
 * temporary folder. It checks which interfaces QueryInterface answers, that all faces share one
 * reference count, and that the file stays open until the last reference goes. It also checks how
 * Read, Seek and GetSize turn Windows failures into HRESULTs, and how the two property faces fill
 * their outputs. Each fixture reader comes from OpenReader, or is built bare when a test needs an
 * unopened or differently opened handle.
 */
#include "platform/FileReader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/ComPtr.h"
#include "support/TempDirFixture.h"

namespace {

constexpr UINT64 kFiveGiB = 5ull << 30;

// Byte i is (i * 13 + 5) mod 256, so neighbouring bytes differ and a misplaced read shows up; for
// example, i = 20 gives 265, stored as 9.
std::vector<uint8_t> Pattern(size_t count)
{
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; i++)
        bytes[i] = static_cast<uint8_t>(i * 13 + 5);
    return bytes;
}

class FileReaderTest : public CTempDirFixture {
protected:
    // A reader holding one reference, opened on `path`.
    CComPtr<CFileReader> OpenReader(const std::wstring& path)
    {
        CComPtr<CFileReader> reader(new CFileReader);
        EXPECT_TRUE(reader->Open(path.c_str()));
        return reader;
    }

    // True when nothing holds the file open any more (opening it for writing with no sharing
    // works).
    static bool FileIsFree(const std::wstring& path)
    {
        // Asking for write access with a share mode of 0 fails while any other handle is open. It
        // also fails when the file does not exist, so false can mean either.
        HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                 nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return false;
        ::CloseHandle(h);
        return true;
    }
};

struct CIdCase {
    const char* name;
    GUID id;
    bool answered;
};

class FileReaderQueryTest : public FileReaderTest, public ::testing::WithParamInterface<CIdCase> {};

}  // namespace

// The reader answers its four faces and IUnknown, and nothing else, not even ISequentialReader.
TEST_P(FileReaderQueryTest, AnswersItsOwnFaces)
{
    const CIdCase& c = GetParam();
    CComPtr<CFileReader> reader(new CFileReader);
    // Starts non-null so the failure branch can see that QueryInterface clears the out pointer.
    void* out = reinterpret_cast<void*>(1);
    const HRESULT result = reader->QueryInterface(c.id, &out);
    if (c.answered) {
        EXPECT_EQ(result, S_OK);
        ASSERT_NE(out, nullptr);
        // A successful query adds one reference, so releasing it leaves the count at 1, held by
        // `reader`.
        EXPECT_EQ(static_cast<IUnknown*>(out)->Release(), 1u);
    } else {
        EXPECT_EQ(result, E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ids, FileReaderQueryTest,
    ::testing::Values(CIdCase{"IUnknown", IID_IUnknown, true},
                      CIdCase{"IRandomReader", IRandomReader::kId, true},
                      CIdCase{"IStreamSize", IStreamSize::kId, true},
                      CIdCase{"IStreamBasicProps", IStreamBasicProps::kId, true},
                      CIdCase{"IStreamFullProps", IStreamFullProps::kId, true},
                      CIdCase{"ISequentialReader", ISequentialReader::kId, false},
                      CIdCase{"ISequentialWriter", ISequentialWriter::kId, false},
                      CIdCase{"IRandomWriter", IRandomWriter::kId, false},
                      CIdCase{"ICoderProgress", ICoderProgress::kId, false}),
    [](const ::testing::TestParamInfo<CIdCase>& info) { return info.param.name; });

// IUnknown and IRandomReader give the same primary face; the last release closes the file.
TEST_F(FileReaderTest, FacesShareOneCountAndLastReleaseCloses)
{
    const std::wstring path = MakeFile(L"a.bin", Pattern(10));
    CComPtr<CFileReader> reader = OpenReader(path);
    CComPtr<IRandomReader> random;
    CComPtr<IStreamSize> size;
    ASSERT_EQ(reader.QueryInterface(random), S_OK);
    ASSERT_EQ(random.QueryInterface(size), S_OK);
    void* unknown = nullptr;
    ASSERT_EQ(size->QueryInterface(IID_IUnknown, &unknown), S_OK);
    // The IUnknown got through IStreamSize must be the same pointer as IRandomReader, the primary
    // face.
    EXPECT_EQ(unknown, static_cast<void*>(random.Get()));
    static_cast<IUnknown*>(unknown)->Release();

    // After dropping two of the three references, the IStreamSize reference alone must keep the
    // file open and working.
    reader.Release();
    random.Release();
    EXPECT_FALSE(FileIsFree(path));
    UINT64 value = 0;
    EXPECT_EQ(size->GetSize(&value), S_OK);
    EXPECT_EQ(value, 10u);
    size.Release();
    EXPECT_TRUE(FileIsFree(path));
}

// Read delivers the file's bytes and then 0 bytes with S_OK at the end.
TEST_F(FileReaderTest, ReadsToTheEnd)
{
    const std::vector<uint8_t> data = Pattern(100);
    CComPtr<CFileReader> reader = OpenReader(MakeFile(L"r.bin", data));
    std::vector<uint8_t> back(200);
    UINT32 processed = 0;
    EXPECT_EQ(reader->Read(back.data(), 200, &processed), S_OK);
    EXPECT_EQ(processed, 100u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
    // A value other than 0 proves that the second Read writes the count rather than leaving it
    // alone.
    processed = 7;
    EXPECT_EQ(reader->Read(back.data(), 200, &processed), S_OK);
    EXPECT_EQ(processed, 0u);
    // A null count pointer is accepted.
    EXPECT_EQ(reader->Read(back.data(), 200, nullptr), S_OK);
}

// A read of 10,000,000 bytes delivers 4,194,304 in one call.
TEST_F(FileReaderTest, ReadIsCutAtTheCap)
{
    const std::vector<uint8_t> data = Pattern(10000000);
    CComPtr<CFileReader> reader = OpenReader(MakeFile(L"big.bin", data));
    // The buffer and the file both hold 10,000,000 bytes, so the short count can come only from
    // the per-call cap, not from the end of the file.
    std::vector<uint8_t> back(10000000);
    UINT32 processed = 0;
    EXPECT_EQ(reader->Read(back.data(), 10000000, &processed), S_OK);
    EXPECT_EQ(processed, CFileHandle::kMaxTransferSize);
}

// A failing read gives the Windows error as a result and reports the count it got.
TEST_F(FileReaderTest, ReadFailureIsConverted)
{
    CComPtr<CFileReader> reader(new CFileReader);
    // A handle opened only for writing makes ReadFile fail, which is where E_ACCESSDENIED comes
    // from.
    ASSERT_TRUE(reader->File().OpenForWriting(PathOf(L"w.bin").c_str(), true));
    uint8_t buffer[8];
    // Preset to 5 so the test shows that the count is reset to 0 on failure.
    UINT32 processed = 5;
    EXPECT_EQ(reader->Read(buffer, sizeof(buffer), &processed), E_ACCESSDENIED);
    EXPECT_EQ(processed, 0u);
}

// An origin above 2 gives STG_E_INVALIDFUNCTION and leaves the position alone.
TEST_F(FileReaderTest, BadOriginRefused)
{
    CComPtr<CFileReader> reader = OpenReader(MakeFile(L"s.bin", Pattern(50)));
    UINT64 position = 0;
    // Origins follow the Windows seek methods: 0 from the start, 1 from the current position, 2
    // from the end.
    ASSERT_EQ(reader->Seek(20, 0, &position), S_OK);
    position = 99;
    EXPECT_EQ(reader->Seek(5, 3, &position), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(position, 99u);
    // A zero move from the current position reads back 20, proving the refused seek did not move
    // the file.
    EXPECT_EQ(reader->Seek(0, 1, &position), S_OK);
    EXPECT_EQ(position, 20u);
}

// Seeks beyond 4 GiB and back work through the reader; the new position is optional.
TEST_F(FileReaderTest, SeekBeyondFourGiBAndBack)
{
    CComPtr<CFileReader> reader = OpenReader(MakeFile(L"f.bin", Pattern(50)));
    UINT64 position = 0;
    EXPECT_EQ(reader->Seek(static_cast<INT64>(kFiveGiB), 0, &position), S_OK);
    EXPECT_EQ(position, kFiveGiB);
    // From 5 GiB, moving back 5 GiB minus 10 lands at 10; the null pointer shows the new position
    // need not be reported.
    EXPECT_EQ(reader->Seek(-static_cast<INT64>(kFiveGiB) + 10, 1, nullptr), S_OK);
    // 50 bytes minus 5 from the end gives position 45.
    EXPECT_EQ(reader->Seek(-5, 2, &position), S_OK);
    EXPECT_EQ(position, 45u);
    uint8_t byte = 0;
    UINT32 processed = 0;
    EXPECT_EQ(reader->Read(&byte, 1, &processed), S_OK);
    EXPECT_EQ(byte, Pattern(50)[45]);
}

// A seek before the start gives ERROR_NEGATIVE_SEEK as a result.
TEST_F(FileReaderTest, SeekFailureIsConverted)
{
    CComPtr<CFileReader> reader = OpenReader(MakeFile(L"n.bin", Pattern(50)));
    // This value must survive the failed seek, so the position is only written on success.
    UINT64 position = 77;
    EXPECT_EQ(reader->Seek(-1, 0, &position), HRESULT_FROM_WIN32(ERROR_NEGATIVE_SEEK));
    EXPECT_EQ(position, 77u);
}

// GetSize gives the length; on a reader whose open failed it gives the handle error.
TEST_F(FileReaderTest, GetSize)
{
    CComPtr<CFileReader> reader = OpenReader(MakeFile(L"z.bin", Pattern(1234)));
    UINT64 size = 0;
    EXPECT_EQ(reader->GetSize(&size), S_OK);
    EXPECT_EQ(size, 1234u);

    CComPtr<CFileReader> unopened(new CFileReader);
    // Open fails on a missing file and leaves the handle invalid, which GetSize then reports.
    EXPECT_FALSE(unopened->Open(PathOf(L"missing.bin").c_str()));
    EXPECT_EQ(unopened->GetSize(&size), HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
}

// The property faces report the file's size, attributes and times; null pointers are skipped.
TEST_F(FileReaderTest, BasicAndFullProps)
{
    const std::wstring path = MakeFile(L"p.bin", Pattern(321));
    // A fixed last-write time, set before the reader opens the file, so the reported time can be
    // compared exactly.
    const FILETIME written = {0x11223340, 0x01D50000};
    {
        HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                 nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(::SetFileTime(h, nullptr, nullptr, &written));
        ::CloseHandle(h);
    }
    CComPtr<CFileReader> reader = OpenReader(path);
    BY_HANDLE_FILE_INFORMATION info;
    // Reference values taken from the reader's own handle, for fields the test cannot predict.
    ASSERT_TRUE(::GetFileInformationByHandle(reader->File().Get(), &info));

    UINT64 size = 0;
    FILETIME write = {};
    UINT32 attributes = 0;
    // Creation and access are passed as null, and only the given outputs are filled.
    EXPECT_EQ(reader->GetBasicProps(&size, nullptr, nullptr, &write, &attributes), S_OK);
    EXPECT_EQ(size, 321u);
    EXPECT_EQ(attributes, info.dwFileAttributes);
    EXPECT_EQ(write.dwLowDateTime, written.dwLowDateTime);
    EXPECT_EQ(write.dwHighDateTime, written.dwHighDateTime);
    EXPECT_EQ(reader->GetBasicProps(nullptr, nullptr, nullptr, nullptr, nullptr), S_OK);

    CStreamFullProps props;
    // Filling with 0xCC makes any field that GetFullProps leaves unwritten fail its comparison.
    std::memset(&props, 0xCC, sizeof(props));
    EXPECT_EQ(reader->GetFullProps(&props), S_OK);
    EXPECT_EQ(props.size, 321u);
    EXPECT_EQ(props.volumeSerial, info.dwVolumeSerialNumber);
    // The 64-bit index joins the handle's high and low halves; fileIndexHigh is expected to be 0
    // beside it.
    EXPECT_EQ(props.fileIndex,
              (static_cast<UINT64>(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
    EXPECT_EQ(props.fileIndexHigh, 0u);
    // A freshly made file has one link.
    EXPECT_EQ(props.linkCount, 1u);
    EXPECT_EQ(props.attributes, info.dwFileAttributes);
    EXPECT_EQ(props.write.dwLowDateTime, written.dwLowDateTime);
    EXPECT_EQ(props.write.dwHighDateTime, written.dwHighDateTime);
    EXPECT_EQ(props.creation.dwLowDateTime, info.ftCreationTime.dwLowDateTime);
    EXPECT_EQ(props.access.dwLowDateTime, info.ftLastAccessTime.dwLowDateTime);
}

// Without an open file the property faces give the handle error.
TEST_F(FileReaderTest, PropsWithoutFileFail)
{
    CComPtr<CFileReader> reader(new CFileReader);
    CStreamFullProps props;
    EXPECT_EQ(reader->GetFullProps(&props), HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
    EXPECT_EQ(reader->GetBasicProps(nullptr, nullptr, nullptr, nullptr, nullptr),
              HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
}
