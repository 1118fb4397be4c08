#include "decoding/CodecTable.h"

#include <gtest/gtest.h>

#include "decoding/MethodIds.h"
#include "support/CodecTableExpectations.h"

using namespace NArchive::N7z;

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

INSTANTIATE_TEST_SUITE_P(
    Cases, CodecTableFindTest,
    ::testing::Values(CFindCase{kMethodLzma, true, 10}, CFindCase{kMethodLzma2, true, 9},
                      CFindCase{kMethodCopy, true, 7}, CFindCase{kMethodBcj2, true, 0},
                      CFindCase{kMethodAes256, true, -1},
                      CFindCase{/*no such method=*/0x030102, true, -1},
                      // Only some codecs can encode.
                      CFindCase{kMethodLzma, false, -1}, CFindCase{kMethodPpc, false, 2},
                      CFindCase{kMethodCopy, false, 7}));

}  // namespace
