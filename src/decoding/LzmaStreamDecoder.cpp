#include "decoding/LzmaStreamDecoder.h"

#include <cstring>
#include <new>

#include "base/StreamUtils.h"
#include "decoding/LzmaResult.h"
#include "decoding/codecs/CodecAllocator.h"
#include "decoding/codecs/LzmaOutputBound.h"

namespace {

constexpr UINT32 kPropertiesSize = 5;
// Property bytes above this have a pb larger than 4.
constexpr BYTE kMaxLcLpPb = 9 * 5 * 5 - 1;
constexpr UINT64 kUnknownSize = LZMA_VLI_UNKNOWN;
// More packed bytes than the last literal, the end check and an end marker can take together
// (fewer than 60: every decoded bit takes at most one byte). See DecodeLoop.
constexpr UINT32 kEndReserve = 128;
// liblzma's decoder state besides the dictionary: the probabilities (24 KiB at most, for
// lc + lp = 4) and the coders around them.
constexpr UINT64 kDecoderStateSize = 64 << 10;

}  // namespace

CLzmaStreamDecoder::CLzmaStreamDecoder() : m_allocator(MakeCodecAllocator(nullptr)), m_stream()
{
    m_stream.allocator = &m_allocator;
}

CLzmaStreamDecoder::~CLzmaStreamDecoder()
{
    if (m_streamInitialised)
        lzma_end(&m_stream);
}

UINT32 CLzmaStreamDecoder::DictionarySize(const UINT64* inSize, const UINT64* outSize) const
{
    UINT64 size = m_declaredDictionary;
    if (outSize != nullptr && *outSize < size)
        size = *outSize;
    if (inSize != nullptr && MaxLzmaOutput(*inSize) < size)
        size = MaxLzmaOutput(*inSize);
    return static_cast<UINT32>(size < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : size);
}

HRESULT CLzmaStreamDecoder::InitDecoder(UINT64 uncompressedSize, UINT32 dictionarySize)
{
    m_options.dict_size = dictionarySize;
    // With a known size liblzma stops there and then accepts either a clean range coder end or an
    // end marker; with an unknown size it needs the end marker.
    m_options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    m_options.ext_size_low = static_cast<uint32_t>(uncompressedSize);
    m_options.ext_size_high = static_cast<uint32_t>(uncompressedSize >> 32);
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &m_options}, {LZMA_VLI_UNKNOWN, nullptr}};
    // A stream that was set up before keeps its allocations (the dictionary among them) when the
    // dictionary size stays the same.
    m_streamInitialised = true;
    return ResultFromLzma(lzma_raw_decoder(&m_stream, filters));
}

STDMETHODIMP CLzmaStreamDecoder::SetDecoderProperties(const BYTE* data, UINT32 size)
{
    if (size < kPropertiesSize || data[0] > kMaxLcLpPb)
        return E_NOTIMPL;
    const UINT32 lc = data[0] % 9;
    const UINT32 lp = (data[0] / 9) % 5;
    const UINT32 pb = data[0] / 45;
    if (lc + lp > LZMA_LCLP_MAX)
        return E_NOTIMPL;
    m_options = lzma_options_lzma();
    m_options.lc = lc;
    m_options.lp = lp;
    m_options.pb = pb;
    m_declaredDictionary = static_cast<UINT32>(data[1]) | (static_cast<UINT32>(data[2]) << 8) |
                           (static_cast<UINT32>(data[3]) << 16) |
                           (static_cast<UINT32>(data[4]) << 24);
    m_propertiesSet = true;

    // The end check needs a few bytes of lookahead in one piece, whatever size was asked for.
    const UINT32 wanted = m_inBufferSize > kEndReserve ? m_inBufferSize : kEndReserve;
    if (m_inBuffer && m_inAllocated == wanted)
        return S_OK;
    m_inBuffer.reset();
    m_inAllocated = 0;
    m_inBuffer.reset(new (std::nothrow) BYTE[wanted]);
    if (!m_inBuffer)
        return E_OUTOFMEMORY;
    m_inAllocated = wanted;
    return S_OK;
}

