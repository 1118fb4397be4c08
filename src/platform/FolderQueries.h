// The process's current folder and the user's temporary folder.
#pragma once

#include "platform/WideString.h"

// GetCurrentDirectoryW into a 261-character buffer. True when Windows reports a length from 1
// to 260 (`folder` then holds the text); false otherwise (0, or a folder that does not fit).
bool GetCurrentFolder(CWideString& folder);

// SetCurrentDirectoryW; false with the reason in the last error.
bool SetCurrentFolder(const CWideString& folder);

// GetTempPathW into a 261-character buffer, by the same rule as GetCurrentFolder. The text ends
// with a backslash.
bool GetTempFolder(CWideString& folder);
