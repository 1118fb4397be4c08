#include "decoding/Lzma2StreamDecoder.h"

#include <gtest/gtest.h>

#include "base/ComPtr.h"
#include "support/CodecTestData.h"
#include "support/FakeProgress.h"
#include "support/FakeStreams.h"

namespace {

using codectest::CBytes;

constexpr UINT64 kMiB = 1 << 20;
constexpr UINT64 kGiB = kMiB << 10;

CComPtr<CLzma2StreamDecoder> MakeDecoder(BYTE prop)
{
    CComPtr<CLzma2StreamDecoder> decoder(
        static_cast<CLzma2StreamDecoder*>(static_cast<IStreamCoder*>(CreateLzma2Decoder())));
    EXPECT_EQ(decoder->SetDecoderProperties(&prop, 1), S_OK);
    return decoder;
}

struct CThreadCase {
    BYTE prop;
    UINT32 threadCount;
    UINT64 memoryLimit;
    UINT32 threads;
    UINT64 block;
    UINT64 inBlock;
};

// The thread choice: block = 4 x dictionary within [1 MiB, 256 MiB], at least the dictionary,
// in whole MiB; input block = block + 1/16; threads limited by memory at block + input block +
// 256 KiB + 64 KiB each, at least 1.
TEST(Lzma2StreamDecoderTest, ThreadChoiceFromDictionaryThreadsAndMemory)
{
    const CThreadCase cases[] = {
        {24, 8, kGiB, 7, 64 * kMiB, 68 * kMiB},           // 16 MiB dictionary
        {28, 16, 16 * kGiB, 16, 256 * kMiB, 272 * kMiB},  // 64 MiB: about 528 MiB a thread
        {12, 4, 2 * kGiB, 4, kMiB, kMiB + kMiB / 16},     // 256 KiB
        {0, 2, 2 * kGiB, 2, kMiB, kMiB + kMiB / 16},      // 4 KiB
        {30, 4, 16 * kGiB, 4, 256 * kMiB, 272 * kMiB},    // 128 MiB
        {34, 4, 16 * kGiB, 4, 512 * kMiB, 544 * kMiB},    // 512 MiB: the dictionary itself
        {40, 16, 8 * kGiB, 1, 4 * kGiB, 4 * kGiB + kGiB / 4},
        {18, 8, kMiB, 1, 8 * kMiB, 8 * kMiB + kMiB / 2},  // memory for less than one thread
        {18, 0, 16 * kGiB, 1, 0, 0},                      // no thread count: one thread
    };
    for (const CThreadCase& c : cases) {
        CComPtr<CLzma2StreamDecoder> decoder = MakeDecoder(c.prop);
        decoder->SetThreadCount(c.threadCount);
        decoder->SetMemoryLimit(c.memoryLimit);
        CLzma2DecMtProps props;
        EXPECT_EQ(decoder->ChooseThreads(&props), c.threads) << int(c.prop);
        EXPECT_EQ(props.numThreads, c.threads) << int(c.prop);
        if (c.block != 0) {
            EXPECT_EQ(props.outBlockMax, c.block) << int(c.prop);
            EXPECT_EQ(props.inBlockMax, c.inBlock) << int(c.prop);
        }
    }
}

// Only one byte of at most 40 is an LZMA2 property; Code without one is unsupported.
TEST(Lzma2StreamDecoderTest, Properties)
{
    CComPtr<IUnknown> object(CreateLzma2Decoder());
    CComPtr<IDecoderProperties> props;
    ASSERT_EQ(object.QueryInterface(props), S_OK);
    const BYTE bytes[2] = {41, 0};
    EXPECT_EQ(props->SetDecoderProperties(bytes, 1), E_NOTIMPL);
    EXPECT_EQ(props->SetDecoderProperties(bytes + 1, 2), E_NOTIMPL);
    EXPECT_EQ(props->SetDecoderProperties(bytes, 0), E_NOTIMPL);
    CComPtr<IStreamCoder> coder;
    ASSERT_EQ(object.QueryInterface(coder), S_OK);
    CFakeReader reader(CBytes{0x00});
    CFakeWriter writer;
    EXPECT_EQ(coder->Code(&reader, &writer, nullptr, nullptr, nullptr), E_NOTIMPL);
    const BYTE largest = 40;
    EXPECT_EQ(props->SetDecoderProperties(&largest, 1), S_OK);
    // Every interface of the decoder is there.
    CComPtr<IStrictFinish> strict;
    CComPtr<IProcessedInputSize> processed;
    CComPtr<IBufferSizeSetting> buffers;
    CComPtr<IThreadCountSetting> threads;
    CComPtr<IMemoryLimitSetting> memory;
    EXPECT_EQ(object.QueryInterface(strict), S_OK);
    EXPECT_EQ(object.QueryInterface(processed), S_OK);
    EXPECT_EQ(object.QueryInterface(buffers), S_OK);
    EXPECT_EQ(object.QueryInterface(threads), S_OK);
    EXPECT_EQ(object.QueryInterface(memory), S_OK);
}

// What it would take: on one thread the dictionary its sizes allow (no more than the output,
// nor than 8 KiB a packed byte) and its buffers; on several, what the thread choice allows
// each thread. What it can make: 8 KiB a packed byte and a little.
TEST(Lzma2StreamDecoderTest, MemoryUseAndOutputBound)
{
    CComPtr<CLzma2StreamDecoder> decoder = MakeDecoder(40);
    const UINT64 six = 6;
    const UINT64 hundred = 100;
    const UINT64 huge = kGiB;
    const UINT64* smallInput[] = {&hundred};
    const UINT64* largeInput[] = {&huge};
    UINT64 bytes = 0;
    EXPECT_EQ(decoder->GetMemoryUse(smallInput, 1, &huge, &bytes), S_OK);
    EXPECT_EQ(bytes, (100 + 64) * 8192 + (256 << 10) + (512 << 10) + (64 << 10));
    EXPECT_EQ(decoder->GetMemoryUse(largeInput, 1, &six, &bytes), S_OK);
    EXPECT_EQ(bytes, 4096 + (256 << 10) + (512 << 10) + (64 << 10));
    EXPECT_EQ(decoder->GetMemoryUse(nullptr, 0, nullptr, &bytes), S_OK);
    EXPECT_EQ(bytes, 0xFFFFFFFFull + (256 << 10) + (512 << 10) + (64 << 10));
    // 16 MiB dictionary, 4 threads within 1 GiB: 64 MiB blocks, 68 MiB input blocks.
    decoder = MakeDecoder(24);
    decoder->SetThreadCount(4);
    decoder->SetMemoryLimit(kGiB);
    EXPECT_EQ(decoder->GetMemoryUse(largeInput, 1, &huge, &bytes), S_OK);
    EXPECT_EQ(bytes, 4 * ((256 << 10) + 68 * kMiB + 64 * kMiB + (64 << 10)));
    UINT64 bound = 0;
    EXPECT_EQ(decoder->GetOutputBound(smallInput, 1, &bound), S_OK);
    EXPECT_EQ(bound, (100u + 64) * 8192);
}

class Lzma2StreamDecoderDataTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        CBytes data = codectest::WineSystemFile("user32.dll");
        data.resize(std::min<size_t>(data.size(), 3 * kMiB));
        const CBytes noise = codectest::RandomBytes(kMiB / 3, 81);
        data.insert(data.end(), noise.begin(), noise.end());
        s_data = new CBytes(data);
        s_single = new CBytes(codectest::LiblzmaLzma2(data, 1 << 20));
        s_blocks = new CBytes(codectest::LiblzmaLzma2Blocks(data, kMiB, 256 << 10));
    }
    static void TearDownTestSuite()
    {
        delete s_data;
        delete s_single;
        delete s_blocks;
    }
    static CBytes* s_data;
    static CBytes* s_single;  // 1 MiB dictionary, one segment (property 18)
    static CBytes* s_blocks;  // 256 KiB dictionary, a reset every MiB (property 12)
};

