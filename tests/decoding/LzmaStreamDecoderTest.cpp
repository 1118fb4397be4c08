#include "decoding/LzmaStreamDecoder.h"

#include <gtest/gtest.h>

#include <lzma.h>

#include <random>
#include <vector>

#include "base/ComPtr.h"
#include "support/FakeProgress.h"
#include "support/FakeStreams.h"

namespace {

using CBytes = std::vector<uint8_t>;

// Text-like bytes that LZMA compresses well, with matches both near and far.
CBytes CompressibleBytes(size_t size, uint32_t seed)
{
    static const char* const kWords[] = {"setup ",  "vellicor ", "installer ", "archive ",
                                         "folder ", "stream ",   "coder ",     "\r\n",
                                         "0123 ",   "data ",     "x",          "the "};
    std::mt19937 generator(seed);
    CBytes data;
    data.reserve(size + 16);
    while (data.size() < size) {
        const uint32_t r = generator();
        if ((r & 0xF) == 0) {
            data.push_back(static_cast<uint8_t>(r >> 8));
            continue;
        }
        for (const char* p = kWords[(r >> 4) % 12]; *p != 0; ++p)
            data.push_back(static_cast<uint8_t>(*p));
    }
    data.resize(size);
    return data;
}

// An LZMA stream as liblzma's encoder writes it, with the 5 property bytes of a 7z coder.
struct CLzmaStream {
    CBytes props;
    CBytes packed;
};

CLzmaStream EncodeLzma(const CBytes& data, bool endMarker, uint32_t dictSize, uint32_t lc = 3,
                       uint32_t lp = 0, uint32_t pb = 2)
{
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 1);
    options.dict_size = dictSize;
    options.lc = lc;
    options.lp = lp;
    options.pb = pb;
    options.ext_flags = endMarker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
    lzma_filter chain[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    CLzmaStream stream;
    stream.packed.resize(data.size() + data.size() / 4 + 4096);
    size_t packedSize = 0;
    const lzma_ret ret = lzma_raw_buffer_encode(chain, nullptr, data.data(), data.size(),
                                                stream.packed.data(), &packedSize,
                                                stream.packed.size());
    EXPECT_EQ(ret, LZMA_OK);
    stream.packed.resize(packedSize);
    stream.props = {static_cast<uint8_t>((pb * 5 + lp) * 9 + lc), static_cast<uint8_t>(dictSize),
                    static_cast<uint8_t>(dictSize >> 8), static_cast<uint8_t>(dictSize >> 16),
                    static_cast<uint8_t>(dictSize >> 24)};
    return stream;
}

CBytes Prefix(const CBytes& data, size_t size)
{
    return CBytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size));
}

class LzmaStreamDecoderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_decoder.Attach(static_cast<IStreamCoder*>(new CLzmaStreamDecoder()));
        m_decoder->AddRef();
        ASSERT_EQ(m_decoder.QueryInterface(m_props), S_OK);
        ASSERT_EQ(m_decoder.QueryInterface(m_strict), S_OK);
        ASSERT_EQ(m_decoder.QueryInterface(m_processed), S_OK);
        ASSERT_EQ(m_decoder.QueryInterface(m_buffers), S_OK);
    }

    HRESULT SetProps(const CBytes& props)
    {
        return m_props->SetDecoderProperties(props.data(), static_cast<UINT32>(props.size()));
    }

    UINT64 Processed()
    {
        UINT64 value = 0;
        EXPECT_EQ(m_processed->GetProcessedInputSize(&value), S_OK);
        return value;
    }

    CComPtr<IStreamCoder> m_decoder;
    CComPtr<IDecoderProperties> m_props;
    CComPtr<IStrictFinish> m_strict;
    CComPtr<IProcessedInputSize> m_processed;
    CComPtr<IBufferSizeSetting> m_buffers;
};

struct CPropsCase {
    const char* name;
    CBytes props;
    HRESULT expected;
};

