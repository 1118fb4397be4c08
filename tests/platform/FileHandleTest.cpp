#include "platform/FileHandle.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <thread>
#include <vector>

#include "support/TempDirFixture.h"

namespace {

constexpr UINT32 kCap = CFileHandle::kMaxTransferSize;
constexpr UINT32 kTenMillion = 10000000;
constexpr UINT64 kFiveGiB = 5ull << 30;

std::vector<uint8_t> Pattern(size_t count)
{
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; i++)
        bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return bytes;
}

// A message-mode named pipe: every ReadFile on one end returns exactly what one WriteFile on
// the other end sent, which makes the size of each single transfer visible.
std::wstring NewPipeName()
{
    static int s_sequence = 0;
    return L"\\\\.\\pipe\\vellicor_test_" + std::to_wstring(::GetCurrentProcessId()) + L"_" +
           std::to_wstring(s_sequence++);
}

class FileHandleTest : public CTempDirFixture {
protected:
    UINT64 Position(CFileHandle& file)
    {
        UINT64 position = 0;
        EXPECT_TRUE(file.Seek(0, FILE_CURRENT, position));
        return position;
    }
};

}  // namespace

// Opening a missing file fails with the reason in the last error.
TEST_F(FileHandleTest, OpenMissingFileFails)
{
    CFileHandle file;
    EXPECT_FALSE(file.OpenForReading(PathOf(L"missing.bin").c_str(), false));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(file.IsOpen());
}

// Bytes written come back when the file is read, and the size matches.
TEST_F(FileHandleTest, WriteThenReadBack)
{
    const std::wstring path = PathOf(L"data.bin");
    const std::vector<uint8_t> data = Pattern(1000);
    CFileHandle writer;
    ASSERT_TRUE(writer.OpenForWriting(path.c_str(), true));
    UINT32 written = 0;
    EXPECT_TRUE(writer.WriteAll(data.data(), 1000, written));
    EXPECT_EQ(written, 1000u);
    EXPECT_TRUE(writer.Close());

    CFileHandle reader;
    ASSERT_TRUE(reader.OpenForReading(path.c_str(), false));
    UINT64 size = 0;
    EXPECT_TRUE(reader.GetSize(size));
    EXPECT_EQ(size, 1000u);
    std::vector<uint8_t> back(1000);
    UINT32 got = 0;
    EXPECT_TRUE(reader.ReadAll(back.data(), 1000, got));
    EXPECT_EQ(got, 1000u);
    EXPECT_EQ(back, data);
}

// Create-new refuses an existing file; create-always replaces it with an empty one.
TEST_F(FileHandleTest, CreateNewAndCreateAlways)
{
    const std::wstring path = MakeFile(L"old.bin", Pattern(50));
    CFileHandle file;
    EXPECT_FALSE(file.OpenForWriting(path.c_str(), false));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    ASSERT_TRUE(file.OpenForWriting(path.c_str(), true));
    UINT64 size = 1;
    EXPECT_TRUE(file.GetSize(size));
    EXPECT_EQ(size, 0u);
    ASSERT_TRUE(file.OpenForWriting(PathOf(L"new.bin").c_str(), false));
}

// Reading shares reading, and writing only when asked; writing shares reading only.
TEST_F(FileHandleTest, ShareModes)
{
    const std::wstring path = MakeFile(L"shared.bin", Pattern(10));
    CFileHandle first;
    CFileHandle second;
    ASSERT_TRUE(first.OpenForReading(path.c_str(), false));
    EXPECT_TRUE(second.OpenForReading(path.c_str(), false));
    ASSERT_TRUE(second.Close());
    EXPECT_FALSE(second.OpenForWriting(path.c_str(), true));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));

    ASSERT_TRUE(first.Close());
    ASSERT_TRUE(first.OpenForWriting(path.c_str(), true));
    EXPECT_TRUE(second.OpenForReading(path.c_str(), true));
    ASSERT_TRUE(second.Close());
    EXPECT_FALSE(second.OpenForReading(path.c_str(), false));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    CFileHandle third;
    EXPECT_FALSE(third.OpenForWriting(path.c_str(), true));
}