CBytes* Lzma2StreamDecoderDataTest::s_data = nullptr;
CBytes* Lzma2StreamDecoderDataTest::s_single = nullptr;
CBytes* Lzma2StreamDecoderDataTest::s_blocks = nullptr;

// Strict finish with the exact sizes decodes liblzma's stream and consumes it exactly, on one
// thread and on several; a stream with resets really runs on worker threads.
TEST_F(Lzma2StreamDecoderDataTest, DecodesOnOneAndSeveralThreads)
{
    for (UINT32 threads : {1u, 2u, 4u}) {
        CComPtr<CLzma2StreamDecoder> decoder = MakeDecoder(12);
        decoder->SetStrictFinish(1);
        decoder->SetThreadCount(threads);
        decoder->SetInputBufferSize(0, 0x80000);
        decoder->SetOutputBufferSize(0, 0x80000);
        CFakeReader reader(*s_blocks);
        reader.SetMaxPerCall(70001);
        CFakeWriter writer;
        CFakeProgressSink progress(true);
        const UINT64 inSize = s_blocks->size();
        const UINT64 outSize = s_data->size();
        EXPECT_EQ(decoder->Code(&reader, &writer, &inSize, &outSize, &progress), S_OK) << threads;
        EXPECT_TRUE(writer.Bytes() == *s_data) << threads;
        UINT64 consumed = 0;
        decoder->GetProcessedInputSize(&consumed);
        EXPECT_EQ(consumed, inSize);
        ASSERT_FALSE(progress.Ratios().empty());
        EXPECT_EQ(progress.Ratios().back().out, outSize);
        // Threads were used, so the next decode is offered threads again.
        CLzma2DecMtProps props;
        EXPECT_EQ(decoder->ChooseThreads(&props), threads);
        EXPECT_TRUE(reader.Balanced() && writer.Balanced() && progress.Balanced());
    }
}

