// The reflected CRC-32 (polynomial 0xEDB88320) at memory speed.
#pragma once

#include <cstddef>
#include <cstdint>

// Continues `crc` (0 for a fresh start; a previous result to chain) over `size` bytes, with the
// same convention as liblzma's lzma_crc32. Folds 64 bytes per step with carry-less multiplies
// where the processor has them (every x86-64 processor since 2010), else slices 8 bytes per
// step through tables. Safe to call from any thread.
uint32_t Crc32Fast(uint32_t crc, const void* data, size_t size);

// The table version alone, so that tests can hold both paths against each other.
uint32_t Crc32Sliced(uint32_t crc, const void* data, size_t size);

// True when Crc32Fast uses carry-less multiplies on this processor.
bool Crc32UsesClmul();
