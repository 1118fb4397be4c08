/*
 * Checks the byte-delta decoder against liblzma's Delta encoder. Delta_Init clears the
 * DELTA_STATE_SIZE-byte history, and each Delta_Decode call continues from that history, so
 * consecutive pieces decode like one buffer.
 */
#include "decoding/codecs/Delta.h"

#include <gtest/gtest.h>

#include "support/CodecTestData.h"

namespace {

using codectest::CBytes;

// Delta_Decode undoes liblzma's Delta encoder for every distance and any split into calls.
TEST(DeltaTest, UndoesLiblzmaDeltaForEveryDistanceAndSplit)
{
    const CBytes data = codectest::RandomBytes(100003, 21);
    for (unsigned distance : {1u, 2u, 4u, 7u, 255u, 256u}) {
        lzma_options_delta options{};
        options.type = LZMA_DELTA_TYPE_BYTE;
        options.dist = distance;
        const CBytes encoded = codectest::LiblzmaFiltered(LZMA_FILTER_DELTA, &options, data);
        ASSERT_EQ(encoded.size(), data.size());
        // Pieces shorter than the distance, such as 3 bytes at distance 7, make each call reach
        // back into history kept from earlier calls.
        for (size_t piece : {1u, 3u, 255u, 256u, 257u, 1u << 20}) {
            CBytes decoded = encoded;
            uint8_t state[DELTA_STATE_SIZE];
            Delta_Init(state);
            for (size_t offset = 0; offset < decoded.size(); offset += piece)
                Delta_Decode(state, distance, decoded.data() + offset,
                             std::min(piece, decoded.size() - offset));
            EXPECT_TRUE(decoded == data) << "distance " << distance << " piece " << piece;
        }
    }
}

// Delta_Init forgets the history of an earlier stream.
TEST(DeltaTest, InitClearsHistory)
{
    uint8_t state[DELTA_STATE_SIZE];
    Delta_Init(state);
    CBytes first = {5, 6, 7};
    Delta_Decode(state, 1, first.data(), first.size());
    Delta_Init(state);
    CBytes second = {1, 1};
    Delta_Decode(state, 1, second.data(), second.size());
    // At distance 1 each byte adds the one before it. After the reset, the first 1 adds to an
    // empty history, giving {1, 2}.
    EXPECT_EQ(second, CBytes({1, 2}));
}

}  // namespace
