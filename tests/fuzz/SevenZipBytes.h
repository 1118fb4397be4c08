// The byte-level facts of the 7z format that the mutation engine needs: the signature, the start
// header's layout, numbers and CRC-32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

using CBytes = std::vector<uint8_t>;

namespace NSevenZipBytes {

constexpr uint8_t kSignature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
constexpr size_t kStartHeaderSize = 32;
// Offsets inside the start header.
constexpr size_t kStartHeaderCrcOffset = 8;  // CRC-32 of the 20 bytes from kNextOffsetOffset
constexpr size_t kNextOffsetOffset = 12;     // 8 bytes, from the end of the start header
constexpr size_t kNextSizeOffset = 20;       // 8 bytes
constexpr size_t kNextCrcOffset = 28;        // 4 bytes, CRC-32 of the next header

uint32_t Crc32(const uint8_t* data, size_t size);

uint64_t LoadLe(const uint8_t* data, size_t size);
void StoreLe(uint8_t* data, size_t size, uint64_t value);

// Appends `value` as a 7z number of `extraBytes` bytes behind the first (0..8); a count too
// small for the value is raised to the shortest that holds it.
void AppendNumber(CBytes& out, uint64_t value, int extraBytes = -1);
// Bytes the shortest encoding of `value` takes.
size_t NumberLength(uint64_t value);
// Reads a 7z number at data[0..size); false when it is cut off. `length` gets its bytes.
bool ReadNumber(const uint8_t* data, size_t size, uint64_t& value, size_t& length);

// Offset of the first signature at or after `from`, or SIZE_MAX.
size_t FindSignature(const CBytes& data, size_t from = 0);

}  // namespace NSevenZipBytes
