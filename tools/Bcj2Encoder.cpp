#include "Bcj2Encoder.h"

#include <cstring>

namespace {

constexpr size_t kWindowSize = 1 << 20;
constexpr int kProbabilityBits = 11;
constexpr int kMoveBits = 5;
constexpr uint32_t kTopValue = 1u << 24;

bool IsBranchOpcode(uint8_t previous, uint8_t current) {
  return (current & 0xFE) == 0xE8 || (previous == 0x0F && (current & 0xF0) == 0x80);
}

}  // namespace

CBcj2Encoder::CBcj2Encoder(IByteSource& inner, uint64_t totalSize)
    : m_Inner(inner),
      m_TargetLimit(totalSize > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(totalSize)) {
  for (uint16_t& probability : m_Probabilities) probability = 1 << (kProbabilityBits - 1);
  m_In.resize(kWindowSize);
}

void CBcj2Encoder::ShiftLow() {
  if (static_cast<uint32_t>(m_Low) < 0xFF000000u || (m_Low >> 32) != 0) {
    uint8_t carry = static_cast<uint8_t>(m_Low >> 32);
    uint8_t pending = m_Cache;
    do {
      m_RangeCoder.push_back(static_cast<uint8_t>(pending + carry));
      pending = 0xFF;
    } while (--m_CacheSize != 0);
    m_Cache = static_cast<uint8_t>(m_Low >> 24);
  }
  ++m_CacheSize;
  m_Low = (m_Low & 0x00FFFFFF) << 8;
}

void CBcj2Encoder::EncodeBit(uint16_t& probability, bool bit) {
  const uint32_t bound = (m_Range >> kProbabilityBits) * probability;
  if (!bit) {
    m_Range = bound;
    probability += ((1 << kProbabilityBits) - probability) >> kMoveBits;
  } else {
    m_Low += bound;
    m_Range -= bound;
    probability -= probability >> kMoveBits;
  }
  // Normalising right after each bit, as the decoder does, keeps the byte counts in step.
  while (m_Range < kTopValue) {
    m_Range <<= 8;
    ShiftLow();
  }
}

void CBcj2Encoder::Flush() {
  for (int i = 0; i < 5; ++i) ShiftLow();
  m_Flushed = true;
}

bool CBcj2Encoder::Refill(std::string& error) {
  // Keep the unconsumed tail: a branch needs its four operand bytes in the window.
  const size_t left = m_InSize - m_InPos;
  std::memmove(m_In.data(), m_In.data() + m_InPos, left);
  m_InPos = 0;
  m_InSize = left;
  size_t got = 0;
  if (!ReadFully(m_Inner, m_In.data() + left, m_In.size() - left, got, error)) return false;
  m_InSize += got;
  m_InEnd = got < m_In.size() - left;
  return true;
}

bool CBcj2Encoder::Read(uint8_t* data, size_t size, size_t& got, std::string& error) {
  got = 0;
  while (got < size) {
    if (m_InSize - m_InPos < 5 && !m_InEnd) {
      if (!Refill(error)) return false;
      continue;
    }
    if (m_InPos == m_InSize) {
      if (!m_Flushed) Flush();
      break;
    }
    const uint8_t current = m_In[m_InPos++];
    data[got++] = current;
    ++m_Position;
    if (!IsBranchOpcode(m_Previous, current)) {
      m_Previous = current;
      continue;
    }
    uint16_t& probability = current == 0xE8   ? m_Probabilities[m_Previous]
                            : current == 0xE9 ? m_Probabilities[256]
                                              : m_Probabilities[257];
    bool convert = false;
    uint32_t target = 0;
    // The decoder asks for a bit even when fewer than four bytes follow; it must read 0 then.
    if (m_InSize - m_InPos >= 4) {
      const uint8_t* operand = m_In.data() + m_InPos;
      const uint32_t relative = static_cast<uint32_t>(operand[0]) |
                                (static_cast<uint32_t>(operand[1]) << 8) |
                                (static_cast<uint32_t>(operand[2]) << 16) |
                                (static_cast<uint32_t>(operand[3]) << 24);
      target = relative + static_cast<uint32_t>(m_Position + 4);
      convert = target < m_TargetLimit;
    }
    EncodeBit(probability, convert);
    if (!convert) {
      m_Previous = current;
      continue;
    }
    std::vector<uint8_t>& stream = current == 0xE8 ? m_Call : m_Jump;
    for (int shift = 24; shift >= 0; shift -= 8) {
      stream.push_back(static_cast<uint8_t>(target >> shift));
    }
    m_Previous = m_In[m_InPos + 3];
    m_InPos += 4;
    m_Position += 4;
  }
  return true;
}
