// Deleting a folder with everything below it.
#pragma once

#include "platform/WideString.h"

// Deletes the folder at `path` (no trailing separator) and all its entries: files through
// DeleteFileForced, sub-folders through DeleteTree; read-only folders have their attributes
// cleared first. A folder that is a reparse point (junction, symbolic link) is not entered:
// only the link goes. Stops at the first entry that cannot be deleted and leaves the rest.
// False with the failing call's reason in the last error; ERROR_DIRECTORY when `path` is not a
// folder; the look-up's error when nothing is there.
bool DeleteTree(const CWideString& path);
