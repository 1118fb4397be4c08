// The standard reflected CRC-32 (polynomial 0xEDB88320) of the 7z format.
#pragma once

#include <windows.h>

#include <cstddef>

#include "decoding/codecs/Crc32Fast.h"

// Continues `crc` (0 for a fresh start) over `size` bytes; chaining gives the CRC of the whole.
inline UINT32 Crc32Update(UINT32 crc, const void* data, size_t size)
{
    return Crc32Fast(crc, data, size);
}

// The CRC-32 of `size` bytes.
inline UINT32 Crc32(const void* data, size_t size)
{
    return Crc32Update(0, data, size);
}
