// The beginnings of a path that make it absolute, and the length of the root they form. Both the
// backslash and the slash separate components; below, S stands for either.
#pragma once

#include <cstdint>

#include "platform/WideString.h"

inline bool IsPathSeparator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

// Letter, colon, S ("C:\").
bool IsDrivePath(const wchar_t* path);
// S S "." S: a device path.
bool IsDevicePath(const wchar_t* path);
// S S "?" S: the extended prefix, before a drive, a name or "UNC" S.
bool IsExtendedPath(const wchar_t* path);
// The extended prefix followed by "UNC" S, the letters in any case.
bool IsExtendedUncPath(const wchar_t* path);

// For the text after the two leading separators of a network path: the length of
// server S share S, or 0 when either separator is missing.
uint32_t GetServerSharePrefixLength(const wchar_t* afterSeparators);

// The length of S S server S (or of the extended UNC prefix followed by server S); 0 for paths
// that do not begin with two separators and for device and extended paths other than extended
// UNC, and 0 when the server has no separator after it.
uint32_t GetServerPartLength(const wchar_t* path);

// How many leading characters form the path's root: device 4; extended 4 plus the first
// component and its separator (0 without that separator); extended UNC 8 plus server S share S
// (0 when incomplete); drive 3; rooted (S then no S) 1; UNC 2 plus server S share S (0 when
// incomplete); 0 for a relative path.
uint32_t GetRootPrefixLength(const wchar_t* path);

// A drive form with nothing after its separator ("C:\"), with or without the extended prefix.
bool IsDriveRoot(const wchar_t* path);

// Appends a backslash unless the text is empty or already ends with a separator.
void AddTrailingSeparator(CWideString& path);
