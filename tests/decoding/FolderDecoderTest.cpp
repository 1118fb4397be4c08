#include "decoding/FolderDecoder.h"

#include <gtest/gtest.h>

#include <lzma.h>

#include <random>
#include <set>
#include <vector>

#include "decoding/Lzma2StreamDecoder.h"
#include "decoding/MethodIds.h"
#include "support/FakeProgress.h"
#include "support/FakeRandomReader.h"
#include "support/FakeStreams.h"
#include "support/FixtureFile.h"
#include "support/TestArchiveLayout.h"

using namespace NArchive::N7z;

namespace {

using CBytes = std::vector<uint8_t>;

// Where the packed data starts in the hand-made archive images below.
constexpr UINT64 kDataStart = 100;

// x86-like bytes: frequent CALL and JMP opcodes among text-like runs, so that both the branch
// filter and the compressor have work.
CBytes CodeLikeBytes(size_t size, uint32_t seed)
{
    std::mt19937 generator(seed);
    CBytes data;
    while (data.size() < size) {
        const uint32_t r = generator();
        if (r % 7 == 0) {
            data.push_back(0xE8);
            const uint32_t target = (r >> 3) % 4096 * 16;
            for (int i = 0; i < 4; ++i)
                data.push_back(static_cast<uint8_t>(target >> (8 * i)));
        } else {
            static const char kText[] = "mov push call ret lea ";
            data.push_back(static_cast<uint8_t>(kText[(r >> 8) % (sizeof(kText) - 1)]));
        }
    }
    data.resize(size);
    return data;
}

CBytes EncodeRaw(const std::vector<lzma_filter>& chain, const CBytes& data)
{
    CBytes packed(data.size() + data.size() / 4 + 65536);
    size_t packedSize = 0;
    const lzma_ret ret = lzma_raw_buffer_encode(chain.data(), nullptr, data.data(), data.size(),
                                                packed.data(), &packedSize, packed.size());
    EXPECT_EQ(ret, LZMA_OK);
    packed.resize(packedSize);
    return packed;
}

// An LZMA2 stream made by liblzma of `data`, optionally after liblzma's x86 filter.
CBytes Lzma2Of(const CBytes& data, bool x86First)
{
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 1);
    options.dict_size = 1 << 20;
    std::vector<lzma_filter> chain;
    if (x86First)
        chain.push_back({LZMA_FILTER_X86, nullptr});
    chain.push_back({LZMA_FILTER_LZMA2, &options});
    chain.push_back({LZMA_VLI_UNKNOWN, nullptr});
    return EncodeRaw(chain, data);
}

// LZMA2 property byte of a 1 MiB dictionary.
const std::vector<BYTE> kLzma2Props = {16};

// An LZMA stream made by liblzma, with its 5 property bytes.
CBytes LzmaOf(const CBytes& data, bool endMarker, std::vector<BYTE>* props)
{
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 1);
    options.dict_size = 1 << 20;
    options.ext_flags = endMarker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
    *props = {static_cast<BYTE>((options.pb * 5 + options.lp) * 9 + options.lc), 0, 0, 0x10, 0};
    return EncodeRaw({{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}}, data);
}

// One hand-made folder in an archive image: the packed streams laid out from kDataStart.
struct CHandFolder {
    CFolderRecord record;
    std::vector<UINT64> positions;    // relative to kDataStart
    std::vector<UINT64> outputSizes;  // per coder
    CBytes image;

    CFolderSizes Sizes() const { return CFolderSizes{&positions, 0, &outputSizes, 0}; }
};

CCoderRecord Coder(UINT64 methodId, std::vector<BYTE> props = {}, UINT32 inputs = 1)
{
    CCoderRecord coder;
    coder.methodId = methodId;
    coder.properties = std::move(props);
    coder.inputCount = inputs;
    return coder;
}

CBytes Junk(size_t size)
{
    return CBytes(size, 0xA7);
}

// Packs `packedStreams` one after another behind kDataStart bytes of junk, with junk after them.
CHandFolder HandFolder(std::vector<CCoderRecord> coders, std::vector<CBondRecord> bonds,
                       std::vector<UINT32> packedInputs, UINT32 finalCoder,
                       const std::vector<CBytes>& packedStreams, std::vector<UINT64> outputSizes)
{
    CHandFolder folder;
    folder.record.coders = std::move(coders);
    folder.record.bonds = std::move(bonds);
    folder.record.packedInputs = std::move(packedInputs);
    folder.record.finalCoder = finalCoder;
    folder.outputSizes = std::move(outputSizes);
    folder.image = Junk(kDataStart);
    folder.positions.push_back(0);
    for (const CBytes& stream : packedStreams) {
        folder.image.insert(folder.image.end(), stream.begin(), stream.end());
        folder.positions.push_back(folder.image.size() - kDataStart);
    }
    const CBytes tail = Junk(64);
    folder.image.insert(folder.image.end(), tail.begin(), tail.end());
    return folder;
}

