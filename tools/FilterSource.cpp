/*
 * Produces the output of one liblzma filter (delta with a byte distance, or the filter given by
 * id) over an inner stream. The filter is encoded together with a fast LZMA2 stage, and a decoder
 * for LZMA2 alone undoes just that stage, so Read hands out the filtered bytes. Produce feeds the
 * encoder from the inner source into m_mid, and Read drains m_mid through the decoder. Init must
 * succeed before Read is called.
 */
#include "FilterSource.h"

namespace {

constexpr size_t kBufferSize = 1 << 20;

}  // namespace

bool CFilterSource::Init(lzma_vli filterId, uint32_t deltaDistance, std::string& error)
{
    m_in.resize(kBufferSize);
    m_mid.resize(kBufferSize);
    // Only the speed of the wrapping stage matters, never its ratio.
    lzma_lzma_preset(&m_lzma, 0);
    m_lzma.dict_size = 1 << 16;
    lzma_filter encoderChain[3] = {{filterId, nullptr},
                                   {LZMA_FILTER_LZMA2, &m_lzma},
                                   {LZMA_VLI_UNKNOWN, nullptr}};
    if (filterId == LZMA_FILTER_DELTA) {
        m_delta.type = LZMA_DELTA_TYPE_BYTE;
        m_delta.dist = deltaDistance;
        encoderChain[0].options = &m_delta;
    }
    lzma_ret result = lzma_raw_encoder(m_encoder.Get(), encoderChain);
    if (result != LZMA_OK) {
        error = "filter encoder: " + DescribeLzmaResult(result);
        return false;
    }
    // The decoder must use the same LZMA2 options as the encoder's second stage.
    lzma_filter decoderChain[2] = {{LZMA_FILTER_LZMA2, &m_lzma}, {LZMA_VLI_UNKNOWN, nullptr}};
    result = lzma_raw_decoder(m_decoder.Get(), decoderChain);
    if (result != LZMA_OK) {
        error = "filter decoder: " + DescribeLzmaResult(result);
        return false;
    }
    return true;
}

bool CFilterSource::Produce(std::string& error)
{
    if (m_inPos == m_inSize && !m_inEnd) {
        if (!ReadFully(m_inner, m_in.data(), m_in.size(), m_inSize, error))
            return false;
        m_inPos = 0;
        // A short fill means the inner stream has ended; from then on the encoder is driven with
        // LZMA_FINISH until it reports the stream end.
        m_inEnd = m_inSize < m_in.size();
    }
    lzma_stream* stream = m_encoder.Get();
    stream->next_in = m_in.data() + m_inPos;
    stream->avail_in = m_inSize - m_inPos;
    stream->next_out = m_mid.data();
    stream->avail_out = m_mid.size();
    const lzma_ret result = lzma_code(stream, m_inEnd ? LZMA_FINISH : LZMA_RUN);
    m_inPos = m_inSize - stream->avail_in;
    // Each call replaces m_mid, so Read calls Produce only once the previous output has been fully
    // consumed.
    m_midPos = 0;
    m_midSize = m_mid.size() - stream->avail_out;
    if (result == LZMA_STREAM_END) {
        m_encoderDone = true;
    } else if (result != LZMA_OK) {
        error = "filter encoder: " + DescribeLzmaResult(result);
        return false;
    }
    return true;
}

bool CFilterSource::Read(uint8_t* data, size_t size, size_t& got, std::string& error)
{
    got = 0;
    while (got < size && !m_decoderDone) {
        if (m_midPos == m_midSize && !m_encoderDone) {
            if (!Produce(error))
                return false;
            continue;
        }
        lzma_stream* stream = m_decoder.Get();
        stream->next_in = m_mid.data() + m_midPos;
        stream->avail_in = m_midSize - m_midPos;
        stream->next_out = data + got;
        stream->avail_out = size - got;
        const lzma_ret result = lzma_code(stream, LZMA_RUN);
        const size_t produced = (size - got) - stream->avail_out;
        const size_t consumed = (m_midSize - m_midPos) - stream->avail_in;
        m_midPos += consumed;
        got += produced;
        if (result == LZMA_STREAM_END) {
            m_decoderDone = true;
        } else if (result != LZMA_OK) {
            error = "filter decoder: " + DescribeLzmaResult(result);
            return false;
        } else if (produced == 0 && consumed == 0 && m_encoderDone && m_midPos == m_midSize) {
            error = "filter decoder: the wrapped stream ended early";
            return false;
        }
        // Returns as soon as any bytes are out, so reads are often short.
        if (got > 0)
            break;
    }
    return true;
}
