#include "decoding/CopyStreamCoder.h"

#include <gtest/gtest.h>

#include "base/ComPtr.h"
#include "support/CodecTestData.h"
#include "support/CreatedAs.h"
#include "support/FakeProgress.h"
#include "support/FakeStreams.h"

namespace {

using codectest::CBytes;

UINT64 Processed(IStreamCoder* coder)
{
    CComPtr<IStreamCoder> held(coder);
    CComPtr<IProcessedInputSize> processed;
    EXPECT_EQ(held.QueryInterface(processed), S_OK);
    UINT64 value = 0;
    EXPECT_EQ(processed->GetProcessedInputSize(&value), S_OK);
    return value;
}

// Copies everything in reads of at most 128 KiB, reporting progress, with balanced references.
TEST(CopyStreamCoderTest, CopiesWholeInput)
{
    const CBytes data = codectest::RandomBytes(300001, 71);
    CComPtr<IStreamCoder> coder = codectest::CreatedAs<IStreamCoder>(CreateCopyCoder());
    CFakeReader reader(data);
    CFakeWriter writer;
    writer.SetMaxPerCall(50000);
    CFakeProgressSink progress(true);
    EXPECT_EQ(coder->Code(&reader, &writer, nullptr, nullptr, &progress), S_OK);
    EXPECT_TRUE(writer.Bytes() == data);
    for (UINT32 size : reader.CallSizes())
        EXPECT_LE(size, 0x20000u);
    EXPECT_EQ(progress.Ratios().back().in, data.size());
    EXPECT_EQ(Processed(coder), data.size());
    EXPECT_TRUE(reader.Balanced() && writer.Balanced() && progress.Balanced());
}

// With an output size of 131073 the coder reads 131072 bytes, then 1, then stops.
TEST(CopyStreamCoderTest, OutputSizeLimitsReads)
{
    const CBytes data = codectest::RandomBytes(200000, 72);
    CComPtr<IStreamCoder> coder = codectest::CreatedAs<IStreamCoder>(CreateCopyCoder());
    CFakeReader reader(data);
    CFakeWriter writer;
    const UINT64 size = 131073;
    EXPECT_EQ(coder->Code(&reader, &writer, nullptr, &size, nullptr), S_OK);
    EXPECT_EQ(reader.CallSizes(), std::vector<UINT32>({0x20000, 1}));
    EXPECT_TRUE(writer.Bytes() == codectest::Slice(data, 0, 131073));
    // What is left of the input shows in the processed count.
    EXPECT_EQ(Processed(coder), 131073u);
}

// A failing input is reported after the bytes that came before it were written.
TEST(CopyStreamCoderTest, InputFailureAfterBytes)
{
    const CBytes data = codectest::RandomBytes(1000, 73);
    CComPtr<IStreamCoder> coder = codectest::CreatedAs<IStreamCoder>(CreateCopyCoder());
    CFakeReader reader(data);
    reader.FailAt(600, E_ACCESSDENIED);
    CFakeWriter writer;
    EXPECT_EQ(coder->Code(&reader, &writer, nullptr, nullptr, nullptr), E_ACCESSDENIED);
    EXPECT_TRUE(writer.Bytes() == codectest::Slice(data, 0, 600));
}

// Write results: a writer taking nothing fails; RESULT_WRITE_STOPPED and failures come back as
// they are; without a writer the bytes are counted and dropped.
TEST(CopyStreamCoderTest, WriteResults)
{
    const CBytes data = codectest::RandomBytes(1000, 74);
    const std::pair<HRESULT, HRESULT> answers[] = {{S_OK, E_FAIL},
                                                   {RESULT_WRITE_STOPPED, RESULT_WRITE_STOPPED},
                                                   {E_OUTOFMEMORY, E_OUTOFMEMORY}};
    for (const auto& answer : answers) {
        CComPtr<IStreamCoder> coder = codectest::CreatedAs<IStreamCoder>(CreateCopyCoder());
        CFakeReader reader(data);
        CFakeWriter writer;
        writer.AnswerFrom(0, answer.first);
        EXPECT_EQ(coder->Code(&reader, &writer, nullptr, nullptr, nullptr), answer.second);
    }
    CComPtr<IStreamCoder> coder = codectest::CreatedAs<IStreamCoder>(CreateCopyCoder());
    CFakeReader reader(data);
    EXPECT_EQ(coder->Code(&reader, nullptr, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(Processed(coder), data.size());
}

// Pulled through Read, the coder reads its attached input once per call and counts it.
TEST(CopyStreamCoderTest, PulledRead)
{
    const CBytes data = codectest::RandomBytes(100, 75);
    CComPtr<IUnknown> object(CreateCopyCoder());
    CComPtr<IInputAttach> attach;
    CComPtr<ISequentialReader> pulled;
    ASSERT_EQ(object.QueryInterface(attach), S_OK);
    ASSERT_EQ(object.QueryInterface(pulled), S_OK);
    BYTE buffer[64];
    UINT32 got = 7;
    EXPECT_EQ(pulled->Read(buffer, 64, &got), E_FAIL);  // nothing attached
    EXPECT_EQ(got, 0u);
    CFakeReader reader(data);
    ASSERT_EQ(attach->AttachInput(&reader), S_OK);
    EXPECT_EQ(pulled->Read(buffer, 64, &got), S_OK);
    EXPECT_EQ(got, 64u);
    EXPECT_EQ(pulled->Read(buffer, 64, &got), S_OK);
    EXPECT_EQ(got, 36u);
    CComPtr<IProcessedInputSize> processed;
    ASSERT_EQ(object.QueryInterface(processed), S_OK);
    UINT64 value = 0;
    processed->GetProcessedInputSize(&value);
    EXPECT_EQ(value, 100u);
    attach->DetachInput();
    EXPECT_TRUE(reader.Balanced());
}

}  // namespace