// BCJ after LZMA2 as 7-Zip lays it out: coder 0 the filter (final), coder 1 the decompressor.
CHandFolder FilterThenLzma2(const CBytes& data)
{
    return HandFolder({Coder(kMethodBcj), Coder(kMethodLzma2, kLzma2Props)}, {{0, 1}}, {1}, 0,
                      {Lzma2Of(data, true)}, {data.size(), data.size()});
}

// The same with the decompressor as coder 0, as libarchive lays it out.
CHandFolder Lzma2ThenFilter(const CBytes& data)
{
    return HandFolder({Coder(kMethodLzma2, kLzma2Props), Coder(kMethodBcj)}, {{1, 0}}, {0}, 1,
                      {Lzma2Of(data, true)}, {data.size(), data.size()});
}

struct CDecodeRun {
    HRESULT result = E_FAIL;
    bool dataAfterEnd = false;
    CBytes output;
};

CDecodeRun Decode(CFolderDecoder& decoder, const CHandFolder& folder,
                  const UINT64* requestedSize = nullptr, ICoderProgress* progress = nullptr)
{
    CFakeRandomReader input(folder.image);
    CFakeWriter output;
    CDecodeRun run;
    run.dataAfterEnd = true;
    CFolderDecodeRequest request;
    request.input = &input;
    request.dataStart = kDataStart;
    request.folder = &folder.record;
    request.sizes = folder.Sizes();
    request.requestedSize = requestedSize;
    request.output = &output;
    request.progress = progress;
    request.multithreading = true;
    request.threadCount = 4;
    request.memoryLimit = UINT64(1) << 30;
    run.result = decoder.DecodeFolder(request, &run.dataAfterEnd);
    run.output = output.Bytes();
    EXPECT_TRUE(input.Balanced());
    EXPECT_TRUE(output.Balanced());
    return run;
}

CBytes Prefix(const CBytes& data, size_t size)
{
    return CBytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size));
}

class FolderDecoderArchiveTest : public ::testing::TestWithParam<const char*> {};

// Every folder of archives written by bsdtar and of libarchive's test suite decodes whole, under
// strict finish, to the CRCs the writer stored, with no data after the end; one decoder serves
// all folders of an archive.
TEST_P(FolderDecoderArchiveTest, DecodesEveryFolder)
{
    const CBytes archive = ReadFixture(GetParam());
    ASSERT_FALSE(archive.empty()) << GetParam();
    CTestArchiveLayout layout;
    ASSERT_TRUE(layout.Parse(archive)) << layout.Error();
    ASSERT_FALSE(layout.Folders().empty());
    CFolderDecoder decoder;
    for (size_t f = 0; f < layout.Folders().size(); ++f) {
        CFakeRandomReader input(archive);
        CFakeWriter output;
        bool dataAfterEnd = true;
        CFolderDecodeRequest request;
        request.input = &input;
        request.dataStart = layout.DataStart();
        request.folder = &layout.Folders()[f].record;
        request.sizes = layout.SizesOf(f);
        request.output = &output;
        request.multithreading = true;
        request.threadCount = 2;
        request.memoryLimit = UINT64(1) << 30;
        EXPECT_EQ(decoder.DecodeFolder(request, &dataAfterEnd), S_OK) << "folder " << f;
        EXPECT_FALSE(dataAfterEnd);
        EXPECT_TRUE(layout.CheckOutput(f, output.Bytes())) << layout.Error();
        EXPECT_TRUE(input.Balanced());
        EXPECT_TRUE(output.Balanced());
    }
}

INSTANTIATE_TEST_SUITE_P(Archives, FolderDecoderArchiveTest,
                         ::testing::Values("bsdtar\\decoding-lzma1.7z", "bsdtar\\decoding-lzma2.7z",
                                           "libarchive\\test_read_format_7zip_bcj2_copy_1.7z",
                                           "libarchive\\test_read_format_7zip_bcj2_copy_lzma.7z",
                                           "libarchive\\test_read_format_7zip_bcj2_lzma1_1.7z",
                                           "libarchive\\test_read_format_7zip_bcj2_lzma2_1.7z",
                                           "libarchive\\test_read_format_7zip_bcj_copy.7z",
                                           "libarchive\\test_read_format_7zip_bcj_lzma2.7z",
                                           "libarchive\\test_read_format_7zip_delta4_lzma2.7z",
                                           "libarchive\\test_read_format_7zip_delta_lzma2.7z",
                                           "libarchive\\test_read_format_7zip_lzma1.7z",
                                           "libarchive\\test_read_format_7zip_lzma1_2.7z",
                                           "libarchive\\test_read_format_7zip_lzma1_lzma2.7z",
                                           "libarchive\\test_read_format_7zip_lzma2.7z",
                                           "libarchive\\test_read_format_7zip_copy.7z",
                                           "libarchive\\test_read_format_7zip_copy_2.7z",
                                           "libarchive\\test_read_format_7zip_packinfo_digests.7z",
                                           "libarchive\\test_read_format_7zip_symbolic_name.7z"));

