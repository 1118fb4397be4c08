// Deleting a folder with everything below it, never anything a link inside points to.
#pragma once

#include "platform/WideString.h"

// Deletes the folder at `path` (no trailing separator, any length) and all its entries. Every
// entry is opened without following links and deleted through its handle (CEntryHandle):
// sub-folders are opened relative to the folder that lists them, read-only entries have that
// attribute cleared first. A link (junction, symbolic link, mount point) is never entered and
// only the link itself is deleted; one that the system cannot open as itself is left alone,
// and so is the folder that holds it. An entry that cannot be deleted does not stop the others:
// as much as can go goes. True when the folder is gone. False with the reason of the first
// failure in the last error: the look-up's error when nothing is there, ERROR_DIRECTORY when
// `path` is not a folder, ERROR_SHARING_VIOLATION for an entry held without delete sharing,
// ERROR_REPARSE_POINT_ENCOUNTERED (4395) for a link that could only be opened through.
bool DeleteTree(const CWideString& path);
