/*
 * Converts branch targets for PowerPC, ARM, ARM-Thumb, SPARC and IA-64. Each converter scans
 * aligned units, matches one call pattern and rewrites its displacement through Target, using the
 * unit's stream position. The rewrite keeps the bits the pattern test reads, so decoding finds the
 * same units that encoding changed. Every loop stops where fewer than one unit remains and returns
 * that index as the final count, leaving the rest untouched.
 */
#include "decoding/codecs/BranchConvert.h"

namespace {

// Encoding adds the position to turn a relative displacement into an absolute one, and decoding
// subtracts it; both wrap modulo 2^32, so decoding 0x10 at position 0x20 gives 0xFFFFFFF0.
inline uint32_t Target(uint32_t value, uint32_t position, int encoding)
{
    return encoding ? value + position : value - position;
}

}  // namespace

size_t PPC_Convert(uint8_t* data, size_t size, uint32_t ip, int encoding)
{
    size_t i = 0;
    // With size 10 the loop visits offsets 0 and 4, stops at 8 because 8 + 4 > 10, and returns 8,
    // so 2 bytes wait for the next call.
    for (; i + 4 <= size; i += 4) {
        uint8_t* p = data + i;
        if ((p[0] >> 2) != 0x12 || (p[3] & 3) != 1)
            continue;
        // The 26-bit byte offset: 2 bits from p[0], all of p[1] and p[2], and p[3] without its
        // AA/LK bits.
        const uint32_t value = ((static_cast<uint32_t>(p[0]) & 3) << 24) |
                               (static_cast<uint32_t>(p[1]) << 16) |
                               (static_cast<uint32_t>(p[2]) << 8) |
                               (static_cast<uint32_t>(p[3]) & ~3u);
        const uint32_t t = Target(value, ip + static_cast<uint32_t>(i), encoding);
        // 0x48 restores the opcode-18 field; only the low 26 bits of t are stored, so the target
        // wraps within that range.
        p[0] = static_cast<uint8_t>(0x48 | ((t >> 24) & 3));
        p[1] = static_cast<uint8_t>(t >> 16);
        p[2] = static_cast<uint8_t>(t >> 8);
        p[3] = static_cast<uint8_t>((p[3] & 3) | (t & ~3u));
    }
    return i;
}