// A stream without resets, offered two threads, decodes on one; from then on the decoder offers
// one thread.
TEST_F(Lzma2StreamDecoderDataTest, UnusedThreadsAreNotOfferedAgain)
{
    CComPtr<CLzma2StreamDecoder> decoder = MakeDecoder(18);
    decoder->SetThreadCount(2);
    CLzma2DecMtProps props;
    ASSERT_EQ(decoder->ChooseThreads(&props), 2u);
    CFakeReader reader(*s_single);
    CFakeWriter writer;
    EXPECT_EQ(decoder->Code(&reader, &writer, nullptr, nullptr, nullptr), S_OK);
    EXPECT_TRUE(writer.Bytes() == *s_data);
    EXPECT_EQ(decoder->ChooseThreads(&props), 1u);
}

// Under strict finish, input left over within the given input size is a data error; without
// strict finish it is not read. An output size stops early without strict finish.
TEST_F(Lzma2StreamDecoderDataTest, StrictFinishChecksBothEnds)
{
    CBytes extended = *s_single;
    extended.push_back(0x00);
    const UINT64 inSize = extended.size();
    const UINT64 outSize = s_data->size();
    for (INT32 strict : {1, 0}) {
        CComPtr<CLzma2StreamDecoder> decoder = MakeDecoder(18);
        decoder->SetStrictFinish(strict);
        CFakeReader reader(extended);
        CFakeWriter writer;
        EXPECT_EQ(decoder->Code(&reader, &writer, &inSize, &outSize, nullptr),
                  strict ? S_FALSE : S_OK);
    }
    CComPtr<CLzma2StreamDecoder> decoder = MakeDecoder(18);
    const UINT64 part = 12345;
    CFakeReader reader(*s_single);
    CFakeWriter writer;
    EXPECT_EQ(decoder->Code(&reader, &writer, nullptr, &part, nullptr), S_OK);
    EXPECT_TRUE(writer.Bytes() == codectest::Slice(*s_data, 0, 12345));
    decoder->SetStrictFinish(1);
    CFakeReader again(*s_single);
    CFakeWriter writer2;
    EXPECT_EQ(decoder->Code(&again, &writer2, nullptr, &part, nullptr), S_FALSE);
}

// Results from the streams and the progress come back as they are; truncation is a data
// error; a missing writer just counts.
TEST_F(Lzma2StreamDecoderDataTest, ResultsOfStreamsAndProgress)
{
    for (UINT32 threads : {1u, 2u}) {
        {
            CComPtr<CLzma2StreamDecoder> decoder = MakeDecoder(12);
            decoder->SetThreadCount(threads);
            CFakeReader reader(*s_blocks);
            CFakeWriter writer;
            writer.AnswerFrom(1, RESULT_WRITE_STOPPED);
            EXPECT_EQ(decoder->Code(&reader, &writer, nullptr, nullptr, nullptr),
                      RESULT_WRITE_STOPPED);
        }
        {
            CComPtr<CLzma2StreamDecoder> decoder = MakeDecoder(12);
            decoder->SetThreadCount(threads);
            CFakeReader reader(*s_blocks);
            CFakeWriter writer;
            CFakeProgressSink progress(true);
            progress.SetRatioResult(E_ABORT);
            EXPECT_EQ(decoder->Code(&reader, &writer, nullptr, nullptr, &progress), E_ABORT);
        }
        {
            CComPtr<CLzma2StreamDecoder> decoder = MakeDecoder(12);
            decoder->SetThreadCount(threads);
            CFakeReader reader(*s_blocks);
            reader.FailAt(s_blocks->size() / 2, E_ACCESSDENIED);
            CFakeWriter writer;
            EXPECT_EQ(decoder->Code(&reader, &writer, nullptr, nullptr, nullptr), E_ACCESSDENIED);
        }
        {
            CComPtr<CLzma2StreamDecoder> decoder = MakeDecoder(12);
            decoder->SetThreadCount(threads);
            CFakeReader reader(codectest::Slice(*s_blocks, 0, s_blocks->size() - 100));
            CFakeWriter writer;
            EXPECT_EQ(decoder->Code(&reader, &writer, nullptr, nullptr, nullptr), S_FALSE);
        }
        {
            CComPtr<CLzma2StreamDecoder> decoder = MakeDecoder(12);
            decoder->SetThreadCount(threads);
            decoder->SetStrictFinish(1);
            CFakeReader reader(*s_blocks);
            const UINT64 outSize = s_data->size();
            EXPECT_EQ(decoder->Code(&reader, nullptr, nullptr, &outSize, nullptr), S_OK);
        }
    }
}

}  // namespace
