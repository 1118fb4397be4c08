// The program's wide strings as standard strings, so that test expectations compare and print
// them.
#pragma once

#include <string>

#include "platform/WideString.h"

// All Len() characters of `s`, embedded zeros included.
inline std::wstring Str(const CWideString& s)
{
    return std::wstring(s.Ptr(), s.Len());
}
