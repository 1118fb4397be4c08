#include "archive/HeaderCursor.h"

#include <gtest/gtest.h>

#include <vector>

#include "archive/HeaderExceptions.h"

namespace {

using NArchive::N7z::CInArchiveException;
using NArchive::N7z::CUnsupportedFeatureException;

struct CNumberRow {
    std::vector<BYTE> bytes;
    UINT64 value;
};

class HeaderCursorNumberTest : public ::testing::TestWithParam<CNumberRow> {};

// A 7z number takes exactly its bytes and gives the stored value.
TEST_P(HeaderCursorNumberTest, DecodesNumber)
{
    const CNumberRow& row = GetParam();
    CHeaderCursor cursor(row.bytes.data(), row.bytes.size());
    EXPECT_EQ(row.value, cursor.TakeNumber());
    EXPECT_TRUE(cursor.AtEnd());
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, HeaderCursorNumberTest,
    ::testing::Values(CNumberRow{{0x00}, 0}, CNumberRow{{0x7F}, 0x7F},
                      CNumberRow{{0x80, 0x80}, 128}, CNumberRow{{0xBF, 0xFF}, 0x3FFF},
                      CNumberRow{{0xC0, 0x00, 0x40}, 0x4000},
                      CNumberRow{{0xC1, 0x34, 0x12}, 0x011234},
                      CNumberRow{{0xE0, 0x01, 0x02, 0x03}, 0x030201},
                      CNumberRow{{0xFE, 1, 2, 3, 4, 5, 6, 7}, 0x07060504030201},
                      CNumberRow{{0xFF, 1, 2, 3, 4, 5, 6, 7, 8}, 0x0807060504030201},
                      CNumberRow{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                                 UINT64_MAX}));

// A number cut off by the end of its range is malformed.
TEST(HeaderCursorTest, TruncatedNumberThrows)
{
    const BYTE bytes[] = {0xFF, 1, 2, 3};
    CHeaderCursor cursor(bytes, sizeof(bytes));
    EXPECT_THROW(cursor.TakeNumber(), CInArchiveException);
    CHeaderCursor empty(bytes, 0);
    EXPECT_THROW(empty.TakeNumber(), CInArchiveException);
}

// Counts above 0x7FFFFFFF are an unsupported feature, 0x7FFFFFFF itself is accepted.
TEST(HeaderCursorTest, CountLimit)
{
    const BYTE largest[] = {0xF0, 0xFF, 0xFF, 0xFF, 0x7F};
    CHeaderCursor ok(largest, sizeof(largest));
    EXPECT_EQ(0x7FFFFFFFu, ok.TakeCount());
    const BYTE tooLarge[] = {0xF0, 0x00, 0x00, 0x00, 0x80};
    CHeaderCursor bad(tooLarge, sizeof(tooLarge));
    EXPECT_THROW(bad.TakeCount(), CUnsupportedFeatureException);
}

// Fixed-size reads are little-endian and refuse to run past the end.
TEST(HeaderCursorTest, FixedSizeReads)
{
    const BYTE bytes[] = {0x78, 0x56, 0x34, 0x12, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    CHeaderCursor cursor(bytes, sizeof(bytes));
    EXPECT_EQ(0x12345678u, cursor.TakeU32());
    EXPECT_EQ(0x0807060504030201u, cursor.TakeU64());
    EXPECT_THROW(cursor.TakeU32(), CInArchiveException);
    EXPECT_EQ(9, cursor.TakeByte());
    EXPECT_THROW(cursor.TakeByte(), CInArchiveException);
}

// SkipSized skips the number of bytes its size says, and no further than the end.
TEST(HeaderCursorTest, SkipSized)
{
    const BYTE bytes[] = {0x02, 0xAA, 0xBB, 0x05};
    CHeaderCursor cursor(bytes, sizeof(bytes));
    cursor.SkipSized();
    EXPECT_EQ(3u, cursor.position);
    EXPECT_THROW(cursor.SkipSized(), CInArchiveException);
}

}  // namespace
