#include "decoding/CodecTable.h"

#include <gtest/gtest.h>

#include "support/CodecTableExpectations.h"

namespace {

// The eleven codecs are registered before main, in their fixed order, with their method IDs,
// stream counts, filter flags and creating functions.
TEST(CodecTableTest, ElevenCodecsInOrder)
{
    ExpectElevenCodecsInOrder();
}

struct CFindCase {
    UINT64 methodId;
    bool decoding;
    int expected;
};

class CodecTableFindTest : public ::testing::TestWithParam<CFindCase> {};

// FindCodec gives the first entry with the method ID and a creating function for the direction.
TEST_P(CodecTableFindTest, Finds)
{
    EXPECT_EQ(FindCodec(GetParam().methodId, GetParam().decoding), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, CodecTableFindTest,
                         ::testing::Values(CFindCase{0x030101, true, 10},
                                           CFindCase{0x21, true, 9},
                                           CFindCase{0x00, true, 7},
                                           CFindCase{0x0303011B, true, 0},
                                           CFindCase{0x06F10701, true, -1},
                                           CFindCase{0x030102, true, -1},
                                           // Only some codecs can encode.
                                           CFindCase{0x030101, false, -1},
                                           CFindCase{0x03030205, false, 2},
                                           CFindCase{0x00, false, 7}));

}  // namespace
