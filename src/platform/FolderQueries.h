// The folders and texts the system tells the program: current, temporary, system and Windows
// folders, the program's own path and environment variables. Every query takes a buffer that
// grows to fit, so texts of any length come back whole.
#pragma once

#include <windows.h>

#include "platform/WideString.h"

// GetCurrentDirectoryW. True with the folder (any length); false with the last error when
// Windows reports none.
bool GetCurrentFolder(CWideString& folder);

// SetCurrentDirectoryW; false with the reason in the last error. Windows takes no current
// folder of MAX_PATH - 1 characters or more unless the program is long-path aware; see
// GetShortFormPath for the way around it.
bool SetCurrentFolder(const CWideString& folder);

// GetTempPathW, by the same rule as GetCurrentFolder. The text ends with a backslash.
bool GetTempFolder(CWideString& folder);

// GetSystemDirectoryW and GetWindowsDirectoryW, by the same rule: the folder without a
// trailing separator (unless it is a drive root).
bool GetSystemFolder(CWideString& folder);
bool GetWindowsFolder(CWideString& folder);

// GetModuleFileNameW of `module` (null: the program file), by the same rule.
bool GetModulePath(HMODULE module, CWideString& path);

// GetEnvironmentVariableW. False when the variable is not set or empty.
bool GetEnvironmentText(const wchar_t* name, CWideString& value);

// GetShortPathNameW: the 8.3 form of an existing path, for the few functions that take no long
// path at all (the current folder, starting a program on a system that is not long-path aware).
// False with the last error when the path does not exist or has no short form; the result may
// equal `path` when the volume keeps no short names.
bool GetShortFormPath(const CWideString& path, CWideString& shortPath);
