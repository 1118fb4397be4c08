/*
 * Splits x86 code into BCJ2's MAIN, CALL, JUMP and RC streams in a single pass. Every byte is
 * copied to MAIN, and each candidate opcode gets one flag bit in RC through CRangeEncoder. A
 * converted 32-bit field goes to CALL or JUMP instead of MAIN. RC is complete only after Flush.
 */
#include "support/Bcj2TestEncoder.h"

namespace codectest {

namespace {

// The range encoder the RC stream is written with: 11-bit probabilities, 5-bit adaptation.
class CRangeEncoder {
public:
    explicit CRangeEncoder(CBytes& out) : m_out(out) {}

    void EncodeBit(uint16_t& prob, bool bit)
    {
        // Bit 0 keeps the lower `bound` part of the range and moves prob a 32nd of the way toward
        // 2048; bit 1 keeps the upper part and moves prob a 32nd of the way toward 0.
        const uint32_t bound = (m_range >> 11) * prob;
        if (!bit) {
            m_range = bound;
            prob = static_cast<uint16_t>(prob + ((2048 - prob) >> 5));
        } else {
            m_low += bound;
            m_range -= bound;
            prob = static_cast<uint16_t>(prob - (prob >> 5));
        }
        while (m_range < (1u << 24)) {
            m_range <<= 8;
            ShiftLow();
        }
    }

    void Flush()
    {
        for (int i = 0; i < 5; ++i)
            ShiftLow();
    }

private:
    // Bytes wait in the cache until a carry out of the low 32 bits can no longer reach them.
    void ShiftLow()
    {
        // A byte leaves only when no later carry can change it: either bits 24-31 of low are below
        // FF, or a carry is already out. The cache goes out plus the carry, then the pending FF
        // bytes, which the carry wraps to 00; e.g. cache 12, two pending and carry 1 give 13 00
        // 00.
        if (static_cast<uint32_t>(m_low) < 0xFF000000u || (m_low >> 32) != 0) {
            const uint8_t carry = static_cast<uint8_t>(m_low >> 32);
            uint8_t temp = m_cache;
            do {
                m_out.push_back(static_cast<uint8_t>(temp + carry));
                temp = 0xFF;
            } while (--m_cacheSize != 0);
            m_cache = static_cast<uint8_t>(m_low >> 24);
        }
        ++m_cacheSize;
        m_low = (m_low & 0x00FFFFFFu) << 8;
    }

    CBytes& m_out;
    uint64_t m_low = 0;
    uint32_t m_range = 0xFFFFFFFF;
    uint8_t m_cache = 0;
    uint64_t m_cacheSize = 1;
};

}  // namespace

CBcj2Streams EncodeBcj2(const CBytes& data)
{
    CBcj2Streams s;
    s.main.reserve(data.size());
    CRangeEncoder rc(s.rc);
    // Indexed by the byte before an E8, 256 for E9, 257 for a byte after 0F; each starts at 1024,
    // half of the 2048 scale.
    uint16_t probs[258];
    for (uint16_t& p : probs)
        p = 1024;
    uint8_t prev = 0;
    size_t i = 0;
    while (i < data.size()) {
        const uint8_t b = data[i++];
        s.main.push_back(b);
        if (!((b & 0xFE) == 0xE8 || (prev == 0x0F && (b & 0xF0) == 0x80))) {
            prev = b;
            continue;
        }
        uint16_t& prob = probs[b == 0xE8 ? prev : (b == 0xE9 ? 256 : 257)];
        // A field cut off by the end of the data still gets its 0 flag.
        const bool convert = i + 4 <= data.size() && (data[i + 3] == 0 || data[i + 3] == 0xFF);
        rc.EncodeBit(prob, convert);
        if (!convert) {
            prev = b;
            continue;
        }
        // An opcode at offset 10 leaves i at 11, so relative 0x10 becomes 0x10 + 15 = 0x1F,
        // written high byte first.
        const uint32_t relative = data[i] | (data[i + 1] << 8) | (data[i + 2] << 16) |
                                  (static_cast<uint32_t>(data[i + 3]) << 24);
        // The decoder subtracts the position after the field; the stream holds the target.
        const uint32_t absolute = relative + static_cast<uint32_t>(i + 4);
        CBytes& target = b == 0xE8 ? s.call : s.jump;
        for (int shift = 24; shift >= 0; shift -= 8)
            target.push_back(static_cast<uint8_t>(absolute >> shift));
        // The field bytes never reach MAIN and are not scanned as opcodes; the last of them
        // becomes the next candidate's previous byte.
        prev = data[i + 3];
        i += 4;
    }
    rc.Flush();
    return s;
}

}  // namespace codectest
