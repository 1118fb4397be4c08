/*
 * Checks CFilterStreamCoder, which wraps an IBufferFilter so it can run three ways: Code copies
 * from a reader to a writer, Read pulls filtered bytes from an attached input, and Write pushes
 * bytes into an attached output that FinishWriting completes. Most tests use real x86-64 code and
 * liblzma's x86 encoding of it, which the suite loads once and shares. Against these the tests
 * vary chunking and buffer sizes, apply output size limits in every mode, and check that stream,
 * progress and filter results come back unchanged. IDecoderProperties follows the wrapped filter.
 * Real libarchive 7z folders, including LZMA2 output pushed into the adapter, close the suite.
 */
#include "decoding/FilterStreamCoder.h"

#include <gtest/gtest.h>

#include "base/ComPtr.h"
#include "decoding/BranchFilter.h"
#include "decoding/DeltaFilter.h"
#include "decoding/Lzma2StreamDecoder.h"
#include "decoding/X86Filter.h"
#include "support/CodecTestData.h"
#include "support/CreatedAs.h"
#include "support/FakeProgress.h"
#include "support/FakeStreams.h"

namespace {

using codectest::CBytes;

// The false second argument selects decoding, where a tail shorter than the filter needs is a data
// error; with true the adapter pads and converts it instead.
CComPtr<CFilterStreamCoder> MakeAdapter(IUnknown* created)
{
    return CComPtr<CFilterStreamCoder>(
        new CFilterStreamCoder(codectest::CreatedAs<IBufferFilter>(created), false));
}

// A filter that converts nothing but asks for `needed` bytes whenever it is given fewer.
class CGreedyFilter : public CUnknownImpl<IBufferFilter> {
public:
    explicit CGreedyFilter(UINT32 needed) : m_needed(needed) {}
    STDMETHODIMP Reset() override { return S_OK; }
    STDMETHODIMP_(UINT32) Process(BYTE*, UINT32 size) override
    {
        // A result above size asks the adapter for at least m_needed bytes; otherwise every byte
        // given counts as done, unchanged.
        return size < m_needed ? m_needed : size;
    }

private:
    UINT32 m_needed;
};

// A writer that also finishes: counts FinishWriting calls.
class CFinishingWriter : public CFakeUnknown<ISequentialWriter, IWriterFinish> {
public:
    // Takes every byte offered, so the adapter never sees a partial write from this writer.
    STDMETHODIMP Write(const void* data, UINT32 size, UINT32* processed) override
    {
        const BYTE* p = static_cast<const BYTE*>(data);
        bytes.insert(bytes.end(), p, p + size);
        *processed = size;
        return S_OK;
    }
    STDMETHODIMP FinishWriting() override
    {
        // Counted so tests can check that the adapter passes its own finish on exactly once.
        ++finishCalls;
        return S_OK;
    }
    CBytes bytes;
    int finishCalls = 0;
};

struct CFilterCase {
    const char* name;
    IUnknown* (*create)();
    lzma_vli filterId;
};

// Each branch decoder is paired with liblzma's encoder for the same architecture, so encoding with
// the id and decoding through the adapter must give back the input.
const CFilterCase kFilters[] = {
    {"BCJ", CreateX86Filter, LZMA_FILTER_X86},
    {"PPC", CreatePpcDecoder, LZMA_FILTER_POWERPC},
    {"IA64", CreateIa64Decoder, LZMA_FILTER_IA64},
    {"ARM", CreateArmDecoder, LZMA_FILTER_ARM},
    {"ARMT", CreateArmtDecoder, LZMA_FILTER_ARMTHUMB},
    {"SPARC", CreateSparcDecoder, LZMA_FILTER_SPARC},
};

class FilterStreamCoderTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        CBytes code = codectest::WineSystemFile("shell32.dll");
        // (2 << 20) + 3 is 2 MiB plus 3 bytes. It bounds the work, and the 3 extra bytes leave an
        // odd tail at the end.
        code.resize(std::min<size_t>(code.size(), (2 << 20) + 3));
        // Kept on the heap for the whole suite so the file is read and encoded once;
        // TearDownTestSuite frees both.
        s_code = new CBytes(code);
        s_x86 = new CBytes(codectest::LiblzmaFiltered(LZMA_FILTER_X86, nullptr, code));
    }
    static void TearDownTestSuite()
    {
        delete s_code;
        delete s_x86;
    }
    static CBytes* s_code;  // real x86-64 code with an odd tail
    static CBytes* s_x86;   // the same after liblzma's x86 encoder
};