class FolderDecoderUnsupportedArchiveTest : public ::testing::TestWithParam<const char*> {};

// Folders of methods this program has no codec for (BZip2, Deflate, AES) are refused as
// unsupported, without output.
TEST_P(FolderDecoderUnsupportedArchiveTest, RefusesFolder)
{
    const CBytes archive = ReadFixture(GetParam());
    CTestArchiveLayout layout;
    ASSERT_TRUE(layout.Parse(archive)) << layout.Error();
    ASSERT_FALSE(layout.Folders().empty());
    CFolderDecoder decoder;
    CFakeRandomReader input(archive);
    CFakeWriter output;
    bool dataAfterEnd = true;
    CFolderDecodeRequest request;
    request.input = &input;
    request.dataStart = layout.DataStart();
    request.folder = &layout.Folders()[0].record;
    request.sizes = layout.SizesOf(0);
    request.output = &output;
    request.multithreading = true;
    request.threadCount = 2;
    request.memoryLimit = 0;
    EXPECT_EQ(decoder.DecodeFolder(request, &dataAfterEnd), E_NOTIMPL);
    EXPECT_TRUE(output.Bytes().empty());
}

INSTANTIATE_TEST_SUITE_P(Archives, FolderDecoderUnsupportedArchiveTest,
                         ::testing::Values("libarchive\\test_read_format_7zip_bzip2.7z",
                                           "libarchive\\test_read_format_7zip_deflate.7z",
                                           "libarchive\\test_read_format_7zip_encryption.7z"));

// A bsdtar LZMA folder decoded only in part stops after the requested bytes, without strict
// finish, and keeps the final coder on the calling thread.
TEST(FolderDecoderTest, PartOfBsdtarLzmaFolder)
{
    const CBytes archive = ReadFixture("bsdtar\\decoding-lzma1.7z");
    CTestArchiveLayout layout;
    ASSERT_TRUE(layout.Parse(archive)) << layout.Error();
    ASSERT_EQ(layout.Folders().size(), 1u);
    CFolderDecoder decoder;
    CFakeRandomReader input(archive);
    CFakeWriter whole;
    bool dataAfterEnd = true;
    CFolderDecodeRequest request;
    request.input = &input;
    request.dataStart = layout.DataStart();
    request.folder = &layout.Folders()[0].record;
    request.sizes = layout.SizesOf(0);
    request.output = &whole;
    request.multithreading = true;
    request.threadCount = 2;
    request.memoryLimit = UINT64(1) << 30;
    ASSERT_EQ(decoder.DecodeFolder(request, &dataAfterEnd), S_OK);
    const UINT64 requested = layout.FolderSize(0) / 3;
    CFakeWriter part;
    request.requestedSize = &requested;
    request.output = &part;
    EXPECT_EQ(decoder.DecodeFolder(request, &dataAfterEnd), S_OK);
    EXPECT_FALSE(dataAfterEnd);
    EXPECT_EQ(part.Bytes(), Prefix(whole.Bytes(), static_cast<size_t>(requested)));
    EXPECT_TRUE(input.Balanced());
}

// A filter after LZMA2 (liblzma's own x86 filter and LZMA2 encoders) decodes in both coder
// orders; a whole folder runs the decompressor on the calling thread, a part the filter.
TEST(FolderDecoderTest, FilterAndLzma2InBothOrders)
{
    const CBytes data = CodeLikeBytes(400000, 3);
    for (const bool filterFirst : {true, false}) {
        const CHandFolder folder = filterFirst ? FilterThenLzma2(data) : Lzma2ThenFilter(data);
        const UINT32 filterIndex = filterFirst ? 0 : 1;
        CFolderDecoder decoder;
        CDecodeRun run = Decode(decoder, folder);
        EXPECT_EQ(run.result, S_OK);
        EXPECT_FALSE(run.dataAfterEnd);
        EXPECT_EQ(run.output, data);
        ASSERT_NE(decoder.Mixer(), nullptr);
        EXPECT_EQ(decoder.Mixer()->CallerCoder(), 1 - filterIndex);
        EXPECT_EQ(decoder.Mixer()->BondBytesPassed(0), data.size());

        const UINT64 requested = 123457;
        run = Decode(decoder, folder, &requested);
        EXPECT_EQ(run.result, S_OK);
        EXPECT_EQ(run.output, Prefix(data, 123457));
        EXPECT_EQ(decoder.Mixer()->CallerCoder(), filterIndex);
    }
}

