// Creating a folder together with its missing parents.
#pragma once

#include "platform/WideString.h"

// Makes sure a folder exists at `path` (a trailing separator is allowed). Missing parents are
// created from the outermost down. True when the folder exists afterwards (also when it existed
// before). False for a bare drive root, when a file stands where a folder must go, when the
// climb reaches the path's root without finding an existing folder, or when creating a level
// fails; folders already made stay. The reason is in the last error, except for the drive root.
bool CreateFolderPath(const CWideString& path);
