/*
 * Implements ReadEntryTimeAndAttributes with stat(): it turns the modification time into 100 ns
 * ticks counted from the same origin as FILETIME, and builds the attribute bits from the mode.
 */
#include "Platform.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ULL;
constexpr uint32_t kAttributeReadOnly = 0x01;
constexpr uint32_t kAttributeDirectory = 0x10;
constexpr uint32_t kAttributeArchive = 0x20;

}  // namespace

bool ReadEntryTimeAndAttributes(const std::filesystem::path& path, uint64_t& fileTime,
                                uint32_t& attributes, std::string& error)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        error = std::strerror(errno);
        return false;
    }
    // Times before 1970 do not occur in payloads; clamp them instead of wrapping.
    int64_t seconds = info.st_mtim.tv_sec;
    if (seconds < 0)
        seconds = 0;
    // Example: 1 second and 500 ns past that origin give kUnixEpochAsFileTime + 10000000 + 5;
    // nanoseconds below 100 are dropped.
    fileTime = kUnixEpochAsFileTime + static_cast<uint64_t>(seconds) * 10000000ULL +
               static_cast<uint64_t>(info.st_mtim.tv_nsec) / 100;
    attributes = S_ISDIR(info.st_mode) ? kAttributeDirectory : kAttributeArchive;
    if ((info.st_mode & S_IWUSR) == 0)
        attributes |= kAttributeReadOnly;
    return true;
}
