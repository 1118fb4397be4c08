#include "decoding/codecs/Lzma2DecMt.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <vector>

#include "support/CodecTestData.h"

namespace {

using codectest::CBytes;

constexpr uint32_t kDictSize = 256 << 10;
constexpr size_t kSegment = 1 << 20;  // data between two dictionary resets
constexpr size_t kBlockMax = 1 << 20;
constexpr size_t kInBlockMax = kBlockMax + kBlockMax / 16;

struct CMemoryInput : ILzma2Input {
    CMemoryInput(const CBytes& bytes, size_t maxPerRead)
        : ILzma2Input{&ReadThunk}, data(bytes), maxRead(maxPerRead)
    {
    }
    static ESzResult ReadThunk(ILzma2Input* self, void* out, size_t* size)
    {
        CMemoryInput& in = *static_cast<CMemoryInput*>(self);
        if (in.position >= in.failAt) {
            *size = 0;
            return SZ_ERROR_READ;
        }
        size_t n = std::min(
            {*size, in.maxRead, in.data.size() - in.position, in.failAt - in.position});
        std::memcpy(out, in.data.data() + in.position, n);
        in.position += n;
        *size = n;
        return SZ_OK;
    }
    const CBytes& data;
    size_t maxRead;
    size_t position = 0;
    size_t failAt = SIZE_MAX;
};

struct CMemoryOutput : ILzma2Output {
    CMemoryOutput() : ILzma2Output{&WriteThunk} {}
    static size_t WriteThunk(ILzma2Output* self, const void* data, size_t size)
    {
        CMemoryOutput& out = *static_cast<CMemoryOutput*>(self);
        const size_t n = std::min(size, out.acceptLimit - out.bytes.size());
        const uint8_t* p = static_cast<const uint8_t*>(data);
        out.bytes.insert(out.bytes.end(), p, p + n);
        out.threads.insert(::GetCurrentThreadId());
        return n;
    }
    CBytes bytes;
    size_t acceptLimit = SIZE_MAX;
    std::set<DWORD> threads;
};

// Checks that reports never overlap and never go backwards; can stop the decoder.
struct CCheckingProgress : ILzma2Progress {
    CCheckingProgress() : ILzma2Progress{&ProgressThunk} {}
    static ESzResult ProgressThunk(ILzma2Progress* self, uint64_t inSize, uint64_t outSize)
    {
        CCheckingProgress& p = *static_cast<CCheckingProgress*>(self);
        if (p.inside.fetch_add(1) != 0)
            p.overlapped = true;
        ::Sleep(0);
        if (outSize < p.lastOut || inSize < p.lastIn)
            p.backwards = true;
        p.lastOut = outSize;
        p.lastIn = inSize;
        ++p.calls;
        p.inside.fetch_sub(1);
        return p.calls > p.stopAfter ? SZ_ERROR_PROGRESS : SZ_OK;
    }
    std::atomic<int> inside{0};
    bool overlapped = false;
    bool backwards = false;
    uint64_t lastIn = 0;
    uint64_t lastOut = 0;
    uint64_t calls = 0;
    uint64_t stopAfter = UINT64_MAX;
};

struct CRun {
    ESzResult result = SZ_OK;
    CBytes output;
    uint64_t inProcessed = 0;
    int threadsUsed = 0;
    uint64_t memoryPeak = 0;
    size_t writerThreads = 0;
};

struct COptions {
    unsigned threads = 1;
    const uint64_t* outSize = nullptr;
    bool finish = false;
    size_t maxRead = SIZE_MAX;
    size_t failReadAt = SIZE_MAX;
    size_t acceptLimit = SIZE_MAX;
    CCheckingProgress* progress = nullptr;
    size_t blockMax = kBlockMax;
    size_t inBlockMax = kInBlockMax;
    uint8_t prop = codectest::Lzma2PropertyFor(kDictSize);
    uint64_t inSizeMax = UINT64_MAX;
};

CRun Decode(const CBytes& stream, const COptions& o)
{
    CRun run;
    CLzma2DecMtHandle decoder = Lzma2DecMt_Create();
    EXPECT_NE(decoder, nullptr);
    CLzma2DecMtProps props;
    Lzma2DecMtProps_Init(&props);
    props.numThreads = o.threads;
    props.outBlockMax = o.blockMax;
    props.inBlockMax = o.inBlockMax;
    props.inSizeMax = o.inSizeMax;
    props.outStep_ST = 100000;  // not a divisor of anything in the data
    CMemoryInput input(stream, o.maxRead);
    input.failAt = o.failReadAt;
    CMemoryOutput output;
    output.acceptLimit = o.acceptLimit;
    run.threadsUsed = 1;
    run.result = Lzma2DecMt_Decode(decoder, o.prop, &props, &output, o.outSize, o.finish ? 1 : 0,
                                   &input, &run.inProcessed, &run.threadsUsed, o.progress);
    run.output = std::move(output.bytes);
    run.memoryPeak = Lzma2DecMt_GetMemoryPeak(decoder);
    run.writerThreads = output.threads.size();
    Lzma2DecMt_Destroy(decoder);
    return run;
}

class Lzma2DecMtTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        CBytes data = codectest::WineSystemFile("shell32.dll");
        data.resize(std::min<size_t>(data.size(), 5 * kSegment));
        const CBytes noise = codectest::RandomBytes(kSegment / 2 + 321, 31);
        data.insert(data.end(), noise.begin(), noise.end());
        s_data = new CBytes(data);
        // The block stream as LiblzmaLzma2Blocks makes it, keeping where each segment starts.
        s_blocks = new CBytes();
        s_offsets = new std::vector<size_t>();
        for (size_t offset = 0; offset < data.size(); offset += kSegment) {
            CBytes piece = codectest::LiblzmaLzma2(
                codectest::Slice(data, offset, std::min(kSegment, data.size() - offset)),
                kDictSize);
            piece.pop_back();
            s_offsets->push_back(s_blocks->size());
            s_blocks->insert(s_blocks->end(), piece.begin(), piece.end());
        }
        s_blocks->push_back(0x00);
        s_single = new CBytes(codectest::LiblzmaLzma2(data, kDictSize));
    }
    static void TearDownTestSuite()
    {
        delete s_data;
        delete s_blocks;
        delete s_single;
        delete s_offsets;
    }
    // Offset of the first packed byte of segment `index` in the block stream.
    static size_t SegmentOffset(size_t index) { return (*s_offsets)[index]; }
    static CBytes* s_data;
    static CBytes* s_blocks;
    static CBytes* s_single;
    static std::vector<size_t>* s_offsets;
};

