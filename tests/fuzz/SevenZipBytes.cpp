/*
 * Byte-level helpers for 7z archives: CRC-32 through liblzma, little-endian loads and stores of up
 * to eight bytes, the 7z variable-length number encoding, and a search for the signature.
 */
#include "fuzz/SevenZipBytes.h"

#include <lzma.h>

#include <cstring>

namespace NSevenZipBytes {

uint32_t Crc32(const uint8_t* data, size_t size)
{
    return lzma_crc32(data, size, 0);
}

uint64_t LoadLe(const uint8_t* data, size_t size)
{
    uint64_t value = 0;
    for (size_t i = 0; i < size; i++)
        value |= static_cast<uint64_t>(data[i]) << (8 * i);
    return value;
}

void StoreLe(uint8_t* data, size_t size, uint64_t value)
{
    for (size_t i = 0; i < size; i++)
        data[i] = static_cast<uint8_t>(value >> (8 * i));
}

// A value below 2^(7k) fits in k bytes: 127 takes 1, 128 takes 2, and values of 2^56 or more take
// 9.
size_t NumberLength(uint64_t value)
{
    for (int extra = 0; extra < 8; extra++) {
        if (value < (uint64_t{1} << (7 * (extra + 1))))
            return static_cast<size_t>(extra) + 1;
    }
    return 9;
}

void AppendNumber(CBytes& out, uint64_t value, int extraBytes)
{
    const int shortest = static_cast<int>(NumberLength(value)) - 1;
    // `extraBytes` may ask for a longer encoding than needed; it is raised to the shortest and
    // capped at 8.
    int extra = extraBytes < shortest ? shortest : extraBytes;
    if (extra > 8)
        extra = 8;
    if (extra == 8) {
        out.push_back(0xFF);
    } else {
        const uint8_t mask = static_cast<uint8_t>((0xFF00u >> extra) & 0xFF);
        // The mask sets `extra` leading one bits, and the value's top bits fill the rest of the
        // first byte: 300 with one extra byte is 0x81 then 0x2C.
        out.push_back(static_cast<uint8_t>(mask | (value >> (8 * extra))));
    }
    for (int i = 0; i < extra; i++)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

bool ReadNumber(const uint8_t* data, size_t size, uint64_t& value, size_t& length)
{
    if (size == 0)
        return false;
    const uint8_t first = data[0];
    int extra = 0;
    // The count of leading one bits in the first byte, at most 8, is the number of bytes that
    // follow.
    while (extra < 8 && (first & (0x80 >> extra)) != 0)
        extra++;
    if (size < static_cast<size_t>(extra) + 1)
        return false;
    value = LoadLe(data + 1, static_cast<size_t>(extra));
    if (extra < 8) {
        // Below eight extra bytes, the first byte's low bits are the value's top: 0x81 0x2C gives
        // 0x2C | (1 << 8) = 300.
        const uint64_t high = first & ((1u << (7 - extra)) - 1);
        value |= high << (8 * extra);
    }
    length = static_cast<size_t>(extra) + 1;
    return true;
}

size_t FindSignature(const CBytes& data, size_t from)
{
    // Returns SIZE_MAX when no signature starts at or after `from`, including a `from` past the
    // end.
    for (size_t i = from; i + sizeof(kSignature) <= data.size(); i++) {
        if (std::memcmp(data.data() + i, kSignature, sizeof(kSignature)) == 0)
            return i;
    }
    return SIZE_MAX;
}

}  // namespace NSevenZipBytes
