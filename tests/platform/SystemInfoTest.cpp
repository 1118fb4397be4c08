#include "platform/SystemInfo.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

struct CCountCase {
    const char* name;
    bool maskKnown;
    UINT64 mask;
    UINT32 systemProcessors;
    UINT32 expected;
};

class SystemInfoCountTest : public ::testing::TestWithParam<CCountCase> {};

UINT32 PopCount(UINT64 mask)
{
    UINT32 count = 0;
    for (int bit = 0; bit < 64; bit++)
        count += (mask >> bit) & 1;
    return count;
}

}  // namespace

// The count is the set bits of the process mask, else the system's processor count.
TEST_P(SystemInfoCountTest, CountsProcessors)
{
    const CCountCase& c = GetParam();
    EXPECT_EQ(CountProcessors(c.maskKnown, c.mask, c.systemProcessors), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SystemInfoCountTest,
    ::testing::Values(CCountCase{"TwoOfEight", true, 0x0C, 8, 2},
                      CCountCase{"AllEight", true, 0xFF, 8, 8},
                      CCountCase{"All64Bits", true, ~0ull, 64, 64},
                      CCountCase{"HighBitsCount", true, 0x8000000100000000ull, 64, 2},
                      CCountCase{"QueryFailed", false, 0x0C, 8, 8},
                      CCountCase{"EmptyMask", true, 0, 6, 6}),
    [](const ::testing::TestParamInfo<CCountCase>& info) { return info.param.name; });

// The real query follows the process's affinity mask, also after it has been narrowed.
TEST(SystemInfoTest, ProcessorCountFollowsAffinity)
{
    DWORD_PTR processMask = 0;
    DWORD_PTR systemMask = 0;
    ASSERT_TRUE(::GetProcessAffinityMask(::GetCurrentProcess(), &processMask, &systemMask));
    EXPECT_EQ(GetProcessorCount(), PopCount(processMask));

    const DWORD_PTR lowest = processMask & (~processMask + 1);
    ASSERT_TRUE(::SetProcessAffinityMask(::GetCurrentProcess(), lowest));
    const UINT32 narrowed = GetProcessorCount();
    ::SetProcessAffinityMask(::GetCurrentProcess(), processMask);
    EXPECT_EQ(narrowed, 1u);
}

// The memory size is the smaller of physical and virtual totals; 4 GiB when the query fails.
TEST(SystemInfoTest, MemorySizeRule)
{
    MEMORYSTATUSEX status = {};
    UINT64 size = 0;
    EXPECT_FALSE(MemorySizeFrom(false, status, size));
    EXPECT_EQ(size, 0x100000000ull);

    status.ullTotalPhys = 8ull << 30;
    status.ullTotalVirtual = 128ull << 40;
    EXPECT_TRUE(MemorySizeFrom(true, status, size));
    EXPECT_EQ(size, 8ull << 30);

    status.ullTotalPhys = 16ull << 30;
    status.ullTotalVirtual = 2ull << 30;
    EXPECT_TRUE(MemorySizeFrom(true, status, size));
    EXPECT_EQ(size, 2ull << 30);
}

// The real memory query succeeds and agrees with GlobalMemoryStatusEx.
TEST(SystemInfoTest, MemorySizeQuery)
{
    UINT64 size = 0;
    ASSERT_TRUE(GetMemorySize(size));
    MEMORYSTATUSEX status = {};
    status.dwLength = sizeof(status);
    ASSERT_TRUE(::GlobalMemoryStatusEx(&status));
    EXPECT_GT(size, 0u);
    EXPECT_EQ(size, std::min(status.ullTotalPhys, status.ullTotalVirtual));
}