// Progress carries packed input counts when the calling thread's coder reads the packed stream,
// and output counts only when it is a filter fed by the decompressor.
TEST(FolderDecoderTest, ProgressCountsOnlyWhatIsPacked)
{
    const CBytes data = CodeLikeBytes(300000, 5);
    const CHandFolder folder = FilterThenLzma2(data);
    CFolderDecoder decoder;
    for (const bool whole : {true, false}) {
        CFakeProgressSink progress(true);
        const UINT64 requested = data.size() - 1000;
        const CDecodeRun run = Decode(decoder, folder, whole ? nullptr : &requested, &progress);
        EXPECT_EQ(run.result, S_OK);
        ASSERT_FALSE(progress.Ratios().empty());
        for (const auto& ratio : progress.Ratios()) {
            if (whole) {
                EXPECT_LE(ratio.in, folder.positions[1]);
            } else {
                EXPECT_EQ(ratio.in, UINT64_MAX);
            }
        }
        EXPECT_TRUE(progress.Balanced());
    }
}

// Folders with the same graph and methods reuse the mixer and its coders; another method in the
// same shape replaces them.
TEST(FolderDecoderTest, ReusesMixerWhileGraphStaysTheSame)
{
    const CBytes first = CodeLikeBytes(100000, 7);
    const CBytes second = CodeLikeBytes(50000, 8);
    CFolderDecoder decoder;
    EXPECT_EQ(Decode(decoder, FilterThenLzma2(first)).output, first);
    CCoderGraphRunner* mixer = decoder.Mixer();
    IUnknown* lzma2 = mixer->CoderAt(1);
    EXPECT_EQ(Decode(decoder, FilterThenLzma2(second)).output, second);
    EXPECT_EQ(decoder.Mixer(), mixer);
    EXPECT_EQ(decoder.Mixer()->CoderAt(1), lzma2);

    // Delta instead of BCJ: same shape, other method.
    lzma_options_delta delta{};
    delta.type = LZMA_DELTA_TYPE_BYTE;
    delta.dist = 4;
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 1);
    options.dict_size = 1 << 20;
    const CBytes packed = EncodeRaw(
        {{LZMA_FILTER_DELTA, &delta}, {LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}},
        second);
    const CHandFolder deltaFolder =
        HandFolder({Coder(kMethodDelta, {3}), Coder(kMethodLzma2, kLzma2Props)}, {{0, 1}}, {1}, 0,
                   {packed}, {second.size(), second.size()});
    const CDecodeRun run = Decode(decoder, deltaFolder);
    EXPECT_EQ(run.result, S_OK);
    EXPECT_EQ(run.output, second);
    EXPECT_NE(decoder.Mixer()->CoderAt(1), lzma2);
}

// After a folder whose method no codec knows, a folder with the graph decoded before it still
// gets a newly built mixer.
TEST(FolderDecoderTest, UnknownMethodThenNewMixer)
{
    const CBytes data = CodeLikeBytes(60000, 9);
    const CHandFolder good = FilterThenLzma2(data);
    CHandFolder unknown = good;
    unknown.record.coders[0].methodId = kMethodAes256;
    CFolderDecoder decoder;
    EXPECT_EQ(Decode(decoder, good).result, S_OK);
    CComPtr<CCoderGraphRunner> before(decoder.Mixer());
    EXPECT_EQ(Decode(decoder, unknown).result, E_NOTIMPL);
    const CDecodeRun run = Decode(decoder, good);
    EXPECT_EQ(run.result, S_OK);
    EXPECT_EQ(run.output, data);
    EXPECT_NE(decoder.Mixer(), before.Get());
}

// Only the first coder, in coder order, that takes thread settings gets them: of two LZMA2
// decoders the first; behind a filter adapter, which declines, the decompressor. (Without an
// output the decoder stops with E_FAIL right after the settings.)
TEST(FolderDecoderTest, ThreadSettingsGoToFirstCoderTakingThem)
{
    const CBytes data = CodeLikeBytes(50000, 11);
    const CBytes inner = Lzma2Of(data, false);
    const CHandFolder twoLzma2 =
        HandFolder({Coder(kMethodLzma2, kLzma2Props), Coder(kMethodLzma2, kLzma2Props)}, {{0, 1}},
                   {1}, 0, {Lzma2Of(inner, false)}, {data.size(), inner.size()});
    const CHandFolder filtered = FilterThenLzma2(data);
    struct {
        const CHandFolder* folder;
        UINT32 lzma2WithThreads;
        UINT32 lzma2Without;  // kNone when there is no second LZMA2 decoder
    } const cases[] = {{&twoLzma2, 0, 1}, {&filtered, 1, CCoderGraph::kNone}};
    for (const auto& c : cases) {
        CFolderDecoder decoder;
        CFakeRandomReader input(c.folder->image);
        bool dataAfterEnd = false;
        CFolderDecodeRequest request;
        request.input = &input;
        request.dataStart = kDataStart;
        request.folder = &c.folder->record;
        request.sizes = c.folder->Sizes();
        request.multithreading = true;
        request.threadCount = 6;
        request.memoryLimit = UINT64(1) << 40;
        EXPECT_EQ(decoder.DecodeFolder(request, &dataAfterEnd), E_FAIL);
        auto lzma2At = [&](UINT32 index) {
            return static_cast<CLzma2StreamDecoder*>(
                static_cast<IStreamCoder*>(decoder.Mixer()->CoderAt(index)));
        };
        CLzma2DecMtProps props;
        EXPECT_EQ(lzma2At(c.lzma2WithThreads)->ChooseThreads(&props), 6u);
        if (c.lzma2Without != CCoderGraph::kNone) {
            EXPECT_EQ(lzma2At(c.lzma2Without)->ChooseThreads(&props), 1u);
        }
        EXPECT_TRUE(input.Balanced());
    }
}

