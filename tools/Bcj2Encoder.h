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
  const std::vector<uint8_t>& CallStream() const { return m_Call; }
  const std::vector<uint8_t>& JumpStream() const { return m_Jump; }
  const std::vector<uint8_t>& RangeCoderStream() const { return m_RangeCoder; }

  // Bytes taken from inner so far: the BCJ2 coder's output size once the end was reported.
  uint64_t InputSize() const { return m_Position; }

 private:
  bool Refill(std::string& error);
  void EncodeBit(uint16_t& probability, bool bit);
  void ShiftLow();
  void Flush();

  IByteSource& m_Inner;
  uint32_t m_TargetLimit;      // absolute targets below it are converted
  std::vector<uint8_t> m_In;   // input window; m_InPos..m_InSize not yet consumed
  size_t m_InPos = 0;
  size_t m_InSize = 0;
  bool m_InEnd = false;
  uint64_t m_Position = 0;     // input bytes consumed, the decoder's output position
  uint8_t m_Previous = 0;      // last byte of the decoder's output
  uint16_t m_Probabilities[258];
  uint64_t m_Low = 0;          // range encoder: 33 significant bits
  uint32_t m_Range = 0xFFFFFFFF;
  uint8_t m_Cache = 0;
  uint64_t m_CacheSize = 1;
  bool m_Flushed = false;
  std::vector<uint8_t> m_Call;
  std::vector<uint8_t> m_Jump;
  std::vector<uint8_t> m_RangeCoder;
};
