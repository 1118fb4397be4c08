// The few file system facts that C++17 cannot give portably: a file's modification time as a
// Windows FILETIME and its Windows attributes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// Reads the last-write time (100 ns ticks since 1601-01-01 UTC) and the Windows attribute bits
// of the entry at path (a file or a folder; links are followed). On POSIX systems the attributes
// are derived: FILE_ATTRIBUTE_DIRECTORY for folders, FILE_ATTRIBUTE_ARCHIVE for files, and
// FILE_ATTRIBUTE_READONLY when the owner may not write. Returns false with a reason in error.
bool ReadEntryTimeAndAttributes(const std::filesystem::path& path, uint64_t& fileTime,
                                uint32_t& attributes, std::string& error);