// Without multithreading no coder gets thread settings.
TEST(FolderDecoderTest, NoThreadSettingsWithoutMultithreading)
{
    const CHandFolder folder = FilterThenLzma2(CodeLikeBytes(1000, 12));
    CFolderDecoder decoder;
    CFakeRandomReader input(folder.image);
    bool dataAfterEnd = false;
    CFolderDecodeRequest request;
    request.input = &input;
    request.dataStart = kDataStart;
    request.folder = &folder.record;
    request.sizes = folder.Sizes();
    request.threadCount = 6;
    request.memoryLimit = UINT64(1) << 40;
    EXPECT_EQ(decoder.DecodeFolder(request, &dataAfterEnd), E_FAIL);
    CLzma2DecMtProps props;
    EXPECT_EQ(static_cast<CLzma2StreamDecoder*>(
                  static_cast<IStreamCoder*>(decoder.Mixer()->CoderAt(1)))
                  ->ChooseThreads(&props),
              1u);
}

// Packed data 10 bytes longer than a copy coder's output, whole folder: S_OK with the
// data-after-end flag; an LZMA decoder in the same place reports S_FALSE itself.
TEST(FolderDecoderTest, DataAfterEndOfPackedStream)
{
    const CBytes data = CodeLikeBytes(30000, 13);
    CBytes padded = data;
    padded.insert(padded.end(), 10, 0x11);
    CFolderDecoder decoder;
    CDecodeRun run = Decode(decoder,
                            HandFolder({Coder(kMethodCopy)}, {}, {0}, 0, {padded}, {data.size()}));
    EXPECT_EQ(run.result, S_OK);
    EXPECT_TRUE(run.dataAfterEnd);
    EXPECT_EQ(run.output, data);

    std::vector<BYTE> props;
    CBytes packed = LzmaOf(data, false, &props);
    packed.insert(packed.end(), 10, 0x11);
    run = Decode(decoder,
                 HandFolder({Coder(kMethodLzma, props)}, {}, {0}, 0, {packed}, {data.size()}));
    EXPECT_EQ(run.result, S_FALSE);
    EXPECT_EQ(run.output, data);

    // Decoding only part of the folder does not look at the end.
    const UINT64 requested = data.size() - 1;
    run = Decode(decoder,
                 HandFolder({Coder(kMethodLzma, props)}, {}, {0}, 0, {packed}, {data.size()}),
                 &requested);
    EXPECT_EQ(run.result, S_OK);
    EXPECT_FALSE(run.dataAfterEnd);
}

// An LZMA folder with one packed stream decodes from data start plus its position.
TEST(FolderDecoderTest, LzmaFolderWithEndMarker)
{
    const CBytes data = CodeLikeBytes(250000, 14);
    std::vector<BYTE> props;
    const CBytes packed = LzmaOf(data, true, &props);
    CFolderDecoder decoder;
    const CDecodeRun run = Decode(decoder, HandFolder({Coder(kMethodLzma, props)}, {}, {0}, 0,
                                                      {packed}, {data.size()}));
    EXPECT_EQ(run.result, S_OK);
    EXPECT_FALSE(run.dataAfterEnd);
    EXPECT_EQ(run.output, data);
}

// Corrupt packed data is a data error.
TEST(FolderDecoderTest, CorruptDataIsDataError)
{
    const CBytes data = CodeLikeBytes(100000, 15);
    CHandFolder folder = FilterThenLzma2(data);
    for (size_t i = kDataStart + 200; i < kDataStart + folder.positions[1]; i += 101)
        folder.image[i] ^= 0x40;
    CFolderDecoder decoder;
    EXPECT_EQ(Decode(decoder, folder).result, S_FALSE);
}

struct CRefusalCase {
    const char* name;
    CHandFolder folder;
    HRESULT expected;
};