STDMETHODIMP CLzmaStreamDecoder::SetStrictFinish(INT32 flag)
{
    m_strictFinish = flag != 0;
    return S_OK;
}

STDMETHODIMP CLzmaStreamDecoder::GetProcessedInputSize(UINT64* value)
{
    *value = m_inputConsumed;
    return S_OK;
}

STDMETHODIMP CLzmaStreamDecoder::SetInputBufferSize(UINT32 /*streamIndex*/, UINT32 size)
{
    m_inBufferSize = size != 0 ? size : 1;
    return S_OK;
}

STDMETHODIMP CLzmaStreamDecoder::SetOutputBufferSize(UINT32 /*streamIndex*/, UINT32 size)
{
    m_outputStep = size != 0 ? size : 1;
    return S_OK;
}

STDMETHODIMP CLzmaStreamDecoder::GetMemoryUse(const UINT64* const* inSizes, UINT32 inputCount,
                                              const UINT64* outSize, UINT64* bytes)
{
    *bytes = 0;
    if (!m_propertiesSet)
        return E_INVALIDARG;
    const UINT64* inSize = inputCount != 0 ? inSizes[0] : nullptr;
    const UINT32 inBuffer = m_inBufferSize > kEndReserve ? m_inBufferSize : kEndReserve;
    *bytes = static_cast<UINT64>(DictionarySize(inSize, outSize)) + inBuffer + m_outputStep +
             kDecoderStateSize;
    return S_OK;
}

STDMETHODIMP CLzmaStreamDecoder::GetOutputBound(const UINT64* const* inSizes, UINT32 inputCount,
                                                UINT64* bound)
{
    *bound = inputCount != 0 && inSizes[0] != nullptr ? MaxLzmaOutput(*inSizes[0]) : UINT64_MAX;
    return S_OK;
}

HRESULT CLzmaStreamDecoder::SetOutputSize(const UINT64* outSize)
{
    return StartStream(/*inSize=*/nullptr, outSize);
}

HRESULT CLzmaStreamDecoder::StartStream(const UINT64* inSize, const UINT64* outSize)
{
    m_inputConsumed = 0;
    m_inPos = 0;
    m_inLimit = 0;
    m_outputProduced = 0;
    m_outSizeKnown = outSize != nullptr;
    m_outSize = outSize != nullptr ? *outSize : 0;
    if (!m_propertiesSet)
        return E_INVALIDARG;
    // Only under strict finish does liblzma learn the size: it then checks the end itself. Without
    // it the decoder runs open-ended and this object stops once the wanted output is out, so
    // whatever follows in the input does not matter.
    return InitDecoder(m_strictFinish && m_outSizeKnown ? m_outSize : kUnknownSize,
                       DictionarySize(inSize, outSize));
}

STDMETHODIMP CLzmaStreamDecoder::Code(ISequentialReader* input, ISequentialWriter* output,
                                      const UINT64* inSize, const UINT64* outSize,
                                      ICoderProgress* progress)
{
    if (!m_inBuffer)
        return E_INVALIDARG;
    RETURN_IF_NOT_OK(StartStream(inSize, outSize));
    const HRESULT result = DecodeLoop(input, output, progress);
    if (result == S_OK && m_strictFinish && inSize != nullptr && *inSize != m_inputConsumed)
        return S_FALSE;
    return result;
}