// A second open on the same object closes the first file.
TEST_F(FileHandleTest, OpenAgainClosesPreviousFile)
{
    const std::wstring first = MakeFile(L"first.bin", Pattern(10));
    const std::wstring second = MakeFile(L"second.bin", Pattern(20));
    CFileHandle file;
    ASSERT_TRUE(file.OpenForReading(first.c_str(), false));
    CFileHandle probe;
    EXPECT_FALSE(probe.OpenForWriting(first.c_str(), true));
    ASSERT_TRUE(file.OpenForReading(second.c_str(), false));
    EXPECT_TRUE(probe.OpenForWriting(first.c_str(), true));
    UINT64 size = 0;
    EXPECT_TRUE(file.GetSize(size));
    EXPECT_EQ(size, 20u);
}

// Closing a handle that is not open (again, or never opened) succeeds and does nothing.
TEST_F(FileHandleTest, CloseWhenClosedSucceeds)
{
    CFileHandle never;
    EXPECT_TRUE(never.Close());
    CFileHandle file;
    ASSERT_TRUE(file.OpenForWriting(PathOf(L"c.bin").c_str(), true));
    EXPECT_TRUE(file.Close());
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.Get(), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(file.Close());
}

// One read or write moves at most 4 MiB, however much is asked for.
TEST_F(FileHandleTest, SingleCallsAreCut)
{
    const std::vector<uint8_t> data = Pattern(kTenMillion);
    const std::wstring path = PathOf(L"big.bin");
    CFileHandle writer;
    ASSERT_TRUE(writer.OpenForWriting(path.c_str(), true));
    UINT32 count = 0;
    EXPECT_TRUE(writer.Write(data.data(), kTenMillion, count));
    EXPECT_EQ(count, kCap);
    UINT64 size = 0;
    EXPECT_TRUE(writer.GetSize(size));
    EXPECT_EQ(size, kCap);
    ASSERT_TRUE(writer.Close());

    MakeFile(L"big.bin", data);
    CFileHandle reader;
    ASSERT_TRUE(reader.OpenForReading(path.c_str(), false));
    std::vector<uint8_t> back(kTenMillion);
    EXPECT_TRUE(reader.Read(back.data(), kTenMillion, count));
    EXPECT_EQ(count, kCap);
    EXPECT_TRUE(std::equal(back.begin(), back.begin() + kCap, data.begin()));
}

// Read all and write all move 10,000,000 bytes of a file, and stop at the end of the file.
TEST_F(FileHandleTest, AllLoopsMoveEverything)
{
    const std::vector<uint8_t> data = Pattern(kTenMillion);
    const std::wstring path = PathOf(L"ten.bin");
    CFileHandle file;
    ASSERT_TRUE(file.OpenForWriting(path.c_str(), true));
    UINT32 count = 0;
    EXPECT_TRUE(file.WriteAll(data.data(), kTenMillion, count));
    EXPECT_EQ(count, kTenMillion);
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(ReadWholeFile(path), data);

    ASSERT_TRUE(file.OpenForReading(path.c_str(), false));
    std::vector<uint8_t> back(kTenMillion + 100);
    EXPECT_TRUE(file.ReadAll(back.data(), kTenMillion + 100, count));
    EXPECT_EQ(count, kTenMillion);
    back.resize(kTenMillion);
    EXPECT_EQ(back, data);
    EXPECT_TRUE(file.ReadAll(back.data(), 10, count));
    EXPECT_EQ(count, 0u);
}

