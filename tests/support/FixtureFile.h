// Reading the files of tests/fixtures from a test program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The whole file at `relativePath` below tests/fixtures ('\' separated), read from the test
// program's working folder (one of the tests/<subsystem> folders). A file that cannot be opened
// fails the calling test and gives an empty result.
std::vector<uint8_t> ReadFixture(const std::string& relativePath);
