#include "decoding/codecs/Bcj2Dec.h"

#include <gtest/gtest.h>

#include "support/Bcj2Fixtures.h"

namespace {

using codectest::CBcj2Streams;
using codectest::CBytes;

const char* const kArchives[] = {
    "test_read_format_7zip_bcj2_copy_1.7z",
    "test_read_format_7zip_bcj2_copy_lzma.7z",
    "test_read_format_7zip_bcj2_lzma1_1.7z",
    "test_read_format_7zip_bcj2_lzma2_1.7z",
};

const CBytes& StreamAt(const CBcj2Streams& s, unsigned index)
{
    const CBytes* streams[4] = {&s.main, &s.call, &s.jump, &s.rc};
    return *streams[index];
}

// Drives the decoder, offering at most `inputStep` bytes of a stream (whole units for CALL and
// JUMP) and `outputStep` bytes of output space at a time, until every input is used up.
struct CDriveResult {
    ESzResult result;
    CBytes output;
    bool cleanEnd;
    size_t leftOver[4];
};

CDriveResult Drive(const CBcj2Streams& s, size_t inputStep, size_t outputStep)
{
    CDriveResult r{SZ_OK, CBytes(codectest::kBcj2FixtureSize + 64), false, {}};
    size_t given[4] = {};
    CBcj2Dec dec;
    for (unsigned i = 0; i < 4; ++i) {
        dec.bufs[i] = StreamAt(s, i).data();
        dec.lims[i] = dec.bufs[i];
    }
    uint8_t* const outStart = r.output.data();
    dec.dest = outStart;
    dec.destLim = outStart;
    size_t outGiven = 0;
    Bcj2Dec_Init(&dec);
    for (;;) {
        r.result = Bcj2Dec_Decode(&dec);
        if (r.result != SZ_OK)
            break;
        if (dec.state < BCJ2_NUM_STREAMS) {
            const unsigned i = dec.state;
            const CBytes& stream = StreamAt(s, i);
            EXPECT_EQ(dec.bufs[i], dec.lims[i]);
            size_t step = std::min(inputStep, stream.size() - given[i]);
            if (i == BCJ2_STREAM_CALL || i == BCJ2_STREAM_JUMP) {
                const size_t unit = std::min<size_t>(4, stream.size() - given[i]);
                step = std::max<size_t>(step / 4 * 4, unit);
            }
            if (step == 0)
                break;
            given[i] += step;
            dec.lims[i] = stream.data() + given[i];
        } else {
            if (outGiven == r.output.size())
                break;
            const size_t step = std::min(outputStep, r.output.size() - outGiven);
            outGiven += step;
            dec.destLim = outStart + outGiven;
        }
    }
    r.output.resize(static_cast<size_t>(dec.dest - outStart));
    r.cleanEnd = dec.code == 0 && Bcj2Dec_IsMaybeFinished(dec.state);
    for (unsigned i = 0; i < 4; ++i)
        r.leftOver[i] = StreamAt(s, i).size() - given[i] +
                        static_cast<size_t>(dec.lims[i] - dec.bufs[i]);
    return r;
}

// The BCJ2 archives written by another tool decode to the archived file, end cleanly and use
// every byte of all four streams, whatever the steps in which input and output are offered.
TEST(Bcj2DecTest, DecodesLibarchiveArchivesExactly)
{
    for (const char* name : kArchives) {
        CBcj2Streams streams;
        ASSERT_TRUE(codectest::LoadBcj2Fixture(name, &streams)) << name;
        const std::pair<size_t, size_t> steps[] = {{1 << 20, 1 << 20}, {1, 1}, {5, 3}, {4096, 7}};
        for (const auto& step : steps) {
            const CDriveResult r = Drive(streams, step.first, step.second);
            EXPECT_EQ(r.result, SZ_OK) << name;
            EXPECT_EQ(r.output.size(), codectest::kBcj2FixtureSize) << name << " " << step.first;
            EXPECT_EQ(codectest::Crc32(r.output), codectest::kBcj2FixtureCrc) << name;
            EXPECT_TRUE(r.cleanEnd) << name;
            for (size_t left : r.leftOver)
                EXPECT_EQ(left, 0u) << name;
        }
    }
}

// A range coder stream whose first byte is not 0 is corrupt.
TEST(Bcj2DecTest, NonZeroFirstRcByteIsDataError)
{
    const uint8_t rc[5] = {1, 0, 0, 0, 0};
    CBcj2Dec dec{};
    Bcj2Dec_Init(&dec);
    dec.bufs[BCJ2_STREAM_RC] = rc;
    dec.lims[BCJ2_STREAM_RC] = rc + 5;
    EXPECT_EQ(Bcj2Dec_Decode(&dec), SZ_ERROR_DATA);
}

// Without RC bytes the decoder asks for RC first; with an empty MAIN it then asks for MAIN.
TEST(Bcj2DecTest, AsksForTheStreamItNeeds)
{
    const uint8_t rc[5] = {0, 0, 0, 0, 0};
    uint8_t out[4];
    CBcj2Dec dec{};
    Bcj2Dec_Init(&dec);
    for (unsigned i = 0; i < 4; ++i)
        dec.bufs[i] = dec.lims[i] = rc;
    dec.dest = out;
    dec.destLim = out + sizeof(out);
    ASSERT_EQ(Bcj2Dec_Decode(&dec), SZ_OK);
    EXPECT_EQ(dec.state, BCJ2_STREAM_RC);
    dec.lims[BCJ2_STREAM_RC] = rc + 5;
    ASSERT_EQ(Bcj2Dec_Decode(&dec), SZ_OK);
    EXPECT_EQ(dec.state, BCJ2_STREAM_MAIN);
    EXPECT_TRUE(Bcj2Dec_IsMaybeFinished(dec.state));
    EXPECT_EQ(dec.code, 0u);
}

}  // namespace