CBytes* Lzma2DecMtTest::s_data = nullptr;
CBytes* Lzma2DecMtTest::s_blocks = nullptr;
CBytes* Lzma2DecMtTest::s_single = nullptr;
std::vector<size_t>* Lzma2DecMtTest::s_offsets = nullptr;

// The test streams are what they should be: several segments, each starting with a reset.
TEST_F(Lzma2DecMtTest, TestStreamsHaveResetPoints)
{
    ASSERT_GT(s_data->size(), 3 * kSegment);
    EXPECT_GE((*s_blocks)[0], 0xE0);
    EXPECT_GE((*s_blocks)[SegmentOffset(2)], 0xE0);
    EXPECT_TRUE(*s_blocks == codectest::LiblzmaLzma2Blocks(*s_data, kSegment, kDictSize));
}

// One thread decodes a stream made by liblzma and consumes it exactly.
TEST_F(Lzma2DecMtTest, SingleThreadDecodesLiblzmaStream)
{
    COptions o;
    o.maxRead = 7777;
    const CRun run = Decode(*s_single, o);
    EXPECT_EQ(run.result, SZ_OK);
    EXPECT_TRUE(run.output == *s_data);
    EXPECT_EQ(run.inProcessed, s_single->size());
    EXPECT_EQ(run.threadsUsed, 0);
}

// Two and three threads give the same bytes as one; workers decode, memory stays within the
// per-thread budget (block + input block + 256 KiB + 64 KiB per thread).
TEST_F(Lzma2DecMtTest, ThreadsGiveSameBytesWithinMemoryBudget)
{
    for (unsigned threads : {1u, 2u, 3u}) {
        for (size_t maxRead : {size_t(SIZE_MAX), size_t(1000)}) {
            COptions o;
            o.threads = threads;
            o.maxRead = maxRead;
            const CRun run = Decode(*s_blocks, o);
            EXPECT_EQ(run.result, SZ_OK) << threads;
            EXPECT_TRUE(run.output == *s_data) << threads;
            EXPECT_EQ(run.inProcessed, s_blocks->size()) << threads;
            EXPECT_EQ(run.threadsUsed, threads > 1 ? 1 : 0) << threads;
            if (threads > 1) {
                EXPECT_LE(run.memoryPeak,
                          threads * (kBlockMax + kInBlockMax + (256 << 10) + (64 << 10)))
                    << threads;
            }
        }
    }
}

