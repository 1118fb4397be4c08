// Decoding of one UTF-8 sequence by the program's own rules. Free of platform types, so that the
// installer builder reads configuration texts exactly as the program does.
#pragma once

#include <cstdint>

// Decodes one sequence at `text[*position]` and moves `*position` behind it; returns the value,
// or a value above 0x10FFFF for a byte or sequence that must be replaced. Lead bytes 0xC0 to
// 0xFD take one to five continuation bytes; overlong forms and surrogate values are not
// refused. A sequence cut short by the end or by a byte outside 0x80..0xBF gives 0xFFFFFFFF and
// leaves `*position` on the stopping byte.
inline uint32_t DecodeUtf8Sequence(const unsigned char* text, uint32_t length, uint32_t* position)
{
    const unsigned char lead = text[(*position)++];
    if (lead < 0x80)
        return lead;
    if (lead < 0xC0 || lead >= 0xFE)
        return 0xFFFFFFFF;
    uint32_t extra;
    uint32_t value;
    if (lead < 0xE0) {
        extra = 1;
        value = lead & 0x1F;
    } else if (lead < 0xF0) {
        extra = 2;
        value = lead & 0x0F;
    } else if (lead < 0xF8) {
        extra = 3;
        value = lead & 0x07;
    } else if (lead < 0xFC) {
        extra = 4;
        value = lead & 0x03;
    } else {
        extra = 5;
        value = lead & 0x01;
    }
    for (; extra != 0; extra--) {
        if (*position >= length || (text[*position] & 0xC0) != 0x80)
            return 0xFFFFFFFF;  // cut short; the stopping byte is not consumed
        value = (value << 6) | (text[(*position)++] & 0x3F);
    }
    return value;
}
