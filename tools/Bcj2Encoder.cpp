/*
 * Passes the input through unchanged except where IsBranchOpcode matches: there a range-coded bit
 * records whether the following four-byte relative operand was replaced by an absolute target, and
 * each replaced operand leaves the main stream and goes big-endian into the CALL or JUMP vector.
 * Read drives everything: it refills a sliding window from the inner source, picks one of 258
 * adaptive probabilities and calls EncodeBit, whose ShiftLow emits range-coder bytes with carry
 * propagation. Once the input ends, Flush pushes out the coder state and the side streams are
 * complete.
 */
#include "Bcj2Encoder.h"

#include <cstring>

namespace {

constexpr size_t kWindowSize = 1 << 20;
// Probabilities are 11-bit fractions of 2048 that start at 1024 (even odds); each update moves
// them 1/32 of the way toward the coded bit.
constexpr int kProbabilityBits = 11;
constexpr int kMoveBits = 5;
constexpr uint32_t kTopValue = 1u << 24;

bool IsBranchOpcode(uint8_t previous, uint8_t current)
{
    return (current & 0xFE) == 0xE8 || (previous == 0x0F && (current & 0xF0) == 0x80);
}

}  // namespace

CBcj2Encoder::CBcj2Encoder(IByteSource& inner, uint64_t totalSize)
    : m_inner(inner),
      m_targetLimit(totalSize > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(totalSize))
{
    for (uint16_t& probability : m_probabilities)
        probability = 1 << (kProbabilityBits - 1);
    m_in.resize(kWindowSize);
}

// Emits a top byte of low only once no carry can still reach it: bytes of 0xFF are held back and
// counted in m_cacheSize. When bit 32 is set, the carry is added to the cached byte and to each
// held 0xFF, turning those into 0x00. The initial cache of 0 with size 1 makes the first emitted
// byte 0.
void CBcj2Encoder::ShiftLow()
{
    if (static_cast<uint32_t>(m_low) < 0xFF000000u || (m_low >> 32) != 0) {
        uint8_t carry = static_cast<uint8_t>(m_low >> 32);
        uint8_t pending = m_cache;
        do {
            m_rangeCoder.push_back(static_cast<uint8_t>(pending + carry));
            pending = 0xFF;
        } while (--m_cacheSize != 0);
        m_cache = static_cast<uint8_t>(m_low >> 24);
    }
    ++m_cacheSize;
    m_low = (m_low & 0x00FFFFFF) << 8;
}

void CBcj2Encoder::EncodeBit(uint16_t& probability, bool bit)
{
    const uint32_t bound = (m_range >> kProbabilityBits) * probability;
    if (!bit) {
        m_range = bound;
        probability += ((1 << kProbabilityBits) - probability) >> kMoveBits;
    } else {
        m_low += bound;
        m_range -= bound;
        probability -= probability >> kMoveBits;
    }
    // Normalising right after each bit, as the decoder does, keeps the byte counts in step.
    while (m_range < kTopValue) {
        m_range <<= 8;
        ShiftLow();
    }
}

void CBcj2Encoder::Flush()
{
    // Five shifts push out the cached byte and all four bytes of the 32-bit low.
    for (int i = 0; i < 5; ++i)
        ShiftLow();
    m_flushed = true;
}

bool CBcj2Encoder::Refill(std::string& error)
{
    // Keep the unconsumed tail: a branch needs its four operand bytes in the window.
    const size_t left = m_inSize - m_inPos;
    std::memmove(m_in.data(), m_in.data() + m_inPos, left);
    m_inPos = 0;
    m_inSize = left;
    size_t got = 0;
    if (!ReadFully(m_inner, m_in.data() + left, m_in.size() - left, got, error))
        return false;
    m_inSize += got;
    m_inEnd = got < m_in.size() - left;
    return true;
}

bool CBcj2Encoder::Read(uint8_t* data, size_t size, size_t& got, std::string& error)
{
    got = 0;
    while (got < size) {
        // With fewer than five bytes left, an opcode might lack its operand, so the window is
        // refilled first unless the source has already ended.
        if (m_inSize - m_inPos < 5 && !m_inEnd) {
            if (!Refill(error))
                return false;
            continue;
        }
        if (m_inPos == m_inSize) {
            if (!m_flushed)
                Flush();
            break;
        }
        const uint8_t current = m_in[m_inPos++];
        data[got++] = current;
        ++m_position;
        if (!IsBranchOpcode(m_previous, current)) {
            m_previous = current;
            continue;
        }
        // 0xE8 picks its probability by the byte before it, while 0xE9 and the two-byte 0x0F form
        // each share one fixed slot.
        uint16_t& probability = current == 0xE8   ? m_probabilities[m_previous]
                                : current == 0xE9 ? m_probabilities[256]
                                                  : m_probabilities[257];
        bool convert = false;
        uint32_t target = 0;
        // The decoder asks for a bit even when fewer than four bytes follow; it must read 0 then.
        if (m_inSize - m_inPos >= 4) {
            const uint8_t* operand = m_in.data() + m_inPos;
            const uint32_t relative = static_cast<uint32_t>(operand[0]) |
                                      (static_cast<uint32_t>(operand[1]) << 8) |
                                      (static_cast<uint32_t>(operand[2]) << 16) |
                                      (static_cast<uint32_t>(operand[3]) << 24);
            // m_position already counts the opcode, so the target is measured from the end of the
            // operand: an opcode at offset 99 with operand 0x10 gives 0x10 + 104 = 120.
            target = relative + static_cast<uint32_t>(m_position + 4);
            convert = target < m_targetLimit;
        }
        EncodeBit(probability, convert);
        if (!convert) {
            m_previous = current;
            continue;
        }
        std::vector<uint8_t>& stream = current == 0xE8 ? m_call : m_jump;
        for (int shift = 24; shift >= 0; shift -= 8) {
            stream.push_back(static_cast<uint8_t>(target >> shift));
        }
        // The operand's last byte becomes the previous byte, as it is what the decoder writes
        // last.
        m_previous = m_in[m_inPos + 3];
        m_inPos += 4;
        m_position += 4;
    }
    return true;
}