std::vector<CRefusalCase> RefusalCases()
{
    const CBytes data = CodeLikeBytes(1000, 16);
    std::vector<CRefusalCase> cases;
    std::vector<CCoderRecord> many(33, Coder(kMethodCopy));
    std::vector<CBondRecord> chain;
    for (UINT32 i = 0; i + 1 < 33; ++i)
        chain.push_back({i, i + 1});
    cases.push_back({"MoreThan32Coders",
                     HandFolder(many, chain, {32}, 0, {data}, std::vector<UINT64>(33, data.size())),
                     E_NOTIMPL});
    cases.push_back({"UnknownMethod",
                     HandFolder({Coder(0x06F10701)}, {}, {0}, 0, {data}, {data.size()}),
                     E_NOTIMPL});
    // BCJ2 needs four inputs; given one, the made coder's stream count differs.
    cases.push_back({"StreamCountDiffers",
                     HandFolder({Coder(kMethodBcj2)}, {}, {0}, 0, {data}, {data.size()}),
                     E_NOTIMPL});
    // LZMA2 is single-stream; given two inputs it is unsupported.
    cases.push_back({"SingleStreamWithTwoInputs",
                     HandFolder({Coder(kMethodLzma2, kLzma2Props, 2)}, {}, {0, 1}, 0, {data, data},
                                {data.size()}),
                     E_NOTIMPL});
    cases.push_back(
        {"LzmaPropertiesOfFourBytes",
         HandFolder({Coder(kMethodLzma, {0x5D, 0, 0, 1})}, {}, {0}, 0, {data}, {data.size()}),
         E_NOTIMPL});
    // The Delta filter answers E_INVALIDARG for two property bytes.
    cases.push_back({"InvalidArgumentBecomesNotImplemented",
                     HandFolder({Coder(kMethodDelta, {1, 2})}, {}, {0}, 0, {data}, {data.size()}),
                     E_NOTIMPL});
    // Coder 0 reached twice by the walk from the final coder.
    cases.push_back({"CoderReachedTwice",
                     HandFolder({Coder(kMethodCopy), Coder(kMethodCopy)}, {{0, 0}}, {1}, 0, {data},
                                {data.size(), data.size()}),
                     E_NOTIMPL});
    // Coder 1 never reached.
    cases.push_back({"CoderNeverReached",
                     HandFolder({Coder(kMethodCopy), Coder(kMethodCopy)}, {{1, 1}}, {0}, 0, {data},
                                {data.size(), data.size()}),
                     E_NOTIMPL});
    return cases;
}

class FolderDecoderRefusalTest : public ::testing::TestWithParam<CRefusalCase> {};

