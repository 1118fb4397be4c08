/*
 * Reads a fixture file whole from the fixtures folder beside the working folder's parent, failing
 * the test when it cannot open.
 */
#include "support/FixtureFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

std::vector<uint8_t> ReadFixture(const std::string& relativePath)
{
    std::ifstream file("..\\fixtures\\" + relativePath, std::ios::binary);
    EXPECT_TRUE(file.good()) << relativePath;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file),
                                std::istreambuf_iterator<char>());
}
