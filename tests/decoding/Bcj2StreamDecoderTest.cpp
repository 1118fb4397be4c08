#include "decoding/Bcj2StreamDecoder.h"

#include <gtest/gtest.h>

#include "base/ComPtr.h"
#include "decoding/Lzma2StreamDecoder.h"
#include "support/Bcj2Fixtures.h"
#include "support/Bcj2TestEncoder.h"
#include "support/FakeProgress.h"
#include "support/FakeStreams.h"

namespace {

using codectest::CBcj2Streams;
using codectest::CBytes;

struct CRun {
    HRESULT result;
    CBytes output;
    UINT64 consumed[4];
};

// Runs Code on the four streams with their sizes given (or not), strict finish as asked.
CRun RunCode(const CBcj2Streams& s, bool strict, bool giveSizes, const UINT64* outSize = nullptr,
             UINT32 maxRead = 0, UINT32 bufferSize = 0, ICoderProgress* progress = nullptr)
{
    CComPtr<IUnknown> object(CreateBcj2Decoder());
    CComPtr<IMultiStreamCoder> coder;
    EXPECT_EQ(object.QueryInterface(coder), S_OK);
    CComPtr<IStrictFinish> finish;
    EXPECT_EQ(object.QueryInterface(finish), S_OK);
    finish->SetStrictFinish(strict ? 1 : 0);
    if (bufferSize != 0) {
        CComPtr<IBufferSizeSetting> sizes;
        EXPECT_EQ(object.QueryInterface(sizes), S_OK);
        for (UINT32 i = 0; i < 4; ++i)
            sizes->SetInputBufferSize(i, bufferSize + i);
        sizes->SetOutputBufferSize(0, bufferSize);
    }
    CFakeReader readers[4] = {CFakeReader(s.main), CFakeReader(s.call), CFakeReader(s.jump),
                              CFakeReader(s.rc)};
    const UINT64 sizes[4] = {s.main.size(), s.call.size(), s.jump.size(), s.rc.size()};
    ISequentialReader* inputs[4];
    const UINT64* sizePointers[4];
    for (int i = 0; i < 4; ++i) {
        readers[i].SetMaxPerCall(maxRead);
        inputs[i] = &readers[i];
        sizePointers[i] = giveSizes ? &sizes[i] : nullptr;
    }
    CFakeWriter writer;
    ISequentialWriter* outputs[1] = {&writer};
    const UINT64* outSizes[1] = {outSize};
    CRun run;
    run.result = coder->Code(inputs, sizePointers, 4, outputs, outSizes, 1, progress);
    run.output = writer.Bytes();
    CComPtr<IProcessedInputSizeAt> processed;
    EXPECT_EQ(object.QueryInterface(processed), S_OK);
    for (UINT32 i = 0; i < 4; ++i)
        processed->GetProcessedInputSizeAt(i, &run.consumed[i]);
    for (CFakeReader& r : readers)
        EXPECT_TRUE(r.Balanced());
    EXPECT_TRUE(writer.Balanced());
    return run;
}

const char* const kArchives[] = {
    "test_read_format_7zip_bcj2_copy_1.7z",
    "test_read_format_7zip_bcj2_copy_lzma.7z",
    "test_read_format_7zip_bcj2_lzma1_1.7z",
    "test_read_format_7zip_bcj2_lzma2_1.7z",
};

// The BCJ2 archives of libarchive's suite decode under strict finish with their sizes given,
// whatever the read sizes and buffer sizes (which exercise the carried bytes).
TEST(Bcj2StreamDecoderTest, LibarchiveArchivesUnderStrictFinish)
{
    for (const char* name : kArchives) {
        CBcj2Streams s;
        ASSERT_TRUE(codectest::LoadBcj2Fixture(name, &s)) << name;
        const UINT64 size = codectest::kBcj2FixtureSize;
        const std::pair<UINT32, UINT32> variants[] = {{0, 0}, {1, 0}, {3, 5}, {1000, 7}, {0, 4}};
        for (const auto& v : variants) {
            const CRun run = RunCode(s, /*strict=*/true, /*giveSizes=*/true, &size, v.first,
                                     v.second);
            EXPECT_EQ(run.result, S_OK) << name << " read " << v.first << " buffer " << v.second;
            EXPECT_EQ(run.output.size(), codectest::kBcj2FixtureSize) << name;
            EXPECT_EQ(codectest::Crc32(run.output), codectest::kBcj2FixtureCrc) << name;
            EXPECT_EQ(run.consumed[1], s.call.size()) << name;
            EXPECT_EQ(run.consumed[3], s.rc.size()) << name;
        }
    }
}

// The MAIN stream of the LZMA2 archive, unpacked by our LZMA2 decoder, then fed to BCJ2.
TEST(Bcj2StreamDecoderTest, Lzma2MainStreamFromOurDecoder)
{
    CBcj2Streams s;
    ASSERT_TRUE(codectest::LoadBcj2Fixture("test_read_format_7zip_bcj2_lzma2_1.7z", &s));
    CComPtr<IUnknown> object(CreateLzma2Decoder());
    CComPtr<IStreamCoder> lzma2;
    CComPtr<IDecoderProperties> props;
    ASSERT_EQ(object.QueryInterface(lzma2), S_OK);
    ASSERT_EQ(object.QueryInterface(props), S_OK);
    const BYTE prop = 0x08;
    ASSERT_EQ(props->SetDecoderProperties(&prop, 1), S_OK);
    CFakeReader reader(s.packedMain);
    CFakeWriter writer;
    const UINT64 packed = s.packedMain.size();
    const UINT64 size = s.main.size();
    ASSERT_EQ(lzma2->Code(&reader, &writer, &packed, &size, nullptr), S_OK);
    s.main = writer.Bytes();
    const CRun run = RunCode(s, true, true);
    EXPECT_EQ(run.result, S_OK);
    EXPECT_EQ(codectest::Crc32(run.output), codectest::kBcj2FixtureCrc);
}

// One extra byte on the CALL stream fails strict finish (not consumed to its size) and is
// harmless without it.
TEST(Bcj2StreamDecoderTest, ExtraCallByte)
{
    CBcj2Streams s;
    ASSERT_TRUE(codectest::LoadBcj2Fixture("test_read_format_7zip_bcj2_copy_1.7z", &s));
    s.call.push_back(0x00);
    EXPECT_EQ(RunCode(s, true, true).result, S_FALSE);
    const CRun loose = RunCode(s, false, true);
    EXPECT_EQ(loose.result, S_OK);
    EXPECT_EQ(codectest::Crc32(loose.output), codectest::kBcj2FixtureCrc);
}

// A CALL stream of 3 bytes fails as soon as a target is needed; one of 6 bytes of which one unit
// is used leaves 2 carried bytes and fails strict finish with its size given as 6.
TEST(Bcj2StreamDecoderTest, PartialCallUnits)
{
    const CBytes code = {0x90, 0xE8, 0x10, 0x00, 0x00, 0x00, 0x90, 0x90, 0x90};
    CBcj2Streams s = codectest::EncodeBcj2(code);
    ASSERT_EQ(s.call.size(), 4u);
    CRun run = RunCode(s, true, true);
    ASSERT_EQ(run.result, S_OK);
    ASSERT_EQ(run.output, code);

    CBcj2Streams cut = s;
    cut.call.resize(3);
    run = RunCode(cut, false, false);
    EXPECT_EQ(run.result, S_FALSE);
    EXPECT_EQ(run.output, CBytes({0x90, 0xE8}));

    CBcj2Streams longer = s;
    longer.call.push_back(1);
    longer.call.push_back(2);
    run = RunCode(longer, true, true);
    EXPECT_EQ(run.result, S_FALSE);
    EXPECT_EQ(run.consumed[1], 4u);
    EXPECT_EQ(RunCode(longer, false, true).result, S_OK);
}

// An output size smaller than the data stops Code after exactly that many bytes; strict finish
// then finds the data unfinished.
TEST(Bcj2StreamDecoderTest, OutputSizeStopsEarly)
{
    CBcj2Streams s;
    ASSERT_TRUE(codectest::LoadBcj2Fixture("test_read_format_7zip_bcj2_copy_1.7z", &s));
    const UINT64 size = 10001;
    const CRun run = RunCode(s, false, false, &size);
    EXPECT_EQ(run.result, S_OK);
    ASSERT_EQ(run.output.size(), 10001u);
    const CRun whole = RunCode(s, false, false);
    EXPECT_TRUE(run.output == codectest::Slice(whole.output, 0, 10001));
    EXPECT_EQ(RunCode(s, true, false, &size).result, S_FALSE);
}

// Real code through our test encoder: long output gives progress every 4 MiB; a cancel stops.
TEST(Bcj2StreamDecoderTest, ProgressAndCancelOnLongOutput)
{
    CBytes code = codectest::WineSystemFile("shell32.dll");
    ASSERT_GT(code.size(), 9u << 20);
    code.resize(9 << 20);
    const CBcj2Streams s = codectest::EncodeBcj2(code);
    CFakeProgressSink progress(true);
    CRun run = RunCode(s, true, true, nullptr, 0, 0, &progress);
    EXPECT_EQ(run.result, S_OK);
    EXPECT_TRUE(run.output == code);
    ASSERT_EQ(progress.Ratios().size(), 2u);
    EXPECT_GE(progress.Ratios()[0].out, 4u << 20);
    EXPECT_GT(progress.Ratios()[0].in, progress.Ratios()[0].out);  // RC bytes count as input
    CFakeProgressSink cancel(true);
    cancel.SetRatioResult(E_ABORT);
    run = RunCode(s, true, true, nullptr, 0, 0, &cancel);
    EXPECT_EQ(run.result, E_ABORT);
}

// Wrong stream counts are refused.
TEST(Bcj2StreamDecoderTest, WrongCountsAreInvalid)
{
    CComPtr<IUnknown> object(CreateBcj2Decoder());
    CComPtr<IMultiStreamCoder> coder;
    ASSERT_EQ(object.QueryInterface(coder), S_OK);
    CFakeReader reader(CBytes{});
    CFakeWriter writer;
    ISequentialReader* inputs[4] = {&reader, &reader, &reader, &reader};
    ISequentialWriter* outputs[1] = {&writer};
    EXPECT_EQ(coder->Code(inputs, nullptr, 3, outputs, nullptr, 1, nullptr), E_INVALIDARG);
    EXPECT_EQ(coder->Code(inputs, nullptr, 4, outputs, nullptr, 2, nullptr), E_INVALIDARG);
}

// Pulled through Read after SetOutputSize(25), 10-byte reads deliver 10, 10, 5, then 0 bytes;
// pulled to the end under strict finish the archive's data ends cleanly.
TEST(Bcj2StreamDecoderTest, PulledReads)
{
    CBcj2Streams s;
    ASSERT_TRUE(codectest::LoadBcj2Fixture("test_read_format_7zip_bcj2_copy_1.7z", &s));
    for (UINT64 size : {UINT64(25), UINT64(codectest::kBcj2FixtureSize)}) {
        CComPtr<IUnknown> object(CreateBcj2Decoder());
        CComPtr<IInputAttachAt> attach;
        CComPtr<IOutputSizeSetting> outSize;
        CComPtr<ISequentialReader> pulled;
        CComPtr<IStrictFinish> finish;
        ASSERT_EQ(object.QueryInterface(attach), S_OK);
        ASSERT_EQ(object.QueryInterface(outSize), S_OK);
        ASSERT_EQ(object.QueryInterface(pulled), S_OK);
        ASSERT_EQ(object.QueryInterface(finish), S_OK);
        // Strict finish checks the end once the output size is reached: only at the real end.
        finish->SetStrictFinish(size == 25 ? 0 : 1);
        CFakeReader readers[4] = {CFakeReader(s.main), CFakeReader(s.call), CFakeReader(s.jump),
                                  CFakeReader(s.rc)};
        for (UINT32 i = 0; i < 4; ++i)
            ASSERT_EQ(attach->AttachInputAt(i, &readers[i]), S_OK);
        ASSERT_EQ(outSize->SetOutputSize(&size), S_OK);
        CBytes out;
        std::vector<UINT32> counts;
        BYTE buffer[10];
        UINT32 got = 0;
        do {
            ASSERT_EQ(pulled->Read(buffer, 10, &got), S_OK);
            counts.push_back(got);
            out.insert(out.end(), buffer, buffer + got);
        } while (got != 0);
        if (size == 25)
            EXPECT_EQ(counts, std::vector<UINT32>({10, 10, 5, 0}));
        else
            EXPECT_EQ(codectest::Crc32(out), codectest::kBcj2FixtureCrc);
        for (UINT32 i = 0; i < 4; ++i)
            attach->DetachInputAt(i);
        for (CFakeReader& r : readers)
            EXPECT_TRUE(r.Balanced());
    }
}

// A failing input: what could be decoded is written, then the failure comes back.
TEST(Bcj2StreamDecoderTest, ReadFailureAfterDecodableOutput)
{
    CBcj2Streams s;
    ASSERT_TRUE(codectest::LoadBcj2Fixture("test_read_format_7zip_bcj2_copy_1.7z", &s));
    CComPtr<IUnknown> object(CreateBcj2Decoder());
    CComPtr<IMultiStreamCoder> coder;
    ASSERT_EQ(object.QueryInterface(coder), S_OK);
    CFakeReader readers[4] = {CFakeReader(s.main), CFakeReader(s.call), CFakeReader(s.jump),
                              CFakeReader(s.rc)};
    readers[0].FailAt(5000, E_ACCESSDENIED);
    ISequentialReader* inputs[4] = {&readers[0], &readers[1], &readers[2], &readers[3]};
    CFakeWriter writer;
    ISequentialWriter* outputs[1] = {&writer};
    EXPECT_EQ(coder->Code(inputs, nullptr, 4, outputs, nullptr, 1, nullptr), E_ACCESSDENIED);
    EXPECT_GE(writer.Total(), 5000u);
}

}  // namespace