CBytes* FilterStreamCoderTest::s_code = nullptr;
CBytes* FilterStreamCoderTest::s_x86 = nullptr;

// Code restores liblzma's x86 output for any input chunking and buffer size, ending with the
// unconvertible tail as it came; streams are released and progress counts every byte.
TEST_F(FilterStreamCoderTest, CodeRestoresX86ForEveryChunkingAndBufferSize)
{
    // The x86 encoder rewrites bytes in place, so both buffers have the same length and can be
    // compared byte for byte.
    ASSERT_EQ(s_x86->size(), s_code->size());
    const UINT32 bufferSizes[] = {0, 4096, 5000, 0x80000, 0x100000};
    for (UINT32 bufferSize : bufferSizes) {
        for (UINT32 maxRead : {0u, 1u, 4099u}) {
            if (maxRead == 1 && bufferSize != 4096)
                continue;  // byte-sized reads are slow; one buffer size is enough for them
            CComPtr<CFilterStreamCoder> coder = MakeAdapter(CreateX86Filter());
            // A buffer size of 0 leaves the adapter's own sizes; otherwise the output buffer is
            // made 12345 bytes larger than the input one, so the two sizes never match.
            if (bufferSize != 0) {
                coder->SetInputBufferSize(0, bufferSize);
                coder->SetOutputBufferSize(0, bufferSize + 12345);
            }
            CFakeReader reader(*s_x86);
            reader.SetMaxPerCall(maxRead);
            CFakeWriter writer;
            CFakeProgressSink progress(true);
            EXPECT_EQ(coder->Code(&reader, &writer, nullptr, nullptr, &progress), S_OK);
            EXPECT_TRUE(writer.Bytes() == *s_code) << bufferSize << " " << maxRead;
            ASSERT_FALSE(progress.Ratios().empty());
            // A filter neither grows nor shrinks the data, so the last progress report has equal
            // input and output counts.
            EXPECT_EQ(progress.Ratios().back().out, progress.Ratios().back().in);
            EXPECT_TRUE(reader.Balanced() && writer.Balanced() && progress.Balanced());
        }
    }
}

// Every branch filter and Delta restore liblzma's encoder output through the adapter.
TEST_F(FilterStreamCoderTest, EveryFilterThroughCode)
{
    const CBytes data = codectest::BranchHeavyBytes(300007, 61);
    for (const CFilterCase& c : kFilters) {
        CComPtr<CFilterStreamCoder> coder = MakeAdapter(c.create());
        coder->SetInputBufferSize(0, 4096);
        CFakeReader reader(codectest::LiblzmaFiltered(c.filterId, nullptr, data));
        // Reads of at most 3001 bytes do not line up with the 4096-byte buffer, so the buffer
        // fills over several uneven reads.
        reader.SetMaxPerCall(3001);
        CFakeWriter writer;
        EXPECT_EQ(coder->Code(&reader, &writer, nullptr, nullptr, nullptr), S_OK) << c.name;
        EXPECT_TRUE(writer.Bytes() == data) << c.name;
    }
    lzma_options_delta options{};
    options.type = LZMA_DELTA_TYPE_BYTE;
    options.dist = 7;
    CComPtr<CFilterStreamCoder> coder = MakeAdapter(CreateDeltaDecoder());
    CComPtr<IDecoderProperties> props;
    ASSERT_EQ(coder.QueryInterface(props), S_OK);
    // The Delta property byte is the distance minus one, so 6 decodes liblzma's distance-7 output.
    const BYTE distance = 6;
    ASSERT_EQ(props->SetDecoderProperties(&distance, 1), S_OK);
    CFakeReader reader(codectest::LiblzmaFiltered(LZMA_FILTER_DELTA, &options, data));
    CFakeWriter writer;
    EXPECT_EQ(coder->Code(&reader, &writer, nullptr, nullptr, nullptr), S_OK);
    EXPECT_TRUE(writer.Bytes() == data);
}

