// A branch converter or Delta filter applied to a stream by liblzma's own encoder.
#pragma once

#include <lzma.h>

#include <vector>

#include "ByteSource.h"
#include "LzmaStream.h"

// liblzma has no stand-alone filter encoder: a raw encoder chain must end in LZMA or LZMA2.
// So the data goes through the chain [filter, LZMA2 at its fastest] and liblzma's LZMA2 decoder
// unwraps the result again. What comes out is the filtered stream exactly as liblzma's filter
// encoder made it, over the whole input, so the filter's position and state run on without a
// break (which cutting the input into separately encoded blocks would not give).
class CFilterSource : public IByteSource {
public:
    // Borrows inner, which must outlive the source.
    explicit CFilterSource(IByteSource& inner) : m_inner(inner) {}

    // Starts the coders for filterId (LZMA_FILTER_X86, _POWERPC, _IA64, _ARM, _ARMTHUMB,
    // _SPARC or _DELTA; deltaDistance 1..256 is used only for Delta). Returns false with a reason.
    bool Init(lzma_vli filterId, uint32_t deltaDistance, std::string& error);

    bool Read(uint8_t* data, size_t size, size_t& got, std::string& error) override;

private:
    bool Produce(std::string& error);

    IByteSource& m_inner;
    CLzmaStream m_encoder;
    CLzmaStream m_decoder;
    lzma_options_delta m_delta{};
    lzma_options_lzma m_lzma{};
    std::vector<uint8_t> m_in;  // input read from inner, m_inPos.. not yet encoded
    size_t m_inPos = 0;
    size_t m_inSize = 0;
    bool m_inEnd = false;        // inner reported its end
    std::vector<uint8_t> m_mid;  // LZMA2 bytes, m_midPos.. not yet decoded
    size_t m_midPos = 0;
    size_t m_midSize = 0;
    bool m_encoderDone = false;
    bool m_decoderDone = false;
};