class LzmaStreamDecoderPropsTest : public ::testing::TestWithParam<CPropsCase> {};

// Property blocks are accepted or refused as unsupported.
TEST_P(LzmaStreamDecoderPropsTest, AcceptsOrRefusesProperties)
{
    CComPtr<IStreamCoder> decoder(static_cast<IStreamCoder*>(new CLzmaStreamDecoder()));
    CComPtr<IDecoderProperties> props;
    ASSERT_EQ(decoder.QueryInterface(props), S_OK);
    const CPropsCase& c = GetParam();
    EXPECT_EQ(props->SetDecoderProperties(c.props.data(), static_cast<UINT32>(c.props.size())),
              c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LzmaStreamDecoderPropsTest,
    ::testing::Values(CPropsCase{"FourBytes", {0x5D, 0x00, 0x00, 0x01}, E_NOTIMPL},
                      CPropsCase{"None", {}, E_NOTIMPL},
                      CPropsCase{"PbAboveFour", {225, 0x00, 0x00, 0x01, 0x00}, E_NOTIMPL},
                      CPropsCase{
                          "LcPlusLpAboveFour", {4 + 9 * 1, 0x00, 0x00, 0x01, 0x00}, E_NOTIMPL},
                      CPropsCase{"LcEight", {8, 0x00, 0x00, 0x01, 0x00}, E_NOTIMPL},
                      CPropsCase{"Usual", {0x5D, 0x00, 0x00, 0x01, 0x00}, S_OK},
                      CPropsCase{"LcZeroLpFour", {0 + 9 * 4, 0x00, 0x10, 0x00, 0x00}, S_OK},
                      CPropsCase{"TinyDictionary", {0x5D, 0x01, 0x00, 0x00, 0x00}, S_OK},
                      CPropsCase{"ExtraByteIgnored", {0x5D, 0x00, 0x00, 0x01, 0x00, 0x77}, S_OK}),
    [](const ::testing::TestParamInfo<CPropsCase>& info) { return info.param.name; });

// Code before any properties were accepted is refused.
TEST_F(LzmaStreamDecoderTest, CodeWithoutPropertiesIsInvalid)
{
    CFakeReader reader(CBytes(16, 0));
    CFakeWriter writer;
    EXPECT_EQ(m_decoder->Code(&reader, &writer, nullptr, nullptr, nullptr), E_INVALIDARG);
    EXPECT_TRUE(reader.Balanced());
    EXPECT_TRUE(writer.Balanced());
}

struct CEndCase {
    const char* name;
    bool endMarker;
    bool strict;
    bool sizeKnown;
    HRESULT expected;
};

class LzmaStreamDecoderEndTest : public LzmaStreamDecoderTest,
                                 public ::testing::WithParamInterface<CEndCase> {};

// Whole streams with and without end marker, with known and unknown sizes, strict or not: the
// output is exact and the input is consumed to the stream's last byte.
TEST_P(LzmaStreamDecoderEndTest, DecodesWholeStream)
{
    const CEndCase& c = GetParam();
    const CBytes data = CompressibleBytes(300000, 7);
    const CLzmaStream stream = EncodeLzma(data, c.endMarker, 1 << 20);
    ASSERT_EQ(SetProps(stream.props), S_OK);
    ASSERT_EQ(m_strict->SetStrictFinish(c.strict ? 1 : 0), S_OK);
    CFakeReader reader(stream.packed);
    CFakeWriter writer;
    const UINT64 inSize = stream.packed.size();
    const UINT64 outSize = data.size();
    EXPECT_EQ(m_decoder->Code(&reader, &writer, &inSize, c.sizeKnown ? &outSize : nullptr, nullptr),
              c.expected);
    if (c.expected == S_OK) {
        EXPECT_EQ(writer.Bytes(), data);
        EXPECT_EQ(Processed(), stream.packed.size());
    }
    EXPECT_TRUE(reader.Balanced());
    EXPECT_TRUE(writer.Balanced());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LzmaStreamDecoderEndTest,
    ::testing::Values(CEndCase{"MarkerStrictKnown", true, true, true, S_OK},
                      CEndCase{"MarkerKnown", true, false, true, S_OK},
                      CEndCase{"MarkerStrictUnknown", true, true, false, S_OK},
                      CEndCase{"MarkerUnknown", true, false, false, S_OK},
                      CEndCase{"NoMarkerStrictKnown", false, true, true, S_OK},
                      CEndCase{"NoMarkerKnown", false, false, true, S_OK},
                      // Without a size the end marker is the only way to find the end.
                      CEndCase{"NoMarkerUnknown", false, false, false, S_FALSE},
                      CEndCase{"NoMarkerStrictUnknown", false, true, false, S_FALSE}),
    [](const ::testing::TestParamInfo<CEndCase>& info) { return info.param.name; });

struct CCutCase {
    const char* name;
    bool endMarker;
    bool strict;
    HRESULT expected;
};

class LzmaStreamDecoderCutTest : public LzmaStreamDecoderTest,
                                 public ::testing::WithParamInterface<CCutCase> {};

// A stream cut one byte short: everything decoded before the cut is written. Without an end
// marker the last symbols are lost (S_FALSE); with one only the marker is damaged, which strict
// finish notices and a plain known-size decode does not need.
TEST_P(LzmaStreamDecoderCutTest, CutShortWritesWhatCame)
{
    const CCutCase& c = GetParam();
    const CBytes data = CompressibleBytes(200000, 11);
    const CLzmaStream stream = EncodeLzma(data, c.endMarker, 1 << 20);
    ASSERT_EQ(SetProps(stream.props), S_OK);
    ASSERT_EQ(m_strict->SetStrictFinish(c.strict ? 1 : 0), S_OK);
    ASSERT_EQ(m_buffers->SetOutputBufferSize(0, 4096), S_OK);
    CFakeReader reader(Prefix(stream.packed, stream.packed.size() - 1));
    CFakeWriter writer;
    const UINT64 outSize = data.size();
    EXPECT_EQ(m_decoder->Code(&reader, &writer, nullptr, &outSize, nullptr), c.expected);
    EXPECT_GT(writer.Bytes().size(), data.size() - 4096);
    if (c.endMarker) {
        EXPECT_EQ(writer.Bytes().size(), data.size());
    } else {
        EXPECT_LT(writer.Bytes().size(), data.size());
    }
    EXPECT_EQ(writer.Bytes(), Prefix(data, writer.Bytes().size()));
    EXPECT_TRUE(reader.Balanced());
    EXPECT_TRUE(writer.Balanced());
}

INSTANTIATE_TEST_SUITE_P(Cases, LzmaStreamDecoderCutTest,
                         ::testing::Values(CCutCase{"MarkerStrict", true, true, S_FALSE},
                                           CCutCase{"Marker", true, false, S_OK},
                                           CCutCase{"NoMarkerStrict", false, true, S_FALSE},
                                           CCutCase{"NoMarker", false, false, S_FALSE}),
                         [](const ::testing::TestParamInfo<CCutCase>& info) {
                             return info.param.name;
                         });

// Bytes after the stream: ignored without strict finish; under strict finish the stream still
// decodes, exactly to its last byte, and a given input size that includes them makes the result
// S_FALSE. (Without strict finish the decoder may have read a byte ahead.)
TEST_F(LzmaStreamDecoderTest, TrailingBytesFailOnlyStrictWithInputSize)
{
    const CBytes data = CompressibleBytes(100000, 3);
    for (const bool endMarker : {false, true}) {
        const CLzmaStream stream = EncodeLzma(data, endMarker, 1 << 16);
        CBytes padded = stream.packed;
        padded.insert(padded.end(), 10, 0xA5);
        const UINT64 inSize = padded.size();
        const UINT64 outSize = data.size();
        struct {
            bool strict;
            const UINT64* inSize;
            HRESULT expected;
        } const cases[] = {{false, &inSize, S_OK}, {true, nullptr, S_OK}, {true, &inSize, S_FALSE}};
        for (const auto& c : cases) {
            ASSERT_EQ(SetProps(stream.props), S_OK);
            ASSERT_EQ(m_strict->SetStrictFinish(c.strict ? 1 : 0), S_OK);
            CFakeReader reader(padded);
            CFakeWriter writer;
            EXPECT_EQ(m_decoder->Code(&reader, &writer, c.inSize, &outSize, nullptr), c.expected)
                << "end marker " << endMarker << " strict " << c.strict;
            EXPECT_EQ(writer.Bytes(), data);
            if (c.strict) {
                EXPECT_EQ(Processed(), stream.packed.size());
            }
        }
    }
}

// With a known size and strict finish off, decoding stops as soon as the size is reached.
TEST_F(LzmaStreamDecoderTest, StopsAtKnownSizeWithoutStrictFinish)
{
    const CBytes data = CompressibleBytes(100000, 5);
    const CLzmaStream stream = EncodeLzma(data, true, 1 << 16);
    ASSERT_EQ(SetProps(stream.props), S_OK);
    CFakeReader reader(stream.packed);
    CFakeWriter writer;
    const UINT64 outSize = 54321;
    EXPECT_EQ(m_decoder->Code(&reader, &writer, nullptr, &outSize, nullptr), S_OK);
    EXPECT_EQ(writer.Bytes(), Prefix(data, 54321));
    EXPECT_LT(Processed(), stream.packed.size());
}

// Under strict finish, output complete where the stream does not end is a data error.
TEST_F(LzmaStreamDecoderTest, StrictFinishRefusesSizeShorterThanStream)
{
    const CBytes data = CompressibleBytes(100000, 5);
    for (const bool endMarker : {false, true}) {
        const CLzmaStream stream = EncodeLzma(data, endMarker, 1 << 16);
        ASSERT_EQ(SetProps(stream.props), S_OK);
        ASSERT_EQ(m_strict->SetStrictFinish(1), S_OK);
        CFakeReader reader(stream.packed);
        CFakeWriter writer;
        const UINT64 outSize = data.size() - 1;
        EXPECT_EQ(m_decoder->Code(&reader, &writer, nullptr, &outSize, nullptr), S_FALSE);
        EXPECT_EQ(writer.Bytes(), Prefix(data, data.size() - 1));
    }
}

// An end marker before the known size: a data error under strict finish, a short success
// without it.
TEST_F(LzmaStreamDecoderTest, EarlyEndMarker)
{
    const CBytes data = CompressibleBytes(50000, 9);
    const CLzmaStream stream = EncodeLzma(data, true, 1 << 16);
    const UINT64 outSize = data.size() + 100;
    for (const bool strict : {true, false}) {
        ASSERT_EQ(SetProps(stream.props), S_OK);
        ASSERT_EQ(m_strict->SetStrictFinish(strict ? 1 : 0), S_OK);
        CFakeReader reader(stream.packed);
        CFakeWriter writer;
        EXPECT_EQ(m_decoder->Code(&reader, &writer, nullptr, &outSize, nullptr),
                  strict ? S_FALSE : S_OK);
        EXPECT_EQ(writer.Bytes(), data);
    }
}

// A dictionary smaller than the output step (and matches reaching across many dictionary
// wraps) decodes exactly; every write carries one full output step except the last.
TEST_F(LzmaStreamDecoderTest, DictionarySmallerThanOutputStep)
{
    CBytes data = CompressibleBytes(700000, 13);
    const CLzmaStream stream = EncodeLzma(data, false, 4096);
    ASSERT_EQ(SetProps(stream.props), S_OK);
    ASSERT_EQ(m_strict->SetStrictFinish(1), S_OK);
    ASSERT_EQ(m_buffers->SetOutputBufferSize(0, 65536), S_OK);
    CFakeReader reader(stream.packed);
    CFakeWriter writer;
    const UINT64 outSize = data.size();
    const UINT64 inSize = stream.packed.size();
    EXPECT_EQ(m_decoder->Code(&reader, &writer, &inSize, &outSize, nullptr), S_OK);
    EXPECT_EQ(writer.Bytes(), data);
    const std::vector<UINT32>& writes = writer.CallSizes();
    ASSERT_EQ(writes.size(), (data.size() + 65535) / 65536);
    for (size_t i = 0; i + 1 < writes.size(); ++i)
        EXPECT_EQ(writes[i], 65536u);
}

// Input arriving one byte per read, through a one-byte input buffer, gives the same output.
TEST_F(LzmaStreamDecoderTest, StreamedOneByteAtATime)
{
    const CBytes data = CompressibleBytes(20000, 17);
    const CLzmaStream stream = EncodeLzma(data, true, 1 << 16);
    ASSERT_EQ(m_buffers->SetInputBufferSize(0, 1), S_OK);
    ASSERT_EQ(m_buffers->SetOutputBufferSize(0, 1), S_OK);
    ASSERT_EQ(SetProps(stream.props), S_OK);
    ASSERT_EQ(m_strict->SetStrictFinish(1), S_OK);
    CFakeReader reader(stream.packed);
    reader.SetMaxPerCall(1);
    CFakeWriter writer;
    const UINT64 outSize = data.size();
    EXPECT_EQ(m_decoder->Code(&reader, &writer, nullptr, &outSize, nullptr), S_OK);
    EXPECT_EQ(writer.Bytes(), data);
    EXPECT_EQ(writer.CallSizes().size(), data.size());
    EXPECT_EQ(Processed(), stream.packed.size());
}

// A progress sink that cancels stops decoding after the current piece with E_ABORT.
TEST_F(LzmaStreamDecoderTest, CancelThroughProgress)
{
    const CBytes data = CompressibleBytes(400000, 19);
    const CLzmaStream stream = EncodeLzma(data, true, 1 << 20);
    ASSERT_EQ(m_buffers->SetInputBufferSize(0, 4096), S_OK);
    ASSERT_EQ(SetProps(stream.props), S_OK);
    CFakeReader reader(stream.packed);
    CFakeWriter writer;
    CFakeProgressSink progress(true);
    progress.SetRatioResult(E_ABORT);
    const UINT64 outSize = data.size();
    EXPECT_EQ(m_decoder->Code(&reader, &writer, nullptr, &outSize, &progress), E_ABORT);
    ASSERT_EQ(progress.Ratios().size(), 1u);
    EXPECT_EQ(progress.Ratios()[0].in, Processed());
    EXPECT_LT(reader.Position(), stream.packed.size());
    EXPECT_TRUE(progress.Balanced());
    EXPECT_TRUE(reader.Balanced());
}

// Progress reports count this call's packed bytes and the output so far, ending with the totals.
TEST_F(LzmaStreamDecoderTest, ProgressCountsInputAndOutput)
{
    const CBytes data = CompressibleBytes(300000, 23);
    const CLzmaStream stream = EncodeLzma(data, false, 1 << 20);
    ASSERT_EQ(m_buffers->SetInputBufferSize(0, 8192), S_OK);
    ASSERT_EQ(SetProps(stream.props), S_OK);
    CFakeReader reader(stream.packed);
    CFakeWriter writer;
    CFakeProgressSink progress(true);
    const UINT64 outSize = data.size();
    EXPECT_EQ(m_decoder->Code(&reader, &writer, nullptr, &outSize, &progress), S_OK);
    ASSERT_GT(progress.Ratios().size(), 2u);
    UINT64 lastIn = 0;
    for (const auto& ratio : progress.Ratios()) {
        EXPECT_GE(ratio.in, lastIn);
        lastIn = ratio.in;
        EXPECT_LE(ratio.out, data.size());
    }
    EXPECT_LE(lastIn, stream.packed.size());
    EXPECT_TRUE(progress.Balanced());
}

// A consumer that wants no more output ends Code with RESULT_WRITE_STOPPED; a failing writer
// with its failure.
TEST_F(LzmaStreamDecoderTest, WriteResultsComeBack)
{
    const CBytes data = CompressibleBytes(300000, 29);
    const CLzmaStream stream = EncodeLzma(data, true, 1 << 20);
    for (const HRESULT answer : {RESULT_WRITE_STOPPED, E_FAIL}) {
        ASSERT_EQ(m_buffers->SetOutputBufferSize(0, 65536), S_OK);
        ASSERT_EQ(SetProps(stream.props), S_OK);
        CFakeReader reader(stream.packed);
        CFakeWriter writer;
        writer.AnswerFrom(1, answer);
        EXPECT_EQ(m_decoder->Code(&reader, &writer, nullptr, nullptr, nullptr), answer);
        EXPECT_EQ(writer.Bytes(), Prefix(data, 65536));
    }
}

// A read failure in the middle of the data is a data error once the input runs dry.
TEST_F(LzmaStreamDecoderTest, ReadFailureMidStreamIsDataError)
{
    const CBytes data = CompressibleBytes(300000, 31);
    const CLzmaStream stream = EncodeLzma(data, true, 1 << 20);
    ASSERT_EQ(m_buffers->SetInputBufferSize(0, 4096), S_OK);
    ASSERT_EQ(SetProps(stream.props), S_OK);
    CFakeReader reader(stream.packed);
    reader.FailAt(stream.packed.size() / 2, E_FAIL);
    CFakeWriter writer;
    EXPECT_EQ(m_decoder->Code(&reader, &writer, nullptr, nullptr, nullptr), S_FALSE);
    EXPECT_EQ(writer.Bytes(), Prefix(data, writer.Bytes().size()));
    // No read is tried after the failure.
    EXPECT_EQ(reader.CallSizes().size(), (stream.packed.size() / 2 + 4095) / 4096 + 1);
}

// One decoder decodes several streams in a row, with other properties in between.
TEST_F(LzmaStreamDecoderTest, ReusedForFurtherStreams)
{
    const CBytes first = CompressibleBytes(80000, 37);
    const CBytes second = CompressibleBytes(60000, 41);
    const CLzmaStream streams[] = {EncodeLzma(first, false, 1 << 16),
                                   EncodeLzma(second, true, 1 << 20, 0, 2, 0),
                                   EncodeLzma(first, true, 1 << 16)};
    const CBytes* expected[] = {&first, &second, &first};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(SetProps(streams[i].props), S_OK);
        ASSERT_EQ(m_strict->SetStrictFinish(1), S_OK);
        CFakeReader reader(streams[i].packed);
        CFakeWriter writer;
        const UINT64 outSize = expected[i]->size();
        EXPECT_EQ(m_decoder->Code(&reader, &writer, nullptr, &outSize, nullptr), S_OK);
        EXPECT_EQ(writer.Bytes(), *expected[i]);
    }
}

