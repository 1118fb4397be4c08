// Test data for the codec tests: real machine code, random bytes, streams made by liblzma's own
// encoders, and the 7z archives of libarchive's test suite.
#pragma once

#include <lzma.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace codectest {

using CBytes = std::vector<uint8_t>;

// A whole file, or empty when it cannot be read.
CBytes ReadWholeFile(const std::string& path);

// A PE file from the Wine prefix's system folder (x86-64 machine code), e.g. "shell32.dll";
// empty when missing.
CBytes WineSystemFile(const char* name);

// A 7z archive of libarchive's test suite, committed under tests/fixtures/libarchive; empty when
// missing. `name` without folder, e.g. "test_read_format_7zip_bcj2_copy_1.7z".
CBytes LibarchiveFixture(const char* name);

// Reproducible pseudo-random bytes.
CBytes RandomBytes(size_t size, uint32_t seed);

// Pseudo-random bytes where branch opcodes, 00/FF displacement bytes and the other patterns the
// branch converters look for are frequent, so that every path of a converter is taken.
CBytes BranchHeavyBytes(size_t size, uint32_t seed);

// `data` as liblzma's encoder for filter `filterId` (with `options`, may be null) transforms it:
// encoded through the chain {filter, LZMA2} and unpacked again by a plain LZMA2 decoder.
CBytes LiblzmaFiltered(lzma_vli filterId, void* options, const CBytes& data);

// A raw LZMA2 stream of `data` made by liblzma, with the end marker.
CBytes LiblzmaLzma2(const CBytes& data, uint32_t dictSize, uint32_t preset = 1);

// An LZMA2 stream with a dictionary reset every `blockSize` bytes of data: independent liblzma
// streams of each piece, joined with all end markers but the last removed.
CBytes LiblzmaLzma2Blocks(const CBytes& data, size_t blockSize, uint32_t dictSize,
                          uint32_t preset = 1);

// The LZMA2 property byte for a dictionary of `dictSize` bytes (the smallest that holds it).
uint8_t Lzma2PropertyFor(uint32_t dictSize);

// Unpacks a raw LZMA stream without end marker whose 5 property bytes are `props` and whose
// unpacked size is `size`, with liblzma.
CBytes LiblzmaUnpackLzma1(const uint8_t* props, const uint8_t* packed, size_t packedSize,
                          size_t size);

// The standard CRC-32 of `data`.
uint32_t Crc32(const CBytes& data);

// Bytes [offset, offset + size) of `data`.
CBytes Slice(const CBytes& data, size_t offset, size_t size);

}  // namespace codectest
