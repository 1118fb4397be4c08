// The bytes of a 7z header as they are being written, in the encodings the format uses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Grows in memory; nothing here fails except allocation.
class CHeaderBuffer {
public:
    // Appends bytes as they are.
    void WriteByte(uint8_t value) { m_bytes.push_back(value); }
    void WriteBytes(const uint8_t* data, size_t size)
    {
        m_bytes.insert(m_bytes.end(), data, data + size);
    }

    // Fixed-size little-endian numbers (CRCs, attributes, times).
    void WriteUInt32(uint32_t value);
    void WriteUInt64(uint64_t value);

    // The variable-length number: the count of leading one bits of the first byte tells how many
    // little-endian bytes follow; the first byte's remaining bits hold the highest part.
    void WriteNumber(uint64_t value);

    // Bits packed most significant first, the last byte padded with zero bits.
    void WriteBits(const std::vector<bool>& bits);

    // A property of the files section with its size. When align is above 1, a kDummy property
    // is put in front if needed so that the property's values, which follow its size and
    // prefixBytes more bytes (the "all defined" and "external" bytes), start at a multiple of
    // align within the buffer.
    void WritePropertyHead(uint8_t id, uint64_t size, unsigned align, size_t prefixBytes);

    // The bytes WriteNumber takes for value: 1 to 9.
    static size_t NumberSize(uint64_t value);

    // Everything written so far.
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};
