/*
 * Tests CLimitedReader, which wraps a fake stream and hands out at most a fixed number of its
 * bytes. Each test reads through the wrapper and checks the byte counts it reports, the sizes the
 * fake stream was asked for, and the ended-early flag and failure results.
 */
#include "decoding/LimitedReader.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/ComPtr.h"
#include "support/FakeStreams.h"

namespace {

// Byte i holds i + 1, so a slice shows which stream offsets were delivered; for example, offset 20
// holds 21.
std::vector<uint8_t> Bytes(size_t count)
{
    std::vector<uint8_t> data(count);
    for (size_t i = 0; i < count; ++i)
        data[i] = static_cast<uint8_t>(i + 1);
    return data;
}

// Requests are cut to the limit, and once it is reached no further read reaches the stream.
TEST(LimitedReaderTest, StopsAtLimitWithoutReading)
{
    CFakeReader stream(Bytes(100));
    {
        CComPtr<CLimitedReader> reader(new CLimitedReader(&stream, 30));
        uint8_t buffer[64];
        UINT32 processed = 0;
        EXPECT_EQ(reader->Read(buffer, 20, &processed), S_OK);
        EXPECT_EQ(processed, 20u);
        // Only 10 of the 30-byte limit remain, so a 64-byte request yields offsets 20 to 29.
        EXPECT_EQ(reader->Read(buffer, 64, &processed), S_OK);
        EXPECT_EQ(processed, 10u);
        const std::vector<uint8_t> all = Bytes(30);
        EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 10),
                  std::vector<uint8_t>(all.begin() + 20, all.end()));
        EXPECT_EQ(reader->Read(buffer, 64, &processed), S_OK);
        EXPECT_EQ(processed, 0u);
        // The third read never reached the stream; only the 20 and the cut-down 10 were asked of
        // it.
        EXPECT_EQ(stream.CallSizes(), (std::vector<UINT32>{20, 10}));
        EXPECT_EQ(reader->Delivered(), 30u);
        EXPECT_FALSE(reader->EndedEarly());
    }
    // Checked after the inner scope has released the reader.
    EXPECT_TRUE(stream.Balanced());
}

// A stream that ends before the limit sets the ended-early flag.
TEST(LimitedReaderTest, StreamEndingEarly)
{
    CFakeReader stream(Bytes(5));
    CComPtr<CLimitedReader> reader(new CLimitedReader(&stream, 30));
    uint8_t buffer[64];
    UINT32 processed = 0;
    EXPECT_EQ(reader->Read(buffer, 64, &processed), S_OK);
    EXPECT_EQ(processed, 5u);
    EXPECT_FALSE(reader->EndedEarly());
    // The first short read of 5 does not set the flag; only a read that gets 0 bytes before the
    // limit does.
    EXPECT_EQ(reader->Read(buffer, 64, &processed), S_OK);
    EXPECT_EQ(processed, 0u);
    EXPECT_TRUE(reader->EndedEarly());
}

// The stream's failure comes back with the bytes that came with it counted.
TEST(LimitedReaderTest, PassesFailureOn)
{
    CFakeReader stream(Bytes(50));
    stream.FailAt(8, E_ACCESSDENIED);
    CComPtr<CLimitedReader> reader(new CLimitedReader(&stream, 30));
    uint8_t buffer[64];
    UINT32 processed = 0;
    EXPECT_EQ(reader->Read(buffer, 64, &processed), S_OK);
    EXPECT_EQ(processed, 8u);
    // After 8 bytes the fake fails; the failure comes back with nothing more, and the delivered
    // count stays at 8.
    EXPECT_EQ(reader->Read(buffer, 64, &processed), E_ACCESSDENIED);
    EXPECT_EQ(processed, 0u);
    EXPECT_EQ(reader->Delivered(), 8u);
}

}  // namespace
