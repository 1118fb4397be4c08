/*
 * Deletes one file after clearing its read-only attribute when set; for folders or unreadable
 * attributes the clearing is skipped and DeleteFileW decides and reports.
 */
#include "platform/DeleteFileForced.h"

#include "platform/FileSystemCalls.h"
#include "platform/LongPath.h"

bool DeleteFileForced(const CWideString& path)
{
    const uint32_t attributes = GetPathAttributes(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
        (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
        !SetPathAttributes(path, attributes & ~static_cast<uint32_t>(FILE_ATTRIBUTE_READONLY)))
        return false;
    return ::DeleteFileW(ToSystemPath(path)) != FALSE;
}
