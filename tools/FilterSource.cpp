#include "FilterSource.h"

namespace {

constexpr size_t kBufferSize = 1 << 20;

}  // namespace

bool CFilterSource::Init(lzma_vli filterId, uint32_t deltaDistance, std::string& error) {
  m_In.resize(kBufferSize);
  m_Mid.resize(kBufferSize);
  // Only the speed of the wrapping stage matters, never its ratio.
  lzma_lzma_preset(&m_Lzma, 0);
  m_Lzma.dict_size = 1 << 16;
  lzma_filter encoderChain[3] = {{filterId, nullptr},
                                 {LZMA_FILTER_LZMA2, &m_Lzma},
                                 {LZMA_VLI_UNKNOWN, nullptr}};
  if (filterId == LZMA_FILTER_DELTA) {
    m_Delta.type = LZMA_DELTA_TYPE_BYTE;
    m_Delta.dist = deltaDistance;
    encoderChain[0].options = &m_Delta;
  }
  lzma_ret result = lzma_raw_encoder(m_Encoder.Get(), encoderChain);
  if (result != LZMA_OK) {
    error = "filter encoder: " + DescribeLzmaResult(result);
    return false;
  }
  lzma_filter decoderChain[2] = {{LZMA_FILTER_LZMA2, &m_Lzma}, {LZMA_VLI_UNKNOWN, nullptr}};
  result = lzma_raw_decoder(m_Decoder.Get(), decoderChain);
  if (result != LZMA_OK) {
    error = "filter decoder: " + DescribeLzmaResult(result);
    return false;
  }
  return true;
}

bool CFilterSource::Produce(std::string& error) {
  if (m_InPos == m_InSize && !m_InEnd) {
    if (!ReadFully(m_Inner, m_In.data(), m_In.size(), m_InSize, error)) return false;
    m_InPos = 0;
    m_InEnd = m_InSize < m_In.size();
  }
  lzma_stream* stream = m_Encoder.Get();
  stream->next_in = m_In.data() + m_InPos;
  stream->avail_in = m_InSize - m_InPos;
  stream->next_out = m_Mid.data();
  stream->avail_out = m_Mid.size();
  const lzma_ret result = lzma_code(stream, m_InEnd ? LZMA_FINISH : LZMA_RUN);
  m_InPos = m_InSize - stream->avail_in;
  m_MidPos = 0;
  m_MidSize = m_Mid.size() - stream->avail_out;
  if (result == LZMA_STREAM_END) {
    m_EncoderDone = true;
  } else if (result != LZMA_OK) {
    error = "filter encoder: " + DescribeLzmaResult(result);
    return false;
  }
  return true;
}

bool CFilterSource::Read(uint8_t* data, size_t size, size_t& got, std::string& error) {
  got = 0;
  while (got < size && !m_DecoderDone) {
    if (m_MidPos == m_MidSize && !m_EncoderDone) {
      if (!Produce(error)) return false;
      continue;
    }
    lzma_stream* stream = m_Decoder.Get();
    stream->next_in = m_Mid.data() + m_MidPos;
    stream->avail_in = m_MidSize - m_MidPos;
    stream->next_out = data + got;
    stream->avail_out = size - got;
    const lzma_ret result = lzma_code(stream, LZMA_RUN);
    const size_t produced = (size - got) - stream->avail_out;
    const size_t consumed = (m_MidSize - m_MidPos) - stream->avail_in;
    m_MidPos += consumed;
    got += produced;
    if (result == LZMA_STREAM_END) {
      m_DecoderDone = true;
    } else if (result != LZMA_OK) {
      error = "filter decoder: " + DescribeLzmaResult(result);
      return false;
    } else if (produced == 0 && consumed == 0 && m_EncoderDone && m_MidPos == m_MidSize) {
      error = "filter decoder: the wrapped stream ended early";
      return false;
    }
    if (got > 0) break;
  }
  return true;
}