// A stream without dictionary resets after its start decodes on one thread and says so.
TEST_F(Lzma2DecMtTest, StreamWithoutResetPointsUsesOneThread)
{
    COptions o;
    o.threads = 2;
    // Big enough for the whole stream: one block, decoded on the calling thread.
    o.blockMax = 64 << 20;
    o.inBlockMax = 64 << 20;
    CRun run = Decode(*s_single, o);
    EXPECT_EQ(run.result, SZ_OK);
    EXPECT_TRUE(run.output == *s_data);
    EXPECT_EQ(run.threadsUsed, 0);
    EXPECT_EQ(run.writerThreads, 1u);
    // Too big for a block: the whole stream streams through the single-thread decoder.
    o.blockMax = kBlockMax;
    o.inBlockMax = kInBlockMax;
    run = Decode(*s_single, o);
    EXPECT_EQ(run.result, SZ_OK);
    EXPECT_TRUE(run.output == *s_data);
    EXPECT_EQ(run.threadsUsed, 0);
}

// Blocks that fit go to the workers; from a segment too big for a block on, the rest is decoded
// on the calling thread, in order.
TEST_F(Lzma2DecMtTest, OversizedSegmentContinuesOnOneThread)
{
    const size_t firstTwo = 2 * kSegment;
    CBytes stream = codectest::LiblzmaLzma2Blocks(codectest::Slice(*s_data, 0, firstTwo), kSegment,
                                                  kDictSize);
    stream.pop_back();
    const CBytes rest = codectest::LiblzmaLzma2(
        codectest::Slice(*s_data, firstTwo, s_data->size() - firstTwo), kDictSize);
    stream.insert(stream.end(), rest.begin(), rest.end());
    COptions o;
    o.threads = 2;
    const CRun run = Decode(stream, o);
    EXPECT_EQ(run.result, SZ_OK);
    EXPECT_TRUE(run.output == *s_data);
    EXPECT_EQ(run.inProcessed, stream.size());
    EXPECT_EQ(run.threadsUsed, 1);
}

// A corrupt block gives SZ_ERROR_DATA whichever thread decodes it, after exactly the bytes a
// single thread writes before it stops.
TEST_F(Lzma2DecMtTest, CorruptBlockIsDataErrorOnEveryThread)
{
    for (size_t segment : {size_t(0), size_t(1), size_t(2), size_t(4)}) {
        for (bool headerDamage : {false, true}) {
            CBytes stream = *s_blocks;
            const size_t at = SegmentOffset(segment);
            if (headerDamage)
                stream[at] = 0x05;  // not a chunk type
            else
                stream[at + 6 + 2000] ^= 0x55;
            COptions single;
            const CRun reference = Decode(stream, single);
            EXPECT_EQ(reference.result, SZ_ERROR_DATA) << segment;
            for (unsigned threads : {2u, 3u}) {
                COptions o;
                o.threads = threads;
                const CRun run = Decode(stream, o);
                EXPECT_EQ(run.result, SZ_ERROR_DATA) << segment << " " << threads;
                EXPECT_TRUE(run.output == reference.output)
                    << segment << " " << threads << ": " << run.output.size() << " vs "
                    << reference.output.size();
                EXPECT_GE(run.output.size(), segment * kSegment);
            }
        }
    }
}

// A stream cut short ends with SZ_ERROR_INPUT_EOF after the same bytes on any number of
// threads; a failing read gives SZ_ERROR_READ.
TEST_F(Lzma2DecMtTest, TruncatedStreamAndReadFailure)
{
    for (size_t cut : {SegmentOffset(3) + 3, SegmentOffset(3) + 5000, s_blocks->size() - 1}) {
        const CBytes stream = codectest::Slice(*s_blocks, 0, cut);
        const CRun reference = Decode(stream, COptions());
        EXPECT_EQ(reference.result, SZ_ERROR_INPUT_EOF);
        COptions o;
        o.threads = 2;
        const CRun run = Decode(stream, o);
        EXPECT_EQ(run.result, SZ_ERROR_INPUT_EOF) << cut;
        EXPECT_TRUE(run.output == reference.output) << cut;
        o.failReadAt = cut;
        EXPECT_EQ(Decode(*s_blocks, o).result, SZ_ERROR_READ) << cut;
    }
}

