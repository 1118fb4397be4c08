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
    ::testing::Values(
        CNumberRow{{0x00}, 0}, CNumberRow{{0x7F}, 0x7F}, CNumberRow{{0x80, 0x80}, 128},
        CNumberRow{{0xBF, 0xFF}, 0x3FFF}, CNumberRow{{0xC0, 0x00, 0x40}, 0x4000},
        CNumberRow{{0xC1, 0x34, 0x12}, 0x011234}, CNumberRow{{0xE0, 0x01, 0x02, 0x03}, 0x030201},
        CNumberRow{{0xFE, 1, 2, 3, 4, 5, 6, 7}, 0x07060504030201},
        CNumberRow{{0xFF, 1, 2, 3, 4, 5, 6, 7, 8}, 0x0807060504030201},
        CNumberRow{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, UINT64_MAX}));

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

// Bit vectors start at the high bit; the all-defined byte skips them; too few bytes refuse.
TEST(HeaderCursorTest, BitAndDefinedVectors)
{
    const BYTE bytes[] = {0xA0, 0x01, 0x01, 0x00, 0x40, 0x00};
    CHeaderCursor cursor(bytes, sizeof(bytes));
    EXPECT_EQ((std::vector<bool>{true, false, true}), cursor.TakeBitVector(3));
    const CDefinedVector all = cursor.TakeDefinedVector(1000);
    EXPECT_TRUE(all.all);
    EXPECT_EQ(1000u, all.definedCount);
    const CDefinedVector nearly = cursor.TakeDefinedVector(2);  // the next 0x01 is the all byte
    EXPECT_TRUE(nearly.all);
    const CDefinedVector some = cursor.TakeDefinedVector(3);
    EXPECT_FALSE(some.all);
    EXPECT_EQ(1u, some.definedCount);
    EXPECT_FALSE(some.IsSet(0));
    EXPECT_TRUE(some.IsSet(1));
    EXPECT_THROW(cursor.TakeBitVector(9), CInArchiveException);
}

// Popping a slice moves the cursor below past it, popping a whole buffer does not; Pop tells
// whether the cursor was read to its end, and the stack refuses a fifth cursor.
TEST(HeaderCursorStackTest, SlicesAdvanceTheCursorBelow)
{
    const BYTE bytes[] = {1, 2, 3, 4, 5, 6};
    const BYTE other[] = {9, 9};
    CHeaderCursorStack stack;
    stack.Push(CHeaderCursor(bytes, sizeof(bytes)), /*slice=*/false);
    stack.Top().Skip(1);
    stack.Push(CHeaderCursor(bytes + 1, 3), /*slice=*/true);
    stack.Push(CHeaderCursor(other, sizeof(other)), /*slice=*/false);
    stack.Push(CHeaderCursor(other, 1), /*slice=*/true);
    EXPECT_THROW(stack.Push(CHeaderCursor(other, 1), /*slice=*/true), CInArchiveException);
    EXPECT_FALSE(stack.Pop());  // the one-byte slice of `other`, unread
    EXPECT_EQ(1u, stack.Top().position);
    stack.Top().Skip(1);
    EXPECT_TRUE(stack.Pop());
    stack.Top().Skip(3);
    EXPECT_TRUE(stack.Pop());
    EXPECT_EQ(4u, stack.Top().position);
    EXPECT_EQ(5, stack.Top().TakeByte());
}

}  // namespace
