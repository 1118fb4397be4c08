#include "decoding/codecs/Crc32Fast.h"

#include <gtest/gtest.h>

#include <lzma.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// Bytes that no short period repeats, so that a lane folded with the wrong distance shows.
std::vector<uint8_t> Pattern(size_t size)
{
    std::vector<uint8_t> bytes(size);
    uint32_t x = 0x9E3779B9u;
    for (uint8_t& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x >> 24);
    }
    return bytes;
}

TEST(Crc32FastTest, CheckValueOfTheStandard)
{
    const char text[] = "123456789";
    EXPECT_EQ(Crc32Fast(0, text, 9), 0xCBF43926u);
    EXPECT_EQ(Crc32Sliced(0, text, 9), 0xCBF43926u);
    EXPECT_EQ(Crc32Fast(0, text, 0), 0u);
    EXPECT_EQ(Crc32Fast(0x12345678u, text, 0), 0x12345678u);
}

// Lengths around every step of both paths (bytes before alignment, 8-byte slices, 16-byte lanes,
// 64-byte folds) at every start alignment, each against liblzma, from a fresh and a chained start.
TEST(Crc32FastTest, MatchesLiblzmaOverLengthsAndAlignments)
{
    const size_t lengths[] = {1,    2,    3,    7,     8,     9,     15,     16,  17,
                              31,   32,   33,   48,    63,    64,    65,     79,  80,
                              127,  128,  129,  191,   192,   255,   256,    257, 1000,
                              4095, 4096, 4097, 65535, 65536, 65537, 1 << 20};
    const std::vector<uint8_t> bytes = Pattern((1 << 20) + 64);
    for (size_t offset = 0; offset < 16; ++offset) {
        for (size_t length : lengths) {
            const uint8_t* p = bytes.data() + offset;
            for (uint32_t start : {0u, 0xDEADBEEFu}) {
                const uint32_t expected = lzma_crc32(p, length, start);
                EXPECT_EQ(Crc32Fast(start, p, length), expected)
                    << "offset " << offset << ", length " << length << ", start " << start;
                EXPECT_EQ(Crc32Sliced(start, p, length), expected)
                    << "offset " << offset << ", length " << length << ", start " << start;
            }
        }
    }
}

// The CRC of a whole is the same whatever pieces it is computed in, as the splitter feeds it.
TEST(Crc32FastTest, ChainingPiecesGivesTheWhole)
{
    const std::vector<uint8_t> bytes = Pattern(300000);
    const uint32_t whole = lzma_crc32(bytes.data(), bytes.size(), 0);
    for (size_t piece : {1u, 63u, 64u, 100u, 4096u, 65536u + 3u}) {
        uint32_t crc = 0;
        for (size_t done = 0; done < bytes.size(); done += piece) {
            const size_t n = std::min(piece, bytes.size() - done);
            crc = Crc32Fast(crc, bytes.data() + done, n);
        }
        EXPECT_EQ(crc, whole) << "pieces of " << piece;
    }
}

}  // namespace
