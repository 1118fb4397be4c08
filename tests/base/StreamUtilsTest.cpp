#include "base/StreamUtils.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "support/FakeStreams.h"

namespace {

std::vector<uint8_t> Sequence(size_t count)
{
    std::vector<uint8_t> bytes(count);
    std::iota(bytes.begin(), bytes.end(), static_cast<uint8_t>(1));
    return bytes;
}

// Reserved (never committed) address space: lets a request larger than any buffer reach a fake
// that counts bytes without touching them.
class CReservedSpace {
public:
    explicit CReservedSpace(uint64_t size)
        : m_base(::VirtualAlloc(nullptr, static_cast<SIZE_T>(size), MEM_RESERVE, PAGE_NOACCESS))
    {
    }
    ~CReservedSpace()
    {
        if (m_base)
            ::VirtualFree(m_base, 0, MEM_RELEASE);
    }
    void* Get() const { return m_base; }

private:
    void* m_base;
};

constexpr UINT32 kMaxCall = 0x80000000;

}  // namespace

// ReadFully collects a stream that delivers a few bytes per call.
TEST(StreamUtilsTest, ReadFullyCollectsShortReads)
{
    CFakeReader reader(Sequence(10));
    reader.SetMaxPerCall(3);
    std::vector<uint8_t> buffer(10);
    UINT64 size = 10;
    EXPECT_EQ(ReadFully(&reader, buffer.data(), &size), S_OK);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(buffer, Sequence(10));
    EXPECT_EQ(reader.CallSizes(), (std::vector<UINT32>{10, 7, 4, 1}));
    EXPECT_TRUE(reader.Balanced());
}

// A stream that ends early gives S_OK with the short count; ReadExactly calls it a data error.
TEST(StreamUtilsTest, EarlyEndIsShortCountOrDataError)
{
    CFakeReader reader(Sequence(3));
    std::vector<uint8_t> buffer(10);
    UINT64 size = 10;
    EXPECT_EQ(ReadFully(&reader, buffer.data(), &size), S_OK);
    EXPECT_EQ(size, 3u);

    CFakeReader again(Sequence(3));
    EXPECT_EQ(ReadExactly(&again, buffer.data(), 10), S_FALSE);
    EXPECT_EQ(ReadExactly(&again, buffer.data(), 0), S_OK);
}

// ReadExactly of precisely the bytes the stream has succeeds.
TEST(StreamUtilsTest, ReadExactlyOfWholeStreamSucceeds)
{
    CFakeReader reader(Sequence(7));
    reader.SetMaxPerCall(2);
    std::vector<uint8_t> buffer(7);
    EXPECT_EQ(ReadExactly(&reader, buffer.data(), 7), S_OK);
    EXPECT_EQ(buffer, Sequence(7));
}

// A size of 0 makes no call at all.
TEST(StreamUtilsTest, ZeroSizeMakesNoCall)
{
    CFakeReader reader(Sequence(4));
    CFakeWriter writer;
    UINT64 size = 0;
    EXPECT_EQ(ReadFully(&reader, nullptr, &size), S_OK);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(WriteFully(&writer, nullptr, 0), S_OK);
    EXPECT_TRUE(reader.CallSizes().empty());
    EXPECT_TRUE(writer.CallSizes().empty());
}

class StreamUtilsReadFailureTest : public ::testing::TestWithParam<HRESULT> {};

// A result other than S_OK stops the loop, is returned unchanged, and the count says what came.
TEST_P(StreamUtilsReadFailureTest, ReadResultStopsAndPassesThrough)
{
    CFakeReader reader(Sequence(20));
    reader.SetMaxPerCall(4);
    reader.FailAt(8, GetParam());
    std::vector<uint8_t> buffer(20);
    UINT64 size = 20;
    EXPECT_EQ(ReadFully(&reader, buffer.data(), &size), GetParam());
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(reader.CallSizes().size(), 3u);

    CFakeReader again(Sequence(20));
    again.FailAt(8, GetParam());
    EXPECT_EQ(ReadExactly(&again, buffer.data(), 20), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Results, StreamUtilsReadFailureTest,
                         ::testing::Values(E_FAIL, E_ABORT, S_FALSE,
                                           static_cast<HRESULT>(0x80070017)));

// A read request above 0x80000000 bytes reaches the stream as calls of at most 0x80000000.
TEST(StreamUtilsTest, HugeReadIsSplitIntoCallsOfAtMost2GiB)
{
    const UINT64 total = 3ull * kMaxCall + 5;
    CReservedSpace space(total);
    ASSERT_NE(space.Get(), nullptr);
    CFakeReader reader(CFakeReader::CUntouched{total});
    UINT64 size = total;
    EXPECT_EQ(ReadFully(&reader, space.Get(), &size), S_OK);
    EXPECT_EQ(size, total);
    EXPECT_EQ(reader.CallSizes(), (std::vector<UINT32>{kMaxCall, kMaxCall, kMaxCall, 5}));
}

// WriteFully pushes everything through a writer that takes a few bytes per call.
TEST(StreamUtilsTest, WriteFullyRepeatsShortWrites)
{
    CFakeWriter writer;
    writer.SetMaxPerCall(4);
    const std::vector<uint8_t> data = Sequence(10);
    EXPECT_EQ(WriteFully(&writer, data.data(), data.size()), S_OK);
    EXPECT_EQ(writer.Bytes(), data);
    EXPECT_EQ(writer.CallSizes(), (std::vector<UINT32>{10, 6, 2}));
    EXPECT_TRUE(writer.Balanced());
}

// A writer that accepts 0 bytes makes WriteFully fail with E_FAIL.
TEST(StreamUtilsTest, WriterAcceptingNothingGivesFail)
{
    CFakeWriter writer;
    writer.SetMaxPerCall(0);
    const std::vector<uint8_t> data = Sequence(5);
    EXPECT_EQ(WriteFully(&writer, data.data(), data.size()), E_FAIL);
    EXPECT_EQ(writer.CallSizes().size(), 1u);
}

class StreamUtilsWriteResultTest : public ::testing::TestWithParam<HRESULT> {};

// A failure or RESULT_WRITE_STOPPED from the writer comes back at once, unchanged.
TEST_P(StreamUtilsWriteResultTest, WriteResultReturnedAtOnce)
{
    CFakeWriter writer;
    writer.SetMaxPerCall(3);
    writer.AnswerFrom(1, GetParam());
    const std::vector<uint8_t> data = Sequence(10);
    EXPECT_EQ(WriteFully(&writer, data.data(), data.size()), GetParam());
    EXPECT_EQ(writer.CallSizes().size(), 2u);
    EXPECT_EQ(writer.Total(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Results, StreamUtilsWriteResultTest,
                         ::testing::Values(E_FAIL, E_ABORT, RESULT_WRITE_STOPPED, S_FALSE,
                                           static_cast<HRESULT>(0x80070070)));

// A write above 0x80000000 bytes reaches the stream as calls of at most 0x80000000.
TEST(StreamUtilsTest, HugeWriteIsSplitIntoCallsOfAtMost2GiB)
{
    const UINT64 total = 2ull * kMaxCall + 1;
    CReservedSpace space(total);
    ASSERT_NE(space.Get(), nullptr);
    CFakeWriter writer(/*keepBytes=*/false);
    EXPECT_EQ(WriteFully(&writer, space.Get(), total), S_OK);
    EXPECT_EQ(writer.Total(), total);
    EXPECT_EQ(writer.CallSizes(), (std::vector<UINT32>{kMaxCall, kMaxCall, 1}));
}
