// The BCJ2 x86 branch converter: splits a stream into the main bytes, the CALL and JUMP targets
// and the range-coded choices. It is the inverse of the four-stream BCJ2 decoder.
#pragma once

#include <cstdint>
#include <vector>

#include "ByteSource.h"

// Reading the source gives the MAIN stream; the three other streams collect in memory and are
// complete once Read has reported the end.
class CBcj2Encoder : public IByteSource {
public:
    // Borrows inner. totalSize is the length of inner's stream: a call or jump is converted only
    // when its absolute target lies inside it, which is what makes real code compress better.
    CBcj2Encoder(IByteSource& inner, uint64_t totalSize);

    bool Read(uint8_t* data, size_t size, size_t& got, std::string& error) override;

    // CALL and JUMP: converted targets, 32-bit big-endian each. RangeCoderStream: one bit per
    // branch opcode (converted or not), flushed at the end.
    const std::vector<uint8_t>& CallStream() const { return m_call; }
    const std::vector<uint8_t>& JumpStream() const { return m_jump; }
    const std::vector<uint8_t>& RangeCoderStream() const { return m_rangeCoder; }

    // Bytes taken from inner so far: the BCJ2 coder's output size once the end was reported.
    uint64_t InputSize() const { return m_position; }

private:
    bool Refill(std::string& error);
    void EncodeBit(uint16_t& probability, bool bit);
    void ShiftLow();
    void Flush();

    IByteSource& m_inner;
    uint32_t m_targetLimit;     // absolute targets below it are converted
    std::vector<uint8_t> m_in;  // input window; m_inPos..m_inSize not yet consumed
    size_t m_inPos = 0;
    size_t m_inSize = 0;
    bool m_inEnd = false;
    uint64_t m_position = 0;  // input bytes consumed, the decoder's output position
    uint8_t m_previous = 0;   // last byte of the decoder's output
    uint16_t m_probabilities[258];
    uint64_t m_low = 0;  // range encoder: 33 significant bits
    uint32_t m_range = 0xFFFFFFFF;
    uint8_t m_cache = 0;
    uint64_t m_cacheSize = 1;
    bool m_flushed = false;
    std::vector<uint8_t> m_call;
    std::vector<uint8_t> m_jump;
    std::vector<uint8_t> m_rangeCoder;
};
