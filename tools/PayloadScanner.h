// Lists the entries of a payload folder in the order the archive stores them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// One file or folder below the payload root.
struct CPayloadItem {
    std::filesystem::path m_fullPath;
    std::string m_relativePath;  // UTF-8, '/' between parts, no leading or trailing '/'
    std::u16string m_name;       // m_relativePath in UTF-16: the name the archive stores
    bool m_isDirectory = false;
    uint64_t m_size = 0;              // 0 for folders
    uint64_t m_modificationTime = 0;  // FILETIME ticks
    uint32_t m_attributes = 0;        // Windows attribute bits
};

// Walks root recursively and fills items with every file and folder below it (not root
// itself), sorted by relative path (byte order). Links to files count as files; links to
// folders, devices, pipes and sockets are refused. Every file is opened once to make sure it can
// be read. Names must be valid UTF-8 and valid on Windows (no '\' ':' '*' '?' '"' '<' '>' '|'
// or control characters). Returns false with a message naming the offending path in error.
bool ScanPayload(const std::filesystem::path& root, std::vector<CPayloadItem>& items,
                 std::string& error);
