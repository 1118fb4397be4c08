#include "decoding/CodecTable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct CEntryCase {
    const char* name;
    UINT64 methodId;
    UINT32 streamCount;
    bool isFilter;
    bool hasEncoder;
};

const CEntryCase kRegistrationOrder[] = {
    {"BCJ2", 0x0303011B, 4, false, false}, {"BCJ", 0x03030103, 1, true, false},
    {"PPC", 0x03030205, 1, true, true},    {"IA64", 0x03030401, 1, true, true},
    {"ARM", 0x03030501, 1, true, true},    {"ARMT", 0x03030701, 1, true, true},
    {"SPARC", 0x03030805, 1, true, true},  {"Copy", 0x00, 1, false, true},
    {"Delta", 0x03, 1, true, false},       {"LZMA2", 0x21, 1, false, false},
    {"LZMA", 0x030101, 1, false, false},
};

// The eleven codecs are registered before main, in their fixed order, with their method IDs,
// stream counts, filter flags and creating functions.
TEST(CodecTableTest, ElevenCodecsInOrder)
{
    ASSERT_EQ(CodecCount(), 11u);
    for (UINT32 i = 0; i < 11; ++i) {
        const CCodecEntry& entry = CodecAt(i);
        const CEntryCase& expected = kRegistrationOrder[i];
        EXPECT_EQ(std::string(entry.name), expected.name);
        EXPECT_EQ(entry.methodId, expected.methodId) << expected.name;
        EXPECT_EQ(entry.streamCount, expected.streamCount) << expected.name;
        EXPECT_EQ(entry.isFilter != FALSE, expected.isFilter) << expected.name;
        EXPECT_NE(entry.createDecoder, nullptr) << expected.name;
        EXPECT_EQ(entry.createEncoder != nullptr, expected.hasEncoder) << expected.name;
    }
    // The copy coder uses one function for both directions.
    EXPECT_EQ(CodecAt(7).createEncoder, CodecAt(7).createDecoder);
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
