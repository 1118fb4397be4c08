// LZMA2 made of independently encoded blocks, encoded on several threads.
#pragma once

#include <lzma.h>

#include <cstdint>

#include "ByteSource.h"
#include "OutputFile.h"

// Cuts the input into blocks of a fixed size and encodes each with its own liblzma raw LZMA2
// encoder, so that each block starts with a chunk that resets the dictionary and states new
// properties. The blocks are joined into one LZMA2 stream with a single end marker, which lets
// a decoder split the stream at those chunks and decode the blocks on threads of its own.
class CLzma2BlockEncoder {
public:
    // blockSize > 0; threads >= 1 is the number of blocks encoded at the same time.
    CLzma2BlockEncoder(const lzma_options_lzma& options, uint64_t blockSize, unsigned threads)
        : m_options(options), m_blockSize(blockSize), m_threads(threads)
    {
    }

    // Encodes all of source into out (blocks in input order). Sets packedSize to the bytes
    // written and unpackedSize to the bytes read. Returns false with a reason in error.
    bool Encode(IByteSource& source, COutputFile& out, uint64_t& packedSize, uint64_t& unpackedSize,
                std::string& error);

private:
    lzma_options_lzma m_options;
    uint64_t m_blockSize;
    unsigned m_threads;
};