// Pulled through Read in pieces of any size, the adapter gives the same bytes, then 0 bytes.
TEST_F(FilterStreamCoderTest, PulledModeGivesSameBytes)
{
    for (UINT32 piece : {7u, 4096u, 100000u}) {
        CComPtr<CFilterStreamCoder> coder = MakeAdapter(CreateX86Filter());
        CFakeReader reader(*s_x86);
        reader.SetMaxPerCall(5003);
        // With no output size given, pulled reads are bounded only by the end of the input.
        ASSERT_EQ(coder->SetOutputSize(nullptr), S_OK);
        ASSERT_EQ(coder->AttachInput(&reader), S_OK);
        CBytes out;
        CBytes buffer(piece);
        for (;;) {
            UINT32 got = 0;
            ASSERT_EQ(coder->Read(buffer.data(), piece, &got), S_OK);
            // A read of 0 bytes with S_OK marks the end of the output.
            if (got == 0)
                break;
            out.insert(out.end(), buffer.begin(), buffer.begin() + got);
        }
        EXPECT_TRUE(out == *s_code) << piece;
        coder->DetachInput();
        EXPECT_TRUE(reader.Balanced());
    }
}

// Pushed through Write in pieces of any size and finished, the adapter gives the same bytes and
// passes the finish on.
TEST_F(FilterStreamCoderTest, PushedModeGivesSameBytes)
{
    for (size_t piece : {size_t(7), size_t(4096), size_t(100000)}) {
        CComPtr<CFilterStreamCoder> coder = MakeAdapter(CreateX86Filter());
        coder->SetInputBufferSize(0, 65536);
        CFinishingWriter writer;
        ASSERT_EQ(coder->ResetForEncoding(), S_OK);
        ASSERT_EQ(coder->AttachOutput(&writer), S_OK);
        for (size_t offset = 0; offset < s_x86->size();) {
            const UINT32 size = static_cast<UINT32>(std::min(piece, s_x86->size() - offset));
            UINT32 taken = 0;
            // Write may take fewer bytes than offered. The loop advances by what was taken and
            // requires at least one byte per call, so it cannot spin.
            ASSERT_EQ(coder->Write(s_x86->data() + offset, size, &taken), S_OK);
            ASSERT_GT(taken, 0u);
            offset += taken;
        }
        // The output is only whole after FinishWriting, which must also reach the writer's own
        // FinishWriting once.
        ASSERT_EQ(coder->FinishWriting(), S_OK);
        EXPECT_TRUE(writer.bytes == *s_code) << piece;
        EXPECT_EQ(writer.finishCalls, 1);
        coder->DetachOutput();
        EXPECT_TRUE(writer.Balanced());
    }
}

