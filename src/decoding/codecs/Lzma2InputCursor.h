// Buffered reading of a packed LZMA2 stream for the decoder's own use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decoding/codecs/CodecAllocator.h"
#include "decoding/codecs/Lzma2DecMt.h"

// Reads from an ILzma2Input into a page buffer counted in `meter` (not null) and hands the bytes
// out, counting those handed out. After the input ends or fails, no further reads are made. Used
// by one thread.
class CLzma2InputCursor {
public:
    CLzma2InputCursor(ILzma2Input* input, CCodecMemoryMeter* meter)
        : m_input(input), m_buffer(meter)
    {
    }
    CLzma2InputCursor(const CLzma2InputCursor&) = delete;
    CLzma2InputCursor& operator=(const CLzma2InputCursor&) = delete;

    // Allocates the read buffer; false when memory runs out.
    bool Init(size_t bufferSize);

    // Makes at least one byte available, reading if the buffer is empty. False at the end of the
    // input or after a failed read (ShortResult() tells which).
    bool Fill();
    // The buffered bytes not yet handed out.
    const uint8_t* Data() const { return m_buffer.Data() + m_pos; }
    size_t Available() const { return m_limit - m_pos; }
    // Hands out `count` of the available bytes.
    void Skip(size_t count);
    // Hands out up to `count` bytes into `dest`, reading as needed; returns how many came.
    size_t Take(uint8_t* dest, size_t count);

    // Bytes handed out so far.
    uint64_t Consumed() const { return m_consumed; }
    // SZ_ERROR_READ after a failed read, else SZ_ERROR_INPUT_EOF: what running out means.
    ESzResult ShortResult() const { return m_failed ? SZ_ERROR_READ : SZ_ERROR_INPUT_EOF; }

private:
    ILzma2Input* m_input;
    CMeteredBuffer m_buffer;
    size_t m_pos = 0;
    size_t m_limit = 0;
    uint64_t m_consumed = 0;
    bool m_ended = false;  // the input ended or failed: no more reads
    bool m_failed = false;
};
