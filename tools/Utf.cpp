/*
 * Decodes UTF-8 one sequence at a time. The lead byte sets how many continuation bytes follow and
 * the smallest value that length may encode. Continuations are checked and folded in six bits at a
 * time, and the result is range-checked before it is written as one UTF-16 unit or a surrogate
 * pair.
 */
#include "Utf.h"

#include <cstdint>

bool Utf8ToUtf16(const std::string& text, std::u16string& out)
{
    out.clear();
    size_t i = 0;
    while (i < text.size()) {
        const uint8_t lead = static_cast<uint8_t>(text[i]);
        uint32_t value = 0;
        size_t extra = 0;
        uint32_t minimum = 0;
        if (lead < 0x80) {
            value = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            value = lead & 0x1F;
            extra = 1;
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            value = lead & 0x0F;
            extra = 2;
            minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            value = lead & 0x07;
            extra = 3;
            minimum = 0x10000;
        } else {
            return false;
        }
        // Written as a subtraction so it cannot wrap: i < size here, so size - i - 1 is the number
        // of bytes left after the lead.
        if (text.size() - i - 1 < extra)
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            const uint8_t next = static_cast<uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            value = (value << 6) | (next & 0x3F);
        }
        // Rejects overlong forms, for example C0 80 decodes to 0, below its minimum 0x80.
        if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
            return false;
        }
        // For example U+1F600: minus 0x10000 gives 0xF600, so the high unit is 0xD800 + 0x3D =
        // 0xD83D and the low unit is 0xDC00 + 0x200 = 0xDE00.
        if (value >= 0x10000) {
            value -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (value >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(value));
        }
        i += extra + 1;
    }
    return true;
}
