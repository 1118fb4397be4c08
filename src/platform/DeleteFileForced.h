// Deleting one file whatever its read-only attribute says.
#pragma once

#include "platform/WideString.h"

// Clears FILE_ATTRIBUTE_READONLY of a file that has it, then DeleteFileW. False with the reason
// in the last error: when the attribute cannot be cleared, when the path names a folder, or
// when the file cannot be deleted (for instance because it is open without delete sharing).
bool DeleteFileForced(const CWideString& path);