// Folders the decoder cannot build are refused as unsupported, and nothing is written.
TEST_P(FolderDecoderRefusalTest, Refuses)
{
    CFolderDecoder decoder;
    const CDecodeRun run = Decode(decoder, GetParam().folder);
    EXPECT_EQ(run.result, GetParam().expected);
    EXPECT_TRUE(run.output.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, FolderDecoderRefusalTest, ::testing::ValuesIn(RefusalCases()),
                         [](const ::testing::TestParamInfo<CRefusalCase>& info) {
                             return info.param.name;
                         });

// A requested size one byte larger than the folder fails with E_FAIL before any coder is made.
TEST(FolderDecoderTest, RequestBeyondFolderFails)
{
    const CBytes data = CodeLikeBytes(5000, 17);
    const CHandFolder folder = FilterThenLzma2(data);
    CFolderDecoder decoder;
    const UINT64 requested = data.size() + 1;
    EXPECT_EQ(Decode(decoder, folder, &requested).result, E_FAIL);
    EXPECT_EQ(decoder.Mixer(), nullptr);
}

// A failing seek on the archive stream comes back as it is.
TEST(FolderDecoderTest, SeekFailureIsReturned)
{
    const CBytes data = CodeLikeBytes(5000, 18);
    const CHandFolder folder = FilterThenLzma2(data);
    CFolderDecoder decoder;
    CFakeRandomReader input(folder.image);
    input.FailSeeks(E_ACCESSDENIED);
    CFakeWriter output;
    bool dataAfterEnd = true;
    CFolderDecodeRequest request;
    request.input = &input;
    request.dataStart = kDataStart;
    request.folder = &folder.record;
    request.sizes = folder.Sizes();
    request.output = &output;
    request.multithreading = true;
    request.memoryLimit = 0;
    EXPECT_EQ(decoder.DecodeFolder(request, &dataAfterEnd), E_ACCESSDENIED);
    EXPECT_FALSE(dataAfterEnd);
    EXPECT_TRUE(input.Balanced());
    EXPECT_TRUE(output.Balanced());
}

// Sizes that do not cover the folder are refused rather than read past.
TEST(FolderDecoderTest, SizesNotCoveringTheFolderFail)
{
    const CBytes data = CodeLikeBytes(5000, 19);
    CHandFolder folder = FilterThenLzma2(data);
    CFolderDecoder decoder;
    folder.outputSizes.pop_back();
    EXPECT_EQ(Decode(decoder, folder).result, E_FAIL);
    folder = FilterThenLzma2(data);
    folder.positions.pop_back();
    EXPECT_EQ(Decode(decoder, folder).result, E_FAIL);
}

// Notes the threads it is written from.
class CThreadNotingWriter final : public CFakeWriter {
public:
    STDMETHODIMP Write(const void* data, UINT32 size, UINT32* processed) override
    {
        threads.insert(::GetCurrentThreadId());
        return CFakeWriter::Write(data, size, processed);
    }

    std::set<DWORD> threads;
};

// A folder of one decoder is written from a thread of its own while the caller's thread
// decodes; for part of a folder the caller's thread writes and the decoder has the other one. A
// Copy folder is written by the caller's thread alone. A failing or cancelling output ends the
// folder with its result.
TEST(FolderDecoderTest, SingleDecoderOutputIsWrittenOnAnotherThread)
{
    const CBytes data = CodeLikeBytes(3000000, 21);
    std::vector<BYTE> props;
    const CBytes packed = LzmaOf(data, false, &props);
    const CHandFolder lzma = HandFolder({Coder(kMethodLzma, props)}, {}, {0}, 0, {packed},
                                        {data.size()});
    const CHandFolder copy = HandFolder({Coder(kMethodCopy)}, {}, {0}, 0, {data}, {data.size()});
    const UINT64 part = data.size() / 2 + 7;
    struct Case {
        const char* name;
        const CHandFolder* folder;
        const UINT64* requested;
        bool otherThread;
    };
    const Case cases[] = {
        {"lzma whole", &lzma, nullptr, true},
        {"lzma part", &lzma, &part, false},
        {"copy", &copy, nullptr, false},
    };
    CFolderDecoder decoder;
    for (const Case& c : cases) {
        CFakeRandomReader input(c.folder->image);
        CThreadNotingWriter output;
        bool dataAfterEnd = true;
        CFolderDecodeRequest request;
        request.input = &input;
        request.dataStart = kDataStart;
        request.folder = &c.folder->record;
        request.sizes = c.folder->Sizes();
        request.requestedSize = c.requested;
        request.output = &output;
        request.multithreading = true;
        request.threadCount = 2;
        request.memoryLimit = UINT64(1) << 30;
        EXPECT_EQ(S_OK, decoder.DecodeFolder(request, &dataAfterEnd)) << c.name;
        EXPECT_FALSE(dataAfterEnd) << c.name;
        EXPECT_EQ(Prefix(data, c.requested != nullptr ? *c.requested : data.size()), output.Bytes())
            << c.name;
        ASSERT_EQ(1u, output.threads.size()) << c.name;
        EXPECT_EQ(c.otherThread, *output.threads.begin() != ::GetCurrentThreadId()) << c.name;
        EXPECT_TRUE(input.Balanced() && output.Balanced()) << c.name;
    }

    for (const HRESULT failure : {E_ABORT, HRESULT(0x80070070) /* disk full */}) {
        CFakeRandomReader input(lzma.image);
        CThreadNotingWriter output;
        output.AnswerFrom(1, failure);
        bool dataAfterEnd = false;
        CFolderDecodeRequest request;
        request.input = &input;
        request.dataStart = kDataStart;
        request.folder = &lzma.record;
        request.sizes = lzma.Sizes();
        request.output = &output;
        request.multithreading = true;
        request.threadCount = 2;
        request.memoryLimit = UINT64(1) << 30;
        EXPECT_EQ(failure, decoder.DecodeFolder(request, &dataAfterEnd));
        EXPECT_LT(output.Total(), data.size());
        EXPECT_TRUE(input.Balanced() && output.Balanced());
    }
}

// A cancel from the progress comes back as E_ABORT.
TEST(FolderDecoderTest, CancelThroughProgress)
{
    const CBytes data = CodeLikeBytes(2000000, 20);
    std::vector<BYTE> props;
    const CBytes packed = LzmaOf(data, true, &props);
    const CHandFolder folder = HandFolder({Coder(kMethodLzma, props)}, {}, {0}, 0, {packed},
                                          {data.size()});
    CFolderDecoder decoder;
    CFakeProgressSink progress(true);
    progress.SetRatioResult(E_ABORT);
    const CDecodeRun run = Decode(decoder, folder, nullptr, &progress);
    EXPECT_EQ(run.result, E_ABORT);
    EXPECT_LT(run.output.size(), data.size());
    EXPECT_TRUE(progress.Balanced());
}

// A folder whose packed streams lie beyond the end of the archive is a data error before any
// coder is made: a stream running past the end, or one starting 2^63 bytes in, which no seek
// reaches.
TEST(FolderDecoderTest, PackedStreamsBeyondTheFileAreDataErrors)
{
    const CBytes data = CodeLikeBytes(5000, 21);
    CHandFolder folder = FilterThenLzma2(data);
    folder.positions.back() += 65;  // the image has 64 bytes of junk behind the stream
    CFolderDecoder decoder;
    CDecodeRun run = Decode(decoder, folder);
    EXPECT_EQ(run.result, S_FALSE);
    EXPECT_TRUE(run.output.empty());
    EXPECT_EQ(decoder.Mixer(), nullptr);

    folder = FilterThenLzma2(data);
    CFakeRandomReader input(folder.image);
    CFakeWriter output;
    bool dataAfterEnd = true;
    CFolderDecodeRequest request;
    request.input = &input;
    request.dataStart = UINT64(1) << 63;
    request.folder = &folder.record;
    request.sizes = folder.Sizes();
    request.output = &output;
    request.multithreading = true;
    request.threadCount = 4;
    request.memoryLimit = UINT64(1) << 30;
    EXPECT_EQ(decoder.DecodeFolder(request, &dataAfterEnd), S_FALSE);
    EXPECT_TRUE(output.Bytes().empty());
    EXPECT_EQ(decoder.Mixer(), nullptr);
    EXPECT_TRUE(input.Balanced());
}

// A coder that is to make more than its inputs can give (a copy more than it reads, LZMA2
// more than 8 KiB a packed byte) makes the folder a data error before anything is decoded,
// also when the claim is passed on through a bond.
TEST(FolderDecoderTest, OutputClaimsBeyondTheInputsAreDataErrors)
{
    const CBytes data = CodeLikeBytes(5000, 22);
    const CBytes packed = Lzma2Of(data, true);
    const UINT64 tooMuch = (packed.size() + 64) * 8192 + 1;
    const CHandFolder cases[] = {
        HandFolder({Coder(kMethodCopy)}, {}, {0}, 0, {data}, {data.size() + 1}),
        HandFolder({Coder(kMethodLzma2, kLzma2Props)}, {}, {0}, 0, {packed}, {tooMuch}),
        HandFolder({Coder(kMethodBcj), Coder(kMethodLzma2, kLzma2Props)}, {{0, 1}}, {1}, 0,
                   {packed}, {tooMuch, tooMuch}),
    };
    for (const CHandFolder& folder : cases) {
        CFolderDecoder decoder;
        const CDecodeRun run = Decode(decoder, folder);
        EXPECT_EQ(run.result, S_FALSE);
        EXPECT_TRUE(run.output.empty());
    }
}

// Coders that would need more memory than the limit are refused before they take any; the
// same folder decodes within a limit that holds them.
TEST(FolderDecoderTest, CodersBeyondTheMemoryLimitAreRefused)
{
    const CBytes data = CodeLikeBytes(200000, 23);
    std::vector<BYTE> props;
    const CBytes packed = LzmaOf(data, false, &props);
    props[3] = 0x00;
    props[4] = 0x04;  // a 64 MiB dictionary, which the output (200 KB) caps
    const CHandFolder folder = HandFolder({Coder(kMethodLzma, props)}, {}, {0}, 0, {packed},
                                          {data.size()});
    for (const UINT64 limit : {UINT64(1) << 20, UINT64(8) << 20}) {
        CFolderDecoder decoder;
        CFakeRandomReader input(folder.image);
        CFakeWriter output;
        bool dataAfterEnd = false;
        CFolderDecodeRequest request;
        request.input = &input;
        request.dataStart = kDataStart;
        request.folder = &folder.record;
        request.sizes = folder.Sizes();
        request.output = &output;
        request.multithreading = true;
        request.threadCount = 2;
        request.memoryLimit = limit;
        const HRESULT result = decoder.DecodeFolder(request, &dataAfterEnd);
        if (limit < (UINT64(8) << 20)) {
            EXPECT_EQ(result, E_OUTOFMEMORY);
            EXPECT_TRUE(output.Bytes().empty());
        } else {
            EXPECT_EQ(result, S_OK);
            EXPECT_EQ(output.Bytes(), data);
        }
        EXPECT_TRUE(input.Balanced());
    }
}

// The coder that takes the thread settings gets what the other coders of the folder leave of
// the memory limit: here a filter's 1 MiB costs LZMA2 its fourth thread of about 8.6 MiB.
TEST(FolderDecoderTest, ThreadsTakeWhatTheOtherCodersLeave)
{
    const CHandFolder folder = FilterThenLzma2(CodeLikeBytes(50000, 24));
    const UINT64 perThread = (256 << 10) + (4 << 20) + (4 << 20) / 16 + (4 << 20) + (64 << 10);
    for (const UINT64 filterShare : {UINT64(0), UINT64(1) << 20}) {
        CFolderDecoder decoder;
        CFakeRandomReader input(folder.image);
        bool dataAfterEnd = false;
        // Without an output the decoder stops with E_FAIL right after the settings.
        CFolderDecodeRequest request;
        request.input = &input;
        request.dataStart = kDataStart;
        request.folder = &folder.record;
        request.sizes = folder.Sizes();
        request.multithreading = true;
        request.threadCount = 8;
        request.memoryLimit = 4 * perThread + filterShare;
        EXPECT_EQ(decoder.DecodeFolder(request, &dataAfterEnd), E_FAIL);
        CLzma2DecMtProps props;
        EXPECT_EQ(static_cast<CLzma2StreamDecoder*>(
                      static_cast<IStreamCoder*>(decoder.Mixer()->CoderAt(1)))
                      ->ChooseThreads(&props),
                  filterShare != 0 ? 4u : 3u);
        EXPECT_TRUE(input.Balanced());
    }
}

}  // namespace
