// UTF-8 to UTF-16 conversion for item names.
#pragma once

#include <string>

// Converts strict UTF-8 (no overlong forms, no surrogate code points, at most U+10FFFF) into
// UTF-16, code points above U+FFFF as surrogate pairs. Returns false on malformed input, leaving
// out incomplete.
bool Utf8ToUtf16(const std::string& text, std::u16string& out);
