// The LZMA decoder as a coder: liblzma's raw LZMA1 decoder between the pipeline's streams.
#pragma once

#include <lzma.h>

#include <memory>

#include "base/Interfaces.h"
#include "base/UnknownImpl.h"
#include "decoding/PageBuffer.h"

// Decodes one LZMA stream per Code: pulls packed bytes into an input buffer, lets liblzma decode
// them into an output buffer of "output step" bytes, writes every full buffer (and what is left
// at the stop), reports progress after every step, and decides at the end whether the stream
// ended where it had to. liblzma keeps its dictionary to itself, so output is written from that
// buffer rather than from the dictionary. Properties must have been accepted before Code. One
// thread at a time.
class CLzmaStreamDecoder final
    : public CUnknownImpl<IStreamCoder, IDecoderProperties, IStrictFinish, IProcessedInputSize,
                          IBufferSizeSetting, IMemoryUse, IOutputBound> {
public:
    CLzmaStreamDecoder();

    // Decodes from `input` into `output`, stopping after *outSize bytes when given (unknown size:
    // until the end marker). Under strict finish the stream must end exactly there (end marker
    // or not) and, when inSize is given, consume exactly *inSize bytes. Everything decoded before
    // a stop is written first. Results: S_OK; S_FALSE for corrupt data, a stream that ends early
    // (also an end marker before *outSize without strict finish is S_OK, the caller sees the short
    // output), or an end that does not match under strict finish; E_INVALIDARG before properties;
    // E_OUTOFMEMORY; a write result other than S_OK (RESULT_WRITE_STOPPED included); a failing
    // progress result (E_ABORT); a read failure only when the data had already reached its end
    // (otherwise the missing input gives S_FALSE).
    STDMETHODIMP Code(ISequentialReader* input, ISequentialWriter* output, const UINT64* inSize,
                      const UINT64* outSize, ICoderProgress* progress) override;

    // Five bytes or more: the lc/lp/pb byte and the dictionary size (little-endian 32-bit); more
    // bytes are ignored. Allocates the input buffer when its size changed; the dictionary is
    // taken by Code, once the sizes tell how much of it the stream can use. Results: S_OK;
    // E_NOTIMPL for fewer than 5 bytes, an lc/lp/pb byte above 224, or lc + lp above 4 (which
    // liblzma does not decode); E_OUTOFMEMORY.
    STDMETHODIMP SetDecoderProperties(const BYTE* data, UINT32 size) override;
    // Non-zero: the stream must end exactly at the output size. Always S_OK.
    STDMETHODIMP SetStrictFinish(INT32 flag) override;
    // Packed bytes consumed since the last Code started.
    STDMETHODIMP GetProcessedInputSize(UINT64* value) override;
    // Read size for the next properties (the buffer changes only then); the index is ignored.
    STDMETHODIMP SetInputBufferSize(UINT32 streamIndex, UINT32 size) override;
    // Output step: the most bytes a single Write carries; the index is ignored.
    STDMETHODIMP SetOutputBufferSize(UINT32 streamIndex, UINT32 size) override;
    // The dictionary Code would take for these sizes (see DictionarySize), the input buffer, the
    // output step and liblzma's decoder state. E_INVALIDARG before properties, else S_OK.
    STDMETHODIMP GetMemoryUse(const UINT64* const* inSizes, UINT32 inputCount,
                              const UINT64* outSize, UINT64* bytes) override;
    // What that much packed data can decode to at most (MaxLzmaOutput); always S_OK.
    STDMETHODIMP GetOutputBound(const UINT64* const* inSizes, UINT32 inputCount,
                                UINT64* bound) override;

    // The dictionary a stream of *inSize packed bytes (null: unknown) decoded to *outSize bytes
    // (null: unknown) can use: the size the properties ask for, but no more than the output
    // (a match reaches no further back than the output so far) nor than what that much packed
    // data can decode to, and at least liblzma's smallest.
    UINT32 DictionarySize(const UINT64* inSize, const UINT64* outSize) const;

    // Starts a new stream with the output size given (null: unknown): counts back to 0 and the
    // decoder set up with the dictionary that size can use, keeping the allocated one when its
    // size stays the same. Called by Code; E_INVALIDARG before properties, E_OUTOFMEMORY, else
    // S_OK.
    HRESULT SetOutputSize(const UINT64* outSize);

private:
    ~CLzmaStreamDecoder() override;

    // SetOutputSize for a stream of *inSize packed bytes (null: unknown).
    HRESULT StartStream(const UINT64* inSize, const UINT64* outSize);
    HRESULT InitDecoder(UINT64 uncompressedSize, UINT32 dictionarySize);
    HRESULT DecodeLoop(ISequentialReader* input, ISequentialWriter* output,
                       ICoderProgress* progress);
    // Moves the unread input to the buffer's start and reads until the end reserve is there,
    // the input ends or a read fails (stored in *readResult).
    void TopUpInput(ISequentialReader* input, HRESULT* readResult);

    lzma_allocator m_allocator;  // large blocks page-allocated, small ones from the heap
    lzma_stream m_stream;
    bool m_streamInitialised = false;  // m_stream holds liblzma state to end
    lzma_options_lzma m_options = {};  // lc, lp and pb from the properties; the dictionary in use
    UINT32 m_declaredDictionary = 0;   // the dictionary size the properties ask for
    std::unique_ptr<BYTE[]> m_inBuffer;
    UINT32 m_inPos = 0;                // next unread byte in m_inBuffer
    UINT32 m_inLimit = 0;              // bytes filled in m_inBuffer
    UINT32 m_inAllocated = 0;          // size of m_inBuffer
    // Read size asked for; the buffer is never below 128. Both sizes stay small: their pages
    // count beside the dictionary, and a hand-over to the copy stage costs no wait for a wake-up.
    UINT32 m_inBufferSize = 0x40000;
    CPageBuffer m_outBuffer;  // output step bytes, taken by Code when the step changed
    UINT32 m_outputStep = 0x80000;
    bool m_strictFinish = false;
    bool m_propertiesSet = false;
    bool m_outSizeKnown = false;
    UINT64 m_outSize = 0;
    UINT64 m_inputConsumed = 0;   // packed bytes decoded since SetOutputSize
    UINT64 m_outputProduced = 0;  // bytes decoded since SetOutputSize
};

// The "LZMA" decoder for the codec table: a new CLzmaStreamDecoder with no reference taken (the
// caller's first AddRef owns it), or null when memory runs out.
IUnknown* CreateLzmaDecoder();
