#include "Platform.h"

#include <windows.h>

namespace {

// Bits that describe the entry itself; the rest (sparse, reparse point, ...) would not survive
// extraction and only confuse the installer when it applies the attributes.
constexpr uint32_t kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                     FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY |
                                     FILE_ATTRIBUTE_ARCHIVE;

}  // namespace

bool ReadEntryTimeAndAttributes(const std::filesystem::path& path, uint64_t& fileTime,
                                uint32_t& attributes, std::string& error)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        error = "Windows error " + std::to_string(GetLastError());
        return false;
    }
    fileTime = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
               data.ftLastWriteTime.dwLowDateTime;
    attributes = data.dwFileAttributes & kKeptAttributes;
    return true;
}
