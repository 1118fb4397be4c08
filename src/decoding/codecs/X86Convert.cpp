#include "decoding/codecs/BranchConvert.h"

namespace {

// A rel32 displacement is only taken for a branch when its top byte is a sign extension: near
// targets within 16 MiB either way.
inline bool IsNearTopByte(uint8_t b)
{
    return b == 0x00 || b == 0xFF;
}

// The mask remembers the E8/E9 bytes seen in the last few positions: bit 0 marks an opcode at the
// position the mask was last brought up to date for, and bit 4 says that opcode's displacement
// had a near top byte. Each step forward moves every mark up one bit and drops marks older than
// three steps, so after four steps nothing is left.
inline uint32_t AgeMask(uint32_t mask, size_t steps)
{
    if (steps >= 4)
        return 0;
    for (; steps != 0; --steps)
        mask = (mask & 0x77) << 1;
    return mask;
}

// Which combinations of recent opcodes (bits 1 to 3 of the mask) still allow a conversion, and
// which byte of the result must again look like a near top byte for another round.
constexpr bool kAllowedByRecent[8] = {true, true, true, false, true, false, false, false};
constexpr uint32_t kRecheckedByte[8] = {0, 1, 2, 2, 3, 3, 3, 3};

}  // namespace

size_t x86_Convert(uint8_t* data, size_t size, uint32_t ip, uint32_t* state, int encoding)
{
    if (size < 5)
        return 0;
    uint32_t mask = *state;
    size_t maskPos = 0;  // the position the mask is up to date for
    const size_t lastStart = size - 5;
    size_t pos = 0;
    while (pos <= lastStart) {
        if ((data[pos] & 0xFE) != 0xE8) {
            ++pos;
            continue;
        }
        mask = AgeMask(mask, pos - maskPos);
        maskPos = pos;
        uint8_t* unit = data + pos;
        const uint32_t recent = mask >> 1;
        if (!IsNearTopByte(unit[4]) || recent >= 8 || !kAllowedByRecent[recent]) {
            mask |= 1;
            if (IsNearTopByte(unit[4]))
                mask |= 0x10;
            ++pos;
            continue;
        }
        uint32_t value = static_cast<uint32_t>(unit[1]) | (static_cast<uint32_t>(unit[2]) << 8) |
                         (static_cast<uint32_t>(unit[3]) << 16) |
                         (static_cast<uint32_t>(unit[4]) << 24);
        const uint32_t next = ip + static_cast<uint32_t>(pos) + 5;
        uint32_t converted;
        for (;;) {
            converted = encoding ? value + next : value - next;
            if (mask == 0)
                break;
            const uint32_t byteIndex = kRecheckedByte[recent];
            if (!IsNearTopByte(static_cast<uint8_t>(converted >> (24 - byteIndex * 8))))
                break;
            // The converted value would itself look like a branch to a decoder that saw the
            // opcodes before it: flip the low bits so that the transform stays reversible.
            value = converted ^ ((1u << (32 - byteIndex * 8)) - 1);
        }
        unit[1] = static_cast<uint8_t>(converted);
        unit[2] = static_cast<uint8_t>(converted >> 8);
        unit[3] = static_cast<uint8_t>(converted >> 16);
        unit[4] = static_cast<uint8_t>(0 - ((converted >> 24) & 1));
        pos += 5;
        mask = 0;
    }
    *state = AgeMask(mask, pos - maskPos);
    return pos;
}
