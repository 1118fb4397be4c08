#include "platform/RandomBytes.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

// The generator fills every byte it is asked for, and never says the same twice: 64 values of
// 32 bits from it are all different, and a 4 KiB block is not left as it was.
TEST(RandomBytesTest, FillsWithValuesThatDiffer)
{
    std::set<uint32_t> seen;
    for (int i = 0; i < 64; i++) {
        uint32_t value = 0;
        ASSERT_TRUE(FillRandomBytes(&value, sizeof(value)));
        seen.insert(value);
    }
    EXPECT_EQ(64u, seen.size());

    std::vector<uint8_t> block(4096, 0);
    ASSERT_TRUE(FillRandomBytes(block.data(), static_cast<uint32_t>(block.size())));
    size_t zeros = 0;
    for (uint8_t byte : block)
        zeros += byte == 0 ? 1 : 0;
    EXPECT_LT(zeros, 64u);
}

}  // namespace