// Progress comes one report at a time, never backwards, ending at the full size; a stop asked
// by the progress ends every thread with SZ_ERROR_PROGRESS; a short write with SZ_ERROR_WRITE.
TEST_F(Lzma2DecMtTest, ProgressIsSerialAndStopsAllThreads)
{
    for (unsigned threads : {1u, 3u}) {
        CCheckingProgress progress;
        COptions o;
        o.threads = threads;
        o.progress = &progress;
        CRun run = Decode(*s_blocks, o);
        EXPECT_EQ(run.result, SZ_OK);
        EXPECT_FALSE(progress.overlapped);
        EXPECT_FALSE(progress.backwards);
        EXPECT_EQ(progress.lastOut, s_data->size());
        EXPECT_GT(progress.calls, 4u);

        CCheckingProgress stopper;
        stopper.stopAfter = 2;
        o.progress = &stopper;
        run = Decode(*s_blocks, o);
        EXPECT_EQ(run.result, SZ_ERROR_PROGRESS) << threads;
        EXPECT_LT(run.output.size(), s_data->size());

        o.progress = nullptr;
        o.acceptLimit = kSegment + 12345;
        run = Decode(*s_blocks, o);
        EXPECT_EQ(run.result, SZ_ERROR_WRITE) << threads;
        EXPECT_EQ(run.output.size(), kSegment + 12345);
    }
}

// With an output size: without finish decoding stops right there; with finish the stream must
// end there, else SZ_ERROR_DATA after exactly that many bytes.
TEST_F(Lzma2DecMtTest, OutputSizeWithAndWithoutFinish)
{
    const uint64_t whole = s_data->size();
    const uint64_t inside = 2 * kSegment + 777;
    const uint64_t atReset = 2 * kSegment;
    for (unsigned threads : {1u, 2u}) {
        COptions o;
        o.threads = threads;
        o.outSize = &inside;
        CRun run = Decode(*s_blocks, o);
        EXPECT_EQ(run.result, SZ_OK) << threads;
        EXPECT_TRUE(run.output == codectest::Slice(*s_data, 0, inside)) << threads;
        o.finish = true;
        run = Decode(*s_blocks, o);
        EXPECT_EQ(run.result, SZ_ERROR_DATA) << threads;
        EXPECT_EQ(run.output.size(), inside) << threads;
        o.outSize = &atReset;
        run = Decode(*s_blocks, o);
        EXPECT_EQ(run.result, SZ_ERROR_DATA) << threads;
        EXPECT_EQ(run.output.size(), atReset) << threads;
        o.outSize = &whole;
        run = Decode(*s_blocks, o);
        EXPECT_EQ(run.result, SZ_OK) << threads;
        EXPECT_EQ(run.inProcessed, s_blocks->size()) << threads;
        EXPECT_TRUE(run.output == *s_data) << threads;
    }
}

// Chunk headers claim the unpacked size: 128 chunks of one packed byte each claiming 2 MiB are
// 256 MiB of promised output in 770 bytes. Neither the block buffer nor the dictionary grows
// beyond what those bytes can decode to; the data error comes at once.
TEST_F(Lzma2DecMtTest, ChunkClaimsDoNotSizeMemory)
{
    CBytes stream = {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x5D, 0x00};  // 2 MiB, resets, new props
    for (int i = 0; i < 127; ++i)
        stream.insert(stream.end(), {0x9F, 0xFF, 0xFF, 0x00, 0x00, 0x00});  // 2 MiB more
    stream.push_back(0x00);
    for (unsigned threads : {1u, 2u}) {
        COptions o;
        o.threads = threads;
        o.blockMax = 256 << 20;
        o.inBlockMax = 0x11000000;
        o.prop = codectest::Lzma2PropertyFor(64 << 20);
        o.inSizeMax = stream.size();
        const CRun run = Decode(stream, o);
        EXPECT_EQ(run.result, SZ_ERROR_DATA) << threads;
        EXPECT_LT(run.memoryPeak, 32u << 20) << threads;
    }
}

// A property byte above 40 is not LZMA2.
TEST_F(Lzma2DecMtTest, PropertyAbove40IsUnsupported)
{
    COptions o;
    o.prop = 41;
    EXPECT_EQ(Decode(*s_single, o).result, SZ_ERROR_UNSUPPORTED);
}

// The dictionary sizes of the property bytes.
TEST(Lzma2DictSizeTest, FromPropertyByte)
{
    EXPECT_EQ(Lzma2_DictSizeFromProp(0), 4u << 10);
    EXPECT_EQ(Lzma2_DictSizeFromProp(1), 6u << 10);
    EXPECT_EQ(Lzma2_DictSizeFromProp(18), 2u << 20);
    EXPECT_EQ(Lzma2_DictSizeFromProp(24), 16u << 20);
    EXPECT_EQ(Lzma2_DictSizeFromProp(39), 3u << 30);
    EXPECT_EQ(Lzma2_DictSizeFromProp(40), 0xFFFFFFFFu);
}

}  // namespace