size_t ARM_Convert(uint8_t* data, size_t size, uint32_t ip, int encoding)
{
    size_t i = 0;
    for (; i + 4 <= size; i += 4) {
        uint8_t* p = data + i;
        if (p[3] != 0xEB)
            continue;
        // The offset counts words from the instruction after next (the pipeline's PC + 8).
        const uint32_t value =
            ((static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[0]) << 2;
        // Turns the result back into words; only the low 24 bits are written, and p[3] keeps its
        // 0xEB.
        const uint32_t t = Target(value, ip + static_cast<uint32_t>(i) + 8, encoding) >> 2;
        p[0] = static_cast<uint8_t>(t);
        p[1] = static_cast<uint8_t>(t >> 8);
        p[2] = static_cast<uint8_t>(t >> 16);
    }
    return i;
}

size_t ARMT_Convert(uint8_t* data, size_t size, uint32_t ip, int encoding)
{
    size_t i = 0;
    for (; i + 4 <= size; i += 2) {
        uint8_t* p = data + i;
        if ((p[1] & 0xF8) != 0xF0 || (p[3] & 0xF8) != 0xF8)
            continue;
        // A BL pair: 11 high offset bits in the first half, 11 low ones in the second; the offset
        // counts halfwords from PC + 4.
        const uint32_t value = (((static_cast<uint32_t>(p[1]) & 7) << 19) |
                                (static_cast<uint32_t>(p[0]) << 11) |
                                ((static_cast<uint32_t>(p[3]) & 7) << 8) | p[2])
                               << 1;
        // The offset field counts halfwords, so the byte result is shifted right by one, and the
        // masks below keep 22 bits of it.
        const uint32_t t = Target(value, ip + static_cast<uint32_t>(i) + 4, encoding) >> 1;
        p[1] = static_cast<uint8_t>(0xF0 | ((t >> 19) & 7));
        p[0] = static_cast<uint8_t>(t >> 11);
        p[3] = static_cast<uint8_t>(0xF8 | ((t >> 8) & 7));
        p[2] = static_cast<uint8_t>(t);
        // Together with the loop step this skips the second half of a matched pair, so its bytes
        // are never tested as the start of another pair.
        i += 2;
    }
    return i;
}

size_t SPARC_Convert(uint8_t* data, size_t size, uint32_t ip, int encoding)
{
    size_t i = 0;
    for (; i + 4 <= size; i += 4) {
        uint8_t* p = data + i;
        // "call" whose 30-bit displacement is a sign extension of its low 22 bits.
        if (!((p[0] == 0x40 && (p[1] & 0xC0) == 0x00) || (p[0] == 0x7F && (p[1] & 0xC0) == 0xC0)))
            continue;
        // Shifting the whole word left by two drops the opcode bits and leaves the displacement in
        // bytes.
        const uint32_t value = ((static_cast<uint32_t>(p[0]) << 24) |
                                (static_cast<uint32_t>(p[1]) << 16) |
                                (static_cast<uint32_t>(p[2]) << 8) | p[3])
                               << 2;
        uint32_t t = Target(value, ip + static_cast<uint32_t>(i), encoding) >> 2;
        // Copies bit 22 into bits 22 to 29, keeps the low 22 bits and sets bits 30 and 31 to the
        // call opcode, so the new word passes the same test.
        t = (((0 - ((t >> 22) & 1)) << 22) & 0x3FFFFFFF) | (t & 0x3FFFFF) | 0x40000000;
        p[0] = static_cast<uint8_t>(t >> 24);
        p[1] = static_cast<uint8_t>(t >> 16);
        p[2] = static_cast<uint8_t>(t >> 8);
        p[3] = static_cast<uint8_t>(t);
    }
    return i;
}

size_t IA64_Convert(uint8_t* data, size_t size, uint32_t ip, int encoding)
{
    // Per bundle template (low 5 bits of the bundle), which of the three 41-bit slots are
    // branch slots.
    static const uint8_t kBranchSlots[32] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                             4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};
    size_t i = 0;
    for (; i + 16 <= size; i += 16) {
        uint8_t* bundle = data + i;
        const uint32_t slots = kBranchSlots[bundle[0] & 0x1F];
        // Slots follow the 5 template bits, 41 bits each, starting at bits 5, 46 and 87.
        uint32_t bitPos = 5;
        for (uint32_t slot = 0; slot < 3; ++slot, bitPos += 41) {
            if (((slots >> slot) & 1) == 0)
                continue;
            // Six bytes always cover a slot: slot 2 starts at bit 87, which is byte 10 with shift
            // 7, and 7 + 41 = 48 bits end at byte 15, the last of the bundle.
            const uint32_t bytePos = bitPos >> 3;
            const uint32_t bitShift = bitPos & 7;
            uint64_t raw = 0;
            for (uint32_t j = 0; j < 6; ++j)
                raw |= static_cast<uint64_t>(bundle[bytePos + j]) << (8 * j);
            uint64_t instr = raw >> bitShift;
            // Opcode 5 (IP-relative call) with btype 0.
            if (((instr >> 37) & 0xF) != 0x5 || ((instr >> 9) & 0x7) != 0)
                continue;
            // A 21-bit offset counted in bundles, with 20 bits at bit 13 and the top bit at bit
            // 36; shifting it left by 4 makes it bytes.
            uint32_t value = static_cast<uint32_t>((instr >> 13) & 0xFFFFF);
            value |= static_cast<uint32_t>((instr >> 36) & 1) << 20;
            value <<= 4;
            // Every slot uses the bundle's own position.
            const uint32_t t = Target(value, ip + static_cast<uint32_t>(i), encoding) >> 4;
            instr &= ~(static_cast<uint64_t>(0x8FFFFF) << 13);
            instr |= static_cast<uint64_t>(t & 0xFFFFF) << 13;
            instr |= static_cast<uint64_t>(t & 0x100000) << (36 - 20);
            // The bits of instr above its 41 still hold the next field unchanged, so only raw's
            // low bitShift bits, which belong to the field before, need keeping.
            raw &= (static_cast<uint64_t>(1) << bitShift) - 1;
            raw |= instr << bitShift;
            for (uint32_t j = 0; j < 6; ++j)
                bundle[bytePos + j] = static_cast<uint8_t>(raw >> (8 * j));
        }
    }
    return i;
}
