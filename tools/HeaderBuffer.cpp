/*
 * Writes the 7z header encodings into one growing byte vector: little-endian fixed integers, the
 * variable-length number, packed bits, and property heads that can be aligned with a dummy
 * property. Every write goes through WriteByte, so alignment is measured from the buffer's start.
 */
#include "HeaderBuffer.h"

namespace {

constexpr uint8_t kDummy = 25;

}  // namespace

void CHeaderBuffer::WriteUInt32(uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        WriteByte(static_cast<uint8_t>(value >> (8 * i)));
}

void CHeaderBuffer::WriteUInt64(uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        WriteByte(static_cast<uint8_t>(value >> (8 * i)));
}

size_t CHeaderBuffer::NumberSize(uint64_t value)
{
    size_t extra = 0;
    while (extra < 8 && value >= (1ull << (7 * (extra + 1))))
        ++extra;
    return extra + 1;
}

void CHeaderBuffer::WriteNumber(uint64_t value)
{
    const size_t extra = NumberSize(value) - 1;
    // The low byte of 0xFF00 >> extra holds extra leading ones. For 300, extra is 1, so the first
    // byte is 0x80 | (300 >> 8) = 0x81, followed by 0x2C.
    uint8_t first = static_cast<uint8_t>(0xFF00u >> extra);
    if (extra < 8)
        first |= static_cast<uint8_t>(value >> (8 * extra));
    WriteByte(first);
    for (size_t i = 0; i < extra; ++i)
        WriteByte(static_cast<uint8_t>(value >> (8 * i)));
}

void CHeaderBuffer::WriteBits(const std::vector<bool>& bits)
{
    uint8_t current = 0;
    size_t used = 0;
    for (bool bit : bits) {
        current = static_cast<uint8_t>(current | (bit ? 0x80u >> used : 0u));
        if (++used == 8) {
            WriteByte(current);
            current = 0;
            used = 0;
        }
    }
    if (used != 0)
        WriteByte(current);
}

void CHeaderBuffer::WritePropertyHead(uint8_t id, uint64_t size, unsigned align, size_t prefixBytes)
{
    if (align > 1) {
        const size_t head = 1 + NumberSize(size) + prefixBytes;
        // Padding brings the end of the head to a multiple of align. With align 8, 13 bytes
        // written, a one-byte size and prefix 2, the head is 4 and padding is 7: a dummy of size
        // 5. The values then start at 24.
        size_t padding = (align - (m_bytes.size() + head) % align) % align;
        if (padding != 0) {
            // The dummy property takes at least its id and a one-byte size.
            if (padding < 2)
                padding += align;
            WriteByte(kDummy);
            WriteNumber(padding - 2);
            for (size_t i = 2; i < padding; ++i)
                WriteByte(0);
        }
    }
    WriteByte(id);
    WriteNumber(size);
}