// A stream shorter than one x86 unit passes through unchanged in all three modes.
TEST_F(FilterStreamCoderTest, ShortStreamPassesUnchanged)
{
    // An E8 call opcode with only three bytes after it is shorter than one x86 unit, so nothing
    // can be converted and all four bytes must come through as given.
    const CBytes shortData = {0xE8, 0x01, 0x02, 0x03};
    CComPtr<CFilterStreamCoder> coder = MakeAdapter(CreateX86Filter());
    CFakeReader reader(shortData);
    CFakeWriter writer;
    EXPECT_EQ(coder->Code(&reader, &writer, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(writer.Bytes(), shortData);

    CFakeReader pulledFrom(shortData);
    // The same coder is reused for the pulled and pushed runs, with SetOutputSize called before
    // each.
    ASSERT_EQ(coder->SetOutputSize(nullptr), S_OK);
    coder->AttachInput(&pulledFrom);
    BYTE buffer[16];
    UINT32 got = 0;
    EXPECT_EQ(coder->Read(buffer, sizeof(buffer), &got), S_OK);
    EXPECT_EQ(CBytes(buffer, buffer + got), shortData);
    EXPECT_EQ(coder->Read(buffer, sizeof(buffer), &got), S_OK);
    EXPECT_EQ(got, 0u);
    coder->DetachInput();

    CFinishingWriter pushedInto;
    ASSERT_EQ(coder->SetOutputSize(nullptr), S_OK);
    coder->AttachOutput(&pushedInto);
    UINT32 taken = 0;
    EXPECT_EQ(coder->Write(shortData.data(), 4, &taken), S_OK);
    EXPECT_EQ(coder->FinishWriting(), S_OK);
    EXPECT_EQ(pushedInto.bytes, shortData);
    coder->DetachOutput();
}

// An output size stops Code after exactly that many bytes without reading the input to its end;
// in pulled mode reads stop at it; in pushed mode writing beyond it is refused.
TEST_F(FilterStreamCoderTest, OutputSizeStopsEveryMode)
{
    const UINT64 limit = 1000003;
    CComPtr<CFilterStreamCoder> coder = MakeAdapter(CreateX86Filter());
    coder->SetInputBufferSize(0, 65536);
    CFakeReader reader(*s_x86);
    CFakeWriter writer;
    EXPECT_EQ(coder->Code(&reader, &writer, nullptr, &limit, nullptr), S_OK);
    EXPECT_TRUE(writer.Bytes() == codectest::Slice(*s_code, 0, limit));
    // A position short of the end shows that Code stopped reading at the limit instead of draining
    // the input.
    EXPECT_LT(reader.Position(), s_x86->size());

    const UINT64 pulledSize = 25;
    CFakeReader pulledFrom(*s_x86);
    ASSERT_EQ(coder->SetOutputSize(&pulledSize), S_OK);
    coder->AttachInput(&pulledFrom);
    BYTE buffer[10];
    std::vector<UINT32> counts;
    for (int i = 0; i < 4; ++i) {
        UINT32 got = 0;
        EXPECT_EQ(coder->Read(buffer, 10, &got), S_OK);
        counts.push_back(got);
    }
    // A 25-byte limit read 10 bytes at a time gives 10, 10, the last 5, then 0.
    EXPECT_EQ(counts, std::vector<UINT32>({10, 10, 5, 0}));
    coder->DetachInput();

    CFinishingWriter pushedInto;
    ASSERT_EQ(coder->SetOutputSize(&pulledSize), S_OK);
    coder->AttachOutput(&pushedInto);
    HRESULT result = S_OK;
    // The loop stops at the first result other than S_OK, which must be RESULT_WRITE_STOPPED once
    // the 25 bytes are out.
    for (size_t offset = 0; offset < s_x86->size() && result == S_OK; offset += 4096) {
        UINT32 taken = 0;
        result = coder->Write(s_x86->data() + offset, 4096, &taken);
    }
    EXPECT_EQ(result, RESULT_WRITE_STOPPED);
    EXPECT_TRUE(pushedInto.bytes == codectest::Slice(*s_code, 0, 25));
    coder->DetachOutput();
}

// A filter that needs more bytes than remain at the end is a data error while decoding; one
// that asks for more than the buffer, or before the input ended, is a failure.
TEST_F(FilterStreamCoderTest, FilterAskingForMoreBytes)
{
    // Ten bytes is fewer than the greedy filter's 16, so its request can never be met from this
    // input.
    const CBytes data(10, 0x11);
    {
        CComPtr<CFilterStreamCoder> coder(new CFilterStreamCoder(new CGreedyFilter(16), false));
        CFakeReader reader(data);
        CFakeWriter writer;
        // While decoding, the input ended short of what the filter needs, which is reported as
        // S_FALSE.
        EXPECT_EQ(coder->Code(&reader, &writer, nullptr, nullptr, nullptr), S_FALSE);
    }
    {
        CComPtr<CFilterStreamCoder> coder(new CFilterStreamCoder(new CGreedyFilter(16), true));
        CFakeReader reader(data);
        CFakeWriter writer;
        EXPECT_EQ(coder->Code(&reader, &writer, nullptr, nullptr, nullptr), S_OK);
        EXPECT_EQ(writer.Total(), 16u);  // zero-padded and converted while encoding
    }
    {
        // More than the whole 1 MiB buffer.
        CComPtr<CFilterStreamCoder> coder(
            new CFilterStreamCoder(new CGreedyFilter(0x200000), false));
        CFakeReader reader(data);
        CFakeWriter writer;
        // 0x200000 bytes is 2 MiB, more than the 1 MiB buffer can hold, so the request fails
        // outright with E_FAIL.
        EXPECT_EQ(coder->Code(&reader, &writer, nullptr, nullptr, nullptr), E_FAIL);
    }
    {
        CComPtr<CFilterStreamCoder> coder(new CFilterStreamCoder(new CGreedyFilter(16), false));
        CFakeReader reader(data);
        ASSERT_EQ(coder->SetOutputSize(nullptr), S_OK);
        coder->AttachInput(&reader);
        BYTE buffer[16];
        UINT32 got = 0;
        // Pulled mode reports the same shortage at the end of the input as S_FALSE.
        EXPECT_EQ(coder->Read(buffer, 16, &got), S_FALSE);
        coder->DetachInput();
    }
}

// IDecoderProperties is answered exactly when the wrapped filter has it.
TEST_F(FilterStreamCoderTest, DecoderPropertiesOnlyWithTheFilters)
{
    CComPtr<CFilterStreamCoder> x86 = MakeAdapter(CreateX86Filter());
    CComPtr<IDecoderProperties> props;
    EXPECT_EQ(x86.QueryInterface(props), E_NOINTERFACE);
    // The failed query leaves props null, so no interface leaks out of a filter that lacks it.
    EXPECT_EQ(props.Get(), nullptr);
    CComPtr<CFilterStreamCoder> delta = MakeAdapter(CreateDeltaDecoder());
    EXPECT_EQ(delta.QueryInterface(props), S_OK);
    const BYTE two[2] = {0, 0};
    EXPECT_EQ(props->SetDecoderProperties(two, 2), E_INVALIDARG);
    CComPtr<IStreamCoder> primary;
    // Asking the properties interface for IStreamCoder must give back the adapter itself, not the
    // wrapped filter, so COM identity holds.
    EXPECT_EQ(props.QueryInterface(primary), S_OK);
    EXPECT_EQ(static_cast<IStreamCoder*>(delta.Get()), primary.Get());
}

// Results of the streams and the progress come back unchanged.
TEST_F(FilterStreamCoderTest, StreamAndProgressResultsPassThrough)
{
    CComPtr<CFilterStreamCoder> coder = MakeAdapter(CreateX86Filter());
    {
        CFakeReader reader(*s_x86);
        CFakeWriter writer;
        // The first write succeeds and the writer answers RESULT_WRITE_STOPPED from the second on;
        // Code must return that result unchanged.
        writer.AnswerFrom(1, RESULT_WRITE_STOPPED);
        EXPECT_EQ(coder->Code(&reader, &writer, nullptr, nullptr, nullptr), RESULT_WRITE_STOPPED);
    }
    {
        CFakeReader reader(*s_x86);
        // The input fails at byte 70000, well inside the data, and the error must come back as is.
        reader.FailAt(70000, E_ACCESSDENIED);
        CFakeWriter writer;
        EXPECT_EQ(coder->Code(&reader, &writer, nullptr, nullptr, nullptr), E_ACCESSDENIED);
    }
    {
        CFakeReader reader(*s_x86);
        CFakeWriter writer;
        CFakeProgressSink progress(true);
        // The progress sink answers E_ABORT, so Code must end after its first report.
        progress.SetRatioResult(E_ABORT);
        EXPECT_EQ(coder->Code(&reader, &writer, nullptr, nullptr, &progress), E_ABORT);
        EXPECT_EQ(progress.Ratios().size(), 1u);
    }
}

// 7z folders written by another tool (libarchive's test suite): a BCJ stream stored as is, and
// BCJ and Delta behind LZMA2, pushed from the LZMA2 decoder into the adapter.
TEST_F(FilterStreamCoderTest, LibarchiveFolders)
{
    // 32 bytes is the 7z start header, so each folder's packed stream begins at offset 32.
    const CBytes bcjCopy = codectest::LibarchiveFixture("test_read_format_7zip_bcj_copy.7z");
    ASSERT_GT(bcjCopy.size(), 32u + 27328u);
    {
        CComPtr<CFilterStreamCoder> coder = MakeAdapter(CreateX86Filter());
        CFakeReader reader(codectest::Slice(bcjCopy, 32, 27328));
        CFakeWriter writer;
        const UINT64 size = 27328;
        // The BCJ stream is stored uncompressed, so its packed size and output size are both
        // 27328.
        EXPECT_EQ(coder->Code(&reader, &writer, &size, &size, nullptr), S_OK);
        // The whole output is checked by its CRC-32 against the expected value listed with the
        // fixture.
        EXPECT_EQ(codectest::Crc32(writer.Bytes()), 0x95927D3Du);
    }
    struct CFolder {
        const char* name;
        UINT32 packed;
        BYTE lzma2Prop;
        IUnknown* (*filter)();
        int deltaProp;  // -1: none
        UINT64 size;
        uint32_t crc;
    };
    // lzma2Prop is the LZMA2 dictionary property byte. deltaProp 0 means distance 1, and 3 means
    // distance 4, as the delta4 fixture name says.
    const CFolder folders[] = {
        {"test_read_format_7zip_bcj_lzma2.7z", 10758, 0x08, CreateX86Filter, -1, 27328, 0x95927D3D},
        {"test_read_format_7zip_delta_lzma2.7z", 12345, 0x08, CreateDeltaDecoder, 0, 27627,
         0x37E6DB16},
        {"test_read_format_7zip_delta4_lzma2.7z", 18016, 0x06, CreateDeltaDecoder, 3, 27627,
         0x37E6DB16},
    };
    for (const CFolder& f : folders) {
        const CBytes archive = codectest::LibarchiveFixture(f.name);
        ASSERT_GE(archive.size(), 32u + f.packed) << f.name;
        CComPtr<CFilterStreamCoder> filter = MakeAdapter(f.filter());
        if (f.deltaProp >= 0) {
            CComPtr<IDecoderProperties> props;
            ASSERT_EQ(filter.QueryInterface(props), S_OK);
            const BYTE prop = static_cast<BYTE>(f.deltaProp);
            ASSERT_EQ(props->SetDecoderProperties(&prop, 1), S_OK);
        }
        CFinishingWriter writer;
        // Giving the adapter the expected size tells it where the stream ends before FinishWriting
        // is called.
        ASSERT_EQ(filter->SetOutputSize(&f.size), S_OK);
        filter->AttachOutput(&writer);
        CComPtr<IUnknown> object(CreateLzma2Decoder());
        CComPtr<IStreamCoder> lzma2;
        ASSERT_EQ(object.QueryInterface(lzma2), S_OK);
        CComPtr<IDecoderProperties> lzma2Props;
        ASSERT_EQ(object.QueryInterface(lzma2Props), S_OK);
        ASSERT_EQ(lzma2Props->SetDecoderProperties(&f.lzma2Prop, 1), S_OK);
        CFakeReader reader(codectest::Slice(archive, 32, f.packed));
        const UINT64 packed = f.packed;
        // The adapter is passed as the LZMA2 decoder's writer, so decompressed bytes are pushed
        // straight through the filter.
        EXPECT_EQ(lzma2->Code(&reader, filter.Get(), &packed, &f.size, nullptr), S_OK) << f.name;
        // Code does not finish the adapter; the test does, so held-back bytes reach the writer
        // before its contents are checked.
        EXPECT_EQ(filter->FinishWriting(), S_OK);
        filter->DetachOutput();
        EXPECT_EQ(writer.bytes.size(), f.size) << f.name;
        EXPECT_EQ(codectest::Crc32(writer.bytes), f.crc) << f.name;
    }
}

}  // namespace