HRESULT CLzmaStreamDecoder::DecodeLoop(ISequentialReader* input, ISequentialWriter* output,
                                       ICoderProgress* progress)
{
    if (!m_inBuffer || !m_propertiesSet)
        return S_FALSE;
    if (!m_outBuffer.Ensure(m_outputStep))
        return E_OUTOFMEMORY;
    BYTE* const out = m_outBuffer.Data();
    const UINT64 progressBase = m_inputConsumed;
    // Under strict finish with a known size, reaching the size is not the end yet: liblzma still
    // has to see the range coder finish or an end marker.
    const bool decoderChecksEnd = m_strictFinish && m_outSizeKnown;
    UINT32 outFill = 0;
    HRESULT readResult = S_OK;
    for (;;) {
        if (m_inPos == m_inLimit && readResult == S_OK) {
            m_inPos = 0;
            m_inLimit = 0;
            UINT32 count = 0;
            readResult = input->Read(m_inBuffer.get(), m_inAllocated, &count);
            m_inLimit = count;
        }

        UINT32 room = m_outputStep - outFill;
        if (m_outSizeKnown && m_outSize - m_outputProduced <= room) {
            room = static_cast<UINT32>(m_outSize - m_outputProduced);
            // liblzma accepts an end marker after the known size only when it decodes the whole
            // marker in the call that reached the size. So the decoder first stops one byte
            // short, and the call that produces the last byte and checks the end gets enough
            // input for the last symbol, the check and a marker.
            if (decoderChecksEnd && room > 1)
                room--;
            else if (decoderChecksEnd)
                TopUpInput(input, &readResult);
        }
        m_stream.next_in = m_inBuffer.get() + m_inPos;
        m_stream.avail_in = m_inLimit - m_inPos;
        m_stream.next_out = out + outFill;
        m_stream.avail_out = room;
        const lzma_ret ret = lzma_code(&m_stream, LZMA_RUN);
        const UINT32 stepIn = m_inLimit - m_inPos - static_cast<UINT32>(m_stream.avail_in);
        const UINT32 stepOut = room - static_cast<UINT32>(m_stream.avail_out);
        m_inPos += stepIn;
        m_inputConsumed += stepIn;
        outFill += stepOut;
        m_outputProduced += stepOut;

        const bool failed = ret != LZMA_OK && ret != LZMA_STREAM_END;
        const bool ended = ret == LZMA_STREAM_END;
        const bool outputDone = m_outSizeKnown && m_outputProduced == m_outSize &&
                                !decoderChecksEnd;
        const bool stop = failed || ended || outputDone || (stepIn == 0 && stepOut == 0);
        if (stop || outFill == m_outputStep) {
            if (outFill != 0)
                RETURN_IF_NOT_OK(WriteFully(output, out, outFill));
            outFill = 0;
        }
        if (stop) {
            if (failed)
                return ResultFromLzma(ret);
            if (ended) {
                if (m_strictFinish && m_outSizeKnown && m_outputProduced != m_outSize)
                    return S_FALSE;
                return readResult;
            }
            if (outputDone)
                return readResult;
            // The input ran out before the stream was complete.
            return S_FALSE;
        }
        if (progress != nullptr) {
            const UINT64 inDone = m_inputConsumed - progressBase;
            RETURN_IF_FAILED(progress->ReportRatio(&inDone, &m_outputProduced));
        }
    }
}

void CLzmaStreamDecoder::TopUpInput(ISequentialReader* input, HRESULT* readResult)
{
    if (m_inLimit - m_inPos >= kEndReserve || *readResult != S_OK)
        return;
    std::memmove(m_inBuffer.get(), m_inBuffer.get() + m_inPos, m_inLimit - m_inPos);
    m_inLimit -= m_inPos;
    m_inPos = 0;
    while (m_inLimit < kEndReserve && *readResult == S_OK) {
        UINT32 count = 0;
        *readResult = input->Read(m_inBuffer.get() + m_inLimit, m_inAllocated - m_inLimit, &count);
        m_inLimit += count;
        if (count == 0)
            break;
    }
}

IUnknown* CreateLzmaDecoder()
{
    return static_cast<IStreamCoder*>(new (std::nothrow) CLzmaStreamDecoder());
}