// Write all sends 10,000,000 bytes as single writes of 4194304, 4194304 and 1611392 bytes.
TEST_F(FileHandleTest, WriteAllSplitsAtTheCap)
{
    const std::wstring name = NewPipeName();
    HANDLE server = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND,
                                       PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                       /*nMaxInstances=*/1, 0, 0, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    std::vector<DWORD> messages;
    std::thread listener([&] {
        ::ConnectNamedPipe(server, nullptr);
        std::vector<uint8_t> buffer(kTenMillion);
        DWORD got = 0;
        while (::ReadFile(server, buffer.data(), kTenMillion, &got, nullptr) && got != 0)
            messages.push_back(got);
    });
    const std::vector<uint8_t> data = Pattern(kTenMillion);
    CFileHandle file;
    UINT32 count = 0;
    if (file.OpenForWriting(name.c_str(), true)) {
        EXPECT_TRUE(file.WriteAll(data.data(), kTenMillion, count));
        EXPECT_TRUE(file.Close());
    } else {
        ADD_FAILURE() << "cannot open the pipe, error " << ::GetLastError();
        ::CloseHandle(
            ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    }
    listener.join();
    ::CloseHandle(server);
    EXPECT_EQ(count, kTenMillion);
    EXPECT_EQ(messages, (std::vector<DWORD>{kCap, kCap, 1611392}));
}

namespace {

// Sends `sizes` as messages through a fresh outbound pipe to a CFileHandle opened for reading
// in message mode (a read smaller than the message then fails with ERROR_MORE_DATA), and runs
// `check` on it.
template <class TCheck>
void ReadFromMessages(const std::vector<DWORD>& sizes, TCheck check)
{
    const std::wstring name = NewPipeName();
    HANDLE server = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND,
                                       PIPE_TYPE_MESSAGE | PIPE_WAIT, /*nMaxInstances=*/1, 0, 0, 0,
                                       nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    std::thread sender([&] {
        ::ConnectNamedPipe(server, nullptr);
        const std::vector<uint8_t> data = Pattern(kTenMillion);
        for (DWORD size : sizes) {
            DWORD sent = 0;
            if (!::WriteFile(server, data.data(), size, &sent, nullptr))
                break;
        }
        ::FlushFileBuffers(server);
        ::DisconnectNamedPipe(server);
    });
    {
        CFileHandle file;
        const bool opened = file.OpenForReading(name.c_str(), false);
        EXPECT_TRUE(opened);
        DWORD mode = PIPE_READMODE_MESSAGE;
        if (opened && ::SetNamedPipeHandleState(file.Get(), &mode, nullptr, nullptr))
            check(file);
        else
            ADD_FAILURE() << "cannot read the pipe in message mode";
        // Without a client the sender would wait for one forever.
        if (!opened)
            ::CloseHandle(
                ::CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    }
    sender.join();
    ::CloseHandle(server);
}

}  // namespace

// Read all asks for no more than 4 MiB per call: a larger message cannot be taken whole.
TEST_F(FileHandleTest, ReadAllAsksAtMostTheCap)
{
    ReadFromMessages({kTenMillion}, [](CFileHandle& file) {
        std::vector<uint8_t> buffer(kTenMillion);
        UINT32 count = 0;
        EXPECT_FALSE(file.ReadAll(buffer.data(), kTenMillion, count));
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
        EXPECT_EQ(count, kCap);
    });
}

// Read all asks for 4194304, 4194304 and 1611392 bytes: messages of those sizes each fit.
TEST_F(FileHandleTest, ReadAllSplitsAtTheCap)
{
    ReadFromMessages({kCap, kCap, 1611392}, [](CFileHandle& file) {
        std::vector<uint8_t> buffer(kTenMillion);
        UINT32 count = 0;
        EXPECT_TRUE(file.ReadAll(buffer.data(), kTenMillion, count));
        EXPECT_EQ(count, kTenMillion);
    });
}

// A failing read reports false, no bytes, and the reason in the last error.
TEST_F(FileHandleTest, ReadOnWriteOnlyHandleFails)
{
    CFileHandle file;
    ASSERT_TRUE(file.OpenForWriting(PathOf(L"w.bin").c_str(), true));
    uint8_t buffer[16];
    UINT32 count = 99;
    EXPECT_FALSE(file.ReadAll(buffer, sizeof(buffer), count));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(count, 0u);
}

struct CSeekCase {
    INT64 offset;
    DWORD origin;
    UINT64 expected;
};

class FileHandleSeekTest : public FileHandleTest,
                           public ::testing::WithParamInterface<CSeekCase> {};

// Each origin moves relative to its own reference point (file of 100 bytes, starting at 40).
TEST_P(FileHandleSeekTest, Origins)
{
    const CSeekCase& c = GetParam();
    CFileHandle file;
    ASSERT_TRUE(file.OpenForReading(MakeFile(L"seek.bin", Pattern(100)).c_str(), false));
    UINT64 position = 0;
    ASSERT_TRUE(file.SeekFromStart(40, position));
    EXPECT_EQ(position, 40u);
    EXPECT_TRUE(file.Seek(c.offset, c.origin, position));
    EXPECT_EQ(position, c.expected);
    EXPECT_EQ(Position(file), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, FileHandleSeekTest,
                         ::testing::Values(CSeekCase{10, FILE_BEGIN, 10},
                                           CSeekCase{10, FILE_CURRENT, 50},
                                           CSeekCase{-15, FILE_CURRENT, 25},
                                           CSeekCase{-1, FILE_END, 99}, CSeekCase{0, FILE_END, 100},
                                           CSeekCase{500, FILE_BEGIN, 500}));

// A seek before the start fails and leaves the position where it was.
TEST_F(FileHandleTest, SeekBeforeStartFails)
{
    CFileHandle file;
    ASSERT_TRUE(file.OpenForReading(MakeFile(L"neg.bin", Pattern(100)).c_str(), false));
    UINT64 position = 0;
    ASSERT_TRUE(file.SeekFromStart(30, position));
    EXPECT_FALSE(file.Seek(-31, FILE_CURRENT, position));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
    EXPECT_EQ(Position(file), 30u);
}

// Positions beyond 4 GiB keep their high half, including a low half of 0xFFFFFFFF.
TEST_F(FileHandleTest, SeekBeyondFourGiBAndBack)
{
    CFileHandle file;
    ASSERT_TRUE(file.OpenForReading(MakeFile(L"far.bin", Pattern(100)).c_str(), false));
    UINT64 position = 0;
    EXPECT_TRUE(file.SeekFromStart(kFiveGiB + 3, position));
    EXPECT_EQ(position, kFiveGiB + 3);
    EXPECT_TRUE(file.Seek(-static_cast<INT64>(kFiveGiB), FILE_CURRENT, position));
    EXPECT_EQ(position, 3u);
    EXPECT_TRUE(file.SeekFromStart(0x1FFFFFFFFull, position));
    EXPECT_EQ(position, 0x1FFFFFFFFull);
    EXPECT_TRUE(file.Seek(-0x1FFFFFFFFll + 7, FILE_CURRENT, position));
    EXPECT_EQ(position, 7u);
}

// A file set to end beyond 4 GiB has that size, and a byte written there reads back there.
TEST_F(FileHandleTest, LargeFileBeyondFourGiB)
{
    const std::wstring path = PathOf(L"sparse.bin");
    CFileHandle writer;
    ASSERT_TRUE(writer.OpenForWriting(path.c_str(), true));
    ASSERT_TRUE(writer.SetEnd(kFiveGiB + 1));
    UINT64 size = 0;
    EXPECT_TRUE(writer.GetSize(size));
    EXPECT_EQ(size, kFiveGiB + 1);
    UINT64 position = 0;
    ASSERT_TRUE(writer.SeekFromStart(kFiveGiB, position));
    const uint8_t marker = 0xA5;
    UINT32 count = 0;
    EXPECT_TRUE(writer.Write(&marker, 1, count));
    ASSERT_TRUE(writer.Close());

    CFileHandle reader;
    ASSERT_TRUE(reader.OpenForReading(path.c_str(), false));
    ASSERT_TRUE(reader.SeekFromStart(kFiveGiB - 1, position));
    uint8_t back[4] = {1, 1, 1, 1};
    EXPECT_TRUE(reader.ReadAll(back, 4, count));
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(back[0], 0);
    EXPECT_EQ(back[1], marker);
}

// Set end shrinks or grows the file to the given size.
TEST_F(FileHandleTest, SetEndChangesSize)
{
    CFileHandle file;
    ASSERT_TRUE(file.OpenForWriting(PathOf(L"end.bin").c_str(), true));
    UINT32 count = 0;
    const std::vector<uint8_t> data = Pattern(100);
    ASSERT_TRUE(file.WriteAll(data.data(), 100, count));
    UINT64 size = 0;
    EXPECT_TRUE(file.SetEnd(10));
    EXPECT_TRUE(file.GetSize(size));
    EXPECT_EQ(size, 10u);
    EXPECT_TRUE(file.SetEnd(4000));
    EXPECT_TRUE(file.GetSize(size));
    EXPECT_EQ(size, 4000u);
}

// Operations on a closed handle fail.
TEST_F(FileHandleTest, ClosedHandleOperationsFail)
{
    CFileHandle file;
    UINT64 value = 0;
    EXPECT_FALSE(file.GetSize(value));
    EXPECT_FALSE(file.SeekFromStart(0, value));
    EXPECT_FALSE(file.SetEnd(0));
    UINT32 count = 0;
    uint8_t byte = 0;
    EXPECT_FALSE(file.Read(&byte, 1, count));
    EXPECT_FALSE(file.Write(&byte, 1, count));
}

// Set last-write time stores the given time.
TEST_F(FileHandleTest, SetLastWriteTime)
{
    const std::wstring path = MakeFile(L"time.bin", Pattern(5));
    CFileHandle file;
    ASSERT_TRUE(file.OpenForWriting(PathOf(L"time.bin").c_str(), true));
    const FILETIME time = {0x12345670, 0x01D00000};
    EXPECT_TRUE(file.SetLastWriteTime(time));
    ASSERT_TRUE(file.Close());
    WIN32_FILE_ATTRIBUTE_DATA info;
    ASSERT_TRUE(::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &info));
    EXPECT_EQ(info.ftLastWriteTime.dwLowDateTime, time.dwLowDateTime);
    EXPECT_EQ(info.ftLastWriteTime.dwHighDateTime, time.dwHighDateTime);
}

// Reads at an offset ignore the file pointer: two threads reading one handle at their own
// offsets each get their own bytes; at and past the end a read gives 0 bytes and succeeds, and
// ReadAllAt gathers a whole range across the cap.
TEST_F(FileHandleTest, ReadsAtAnOffsetShareOneHandle)
{
    const std::vector<uint8_t> data = Pattern(kCap + 5000);
    const std::wstring path = MakeFile(L"shared.bin", data);
    CFileHandle file;
    ASSERT_TRUE(file.OpenForReading(path.c_str(), false));
    UINT64 position = 0;
    ASSERT_TRUE(file.SeekFromStart(17, position));

    bool allMatched[2] = {true, true};
    auto readAt = [&file, &data, &allMatched](int index, UINT64 offset) {
        uint8_t bytes[512];
        for (int round = 0; round < 200; round++) {
            UINT32 got = 0;
            const UINT64 at = offset + static_cast<UINT64>(round) * 8;
            if (!file.ReadAt(at, bytes, sizeof(bytes), got) || got != sizeof(bytes) ||
                !std::equal(bytes, bytes + got, data.begin() + static_cast<ptrdiff_t>(at)))
                allMatched[index] = false;
        }
    };
    std::thread first(readAt, 0, 1000);
    std::thread second(readAt, 1, kCap);
    first.join();
    second.join();
    EXPECT_TRUE(allMatched[0]);
    EXPECT_TRUE(allMatched[1]);

    uint8_t byte = 0;
    UINT32 got = 1;
    EXPECT_TRUE(file.ReadAt(data.size(), &byte, 1, got));
    EXPECT_EQ(0u, got);
    EXPECT_TRUE(file.ReadAt(data.size() + 100, &byte, 1, got));
    EXPECT_EQ(0u, got);

    std::vector<uint8_t> back(data.size() + 10);
    EXPECT_TRUE(file.ReadAllAt(3, back.data(), static_cast<UINT32>(back.size()), got));
    EXPECT_EQ(data.size() - 3, got);
    EXPECT_TRUE(std::equal(data.begin() + 3, data.end(), back.begin()));
}
