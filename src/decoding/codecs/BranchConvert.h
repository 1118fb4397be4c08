// Branch converters: in-place transforms that turn the relative targets of branch and call
// instructions into absolute ones (encoding) and back (decoding), so that repeated calls to one
// routine look alike to the compressor. Byte-exact with liblzma's filters of the same names at
// start offset 0.
//
// Each converter works on data[0, size) whose first byte sits at stream position `ip` and returns
// the number of leading bytes that are final. The caller keeps the remaining bytes (fewer than
// one unit: 5 for x86, 4 for PowerPC, ARM, ARM-Thumb and SPARC, 16 for IA-64), presents them again
// at the front of the next call with `ip` advanced by the returned count, and passes them on
// unchanged at the end of the data. A buffer shorter than one unit gives 0. `encoding` non-zero
// encodes, 0 decodes. Thread-safe: no shared state.
#pragma once

#include <cstddef>
#include <cstdint>

// x86 CALL (E8) and JMP (E9) rel32. `state` carries what the converter knows about the opcodes
// just before the buffer: 0 at the start of a stream, then whatever the previous call left.
size_t x86_Convert(uint8_t* data, size_t size, uint32_t ip, uint32_t* state, int encoding);

// PowerPC "bl" (opcode 18 with AA=0, LK=1), big-endian, 4-byte aligned.
size_t PPC_Convert(uint8_t* data, size_t size, uint32_t ip, int encoding);

// IA-64 bundles of 16 bytes: the br.call slots the bundle template marks.
size_t IA64_Convert(uint8_t* data, size_t size, uint32_t ip, int encoding);

// ARM "BL" (condition always), little-endian, 4-byte aligned.
size_t ARM_Convert(uint8_t* data, size_t size, uint32_t ip, int encoding);

// ARM-Thumb BL pairs (two 16-bit halves), little-endian, 2-byte aligned.
size_t ARMT_Convert(uint8_t* data, size_t size, uint32_t ip, int encoding);

// SPARC "call" with a displacement that fits in 23 bits, big-endian, 4-byte aligned.
size_t SPARC_Convert(uint8_t* data, size_t size, uint32_t ip, int encoding);