// Corrupt packed data is reported as a data error.
TEST_F(LzmaStreamDecoderTest, CorruptDataIsDataError)
{
    const CBytes data = CompressibleBytes(100000, 43);
    const CLzmaStream stream = EncodeLzma(data, true, 1 << 16);
    CBytes corrupt = stream.packed;
    for (size_t i = 100; i < corrupt.size(); i += 97)
        corrupt[i] ^= 0x5A;
    ASSERT_EQ(SetProps(stream.props), S_OK);
    ASSERT_EQ(m_strict->SetStrictFinish(1), S_OK);
    CFakeReader reader(corrupt);
    CFakeWriter writer;
    const UINT64 outSize = data.size();
    EXPECT_EQ(m_decoder->Code(&reader, &writer, nullptr, &outSize, nullptr), S_FALSE);
}

// The dictionary is what the properties ask for, but no more than the output, nor than what the
// packed bytes can decode to (8192 bytes a packed byte and a little), and at least 4 KiB.
TEST_F(LzmaStreamDecoderTest, DictionaryCappedBySizes)
{
    CLzmaStreamDecoder* decoder = static_cast<CLzmaStreamDecoder*>(m_decoder.Get());
    ASSERT_EQ(SetProps({0x5D, 0xFF, 0xFF, 0xFF, 0xFF}), S_OK);
    const UINT64 six = 6;
    const UINT64 gib = 1ull << 30;
    const UINT64 hundred = 100;
    const UINT64 huge = 1ull << 62;
    EXPECT_EQ(decoder->DictionarySize(nullptr, nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(decoder->DictionarySize(nullptr, &six), 4096u);
    EXPECT_EQ(decoder->DictionarySize(nullptr, &gib), gib);
    EXPECT_EQ(decoder->DictionarySize(&hundred, &gib), (100u + 64) * 8192);
    EXPECT_EQ(decoder->DictionarySize(&huge, &gib), gib);
    ASSERT_EQ(SetProps({0x5D, 0x00, 0x00, 0x01, 0x00}), S_OK);
    EXPECT_EQ(decoder->DictionarySize(&huge, &gib), 1u << 16);

    // What it says it would take follows the dictionary; what it says it can make, the input.
    CComPtr<IMemoryUse> use;
    ASSERT_EQ(m_decoder.QueryInterface(use), S_OK);
    ASSERT_EQ(SetProps({0x5D, 0xFF, 0xFF, 0xFF, 0xFF}), S_OK);
    const UINT64* inSizes[] = {&hundred};
    UINT64 small = 0;
    UINT64 large = 0;
    EXPECT_EQ(use->GetMemoryUse(inSizes, 1, &six, &small), S_OK);
    EXPECT_EQ(use->GetMemoryUse(nullptr, 0, nullptr, &large), S_OK);
    EXPECT_LT(small, 3u << 20);
    EXPECT_GE(large, 0xFFFFFFFFull);
    CComPtr<IOutputBound> bound;
    ASSERT_EQ(m_decoder.QueryInterface(bound), S_OK);
    UINT64 most = 0;
    EXPECT_EQ(bound->GetOutputBound(inSizes, 1, &most), S_OK);
    EXPECT_EQ(most, (100u + 64) * 8192);
    EXPECT_EQ(bound->GetOutputBound(nullptr, 0, &most), S_OK);
    EXPECT_EQ(most, UINT64_MAX);
}

// A stream whose properties ask for a dictionary of 4 GiB - 1 decodes with the small one its
// sizes allow, however often the decoder is reused.
TEST_F(LzmaStreamDecoderTest, HugeDictionaryPropertyDecodesSmallStreams)
{
    const CBytes data = CompressibleBytes(50000, 47);
    CLzmaStream stream = EncodeLzma(data, true, 1 << 16);
    stream.props = {stream.props[0], 0xFF, 0xFF, 0xFF, 0xFF};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(SetProps(stream.props), S_OK);
        ASSERT_EQ(m_strict->SetStrictFinish(i != 1), S_OK);
        CFakeReader reader(stream.packed);
        CFakeWriter writer;
        const UINT64 inSize = stream.packed.size();
        const UINT64 outSize = data.size();
        EXPECT_EQ(m_decoder->Code(&reader, &writer, &inSize, &outSize, nullptr), S_OK);
        EXPECT_EQ(writer.Bytes(), data);
    }
}

}  // namespace
