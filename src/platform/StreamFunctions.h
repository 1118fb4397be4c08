// The named-stream enumeration functions of kernel32, which older systems lack.
#pragma once

#include <windows.h>

using FindFirstStreamFunc = HANDLE(WINAPI*)(LPCWSTR fileName, STREAM_INFO_LEVELS level, LPVOID data,
                                            DWORD flags);
using FindNextStreamFunc = BOOL(WINAPI*)(HANDLE find, LPVOID data);

// FindFirstStreamW and FindNextStreamW as found by GetProcAddress in the already loaded
// kernel32.dll during static initialisation, before WinMain; either may be null. Read-only
// after start-up (tests may swap them while no other thread looks up files).
struct CStreamFunctions {
    FindFirstStreamFunc findFirst = nullptr;
    FindNextStreamFunc findNext = nullptr;
};

extern CStreamFunctions g_streamFunctions;
