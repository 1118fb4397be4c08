// The BCJ2 decoder as a coder with four inputs (MAIN, CALL, JUMP, RC) and one output.
#pragma once

#include "base/ComPtr.h"
#include "base/Interfaces.h"
#include "base/UnknownImpl.h"
#include "decoding/PageBuffer.h"
#include "decoding/codecs/Bcj2Dec.h"

// Feeds the BCJ2 decoder core from four buffered readers and writes through one output buffer;
// the coder mixer runs it through Code, or it is pulled through its ISequentialReader face after
// SetOutputSize with inputs from AttachInputAt. Buffers are whole-page blocks, kept while their
// wanted sizes stay the same. One thread at a time.
class CBcj2StreamDecoder final
    : public CUnknownImpl<IMultiStreamCoder, IStrictFinish, IProcessedInputSizeAt, IInputAttachAt,
                          ISequentialReader, IOutputSizeSetting, IBufferSizeSetting, IMemoryUse,
                          IOutputBound> {
public:
    // Decodes inputs[0..3] (MAIN, CALL, JUMP, RC) into outputs[0], stopping after *outSizes[0]
    // bytes when given. Results: E_INVALIDARG unless 4 inputs and 1 output; E_OUTOFMEMORY;
    // S_FALSE for corrupt data, a CALL or JUMP stream that ends inside a 4-byte unit, and, under
    // strict finish, an unfinished range decoder or unit, or an input whose given size was not
    // consumed exactly; a failed read after everything decodable was written; a write result
    // other than S_OK at once; a failing progress result. Everything decoded before a stop is
    // written first.
    STDMETHODIMP Code(ISequentialReader* const* inputs, const UINT64* const* inSizes,
                      UINT32 inputCount, ISequentialWriter* const* outputs,
                      const UINT64* const* outSizes, UINT32 outputCount,
                      ICoderProgress* progress) override;

    // Non-zero: check the ends of the data and of the inputs; always S_OK.
    STDMETHODIMP SetStrictFinish(INT32 flag) override;
    // Bytes of input `streamIndex` (0 to 3) consumed so far; E_INVALIDARG for another index.
    STDMETHODIMP GetProcessedInputSizeAt(UINT32 streamIndex, UINT64* value) override;

    // Hold or drop the reader of input `streamIndex` for pulled mode; E_INVALIDARG beyond 3.
    STDMETHODIMP AttachInputAt(UINT32 streamIndex, ISequentialReader* stream) override;
    STDMETHODIMP DetachInputAt(UINT32 streamIndex) override;

    // Starts pulled decoding: output size (none for null), the four input buffers, a fresh
    // decoder. E_OUTOFMEMORY or S_OK.
    STDMETHODIMP SetOutputSize(const UINT64* outSize) override;
    // Pulled decoding straight into `data`, up to the output size. 0 bytes with S_OK at the end.
    // A stored read failure of a needed input is returned; S_FALSE for corrupt data or, under
    // strict finish at the output size, an unfinished stream.
    STDMETHODIMP Read(void* data, UINT32 size, UINT32* processed) override;

    // Wanted buffer sizes for the next allocation: input `streamIndex` (0 to 3), or the output
    // (index ignored). Always S_OK; an index beyond 3 is ignored.
    STDMETHODIMP SetInputBufferSize(UINT32 streamIndex, UINT32 size) override;
    STDMETHODIMP SetOutputBufferSize(UINT32 streamIndex, UINT32 size) override;
    // The four input buffers and the output buffer, whatever the sizes; always S_OK.
    STDMETHODIMP GetMemoryUse(const UINT64* const* inSizes, UINT32 inputCount,
                              const UINT64* outSize, UINT64* bytes) override;
    // MAIN + CALL + JUMP: every output byte is a MAIN byte or one of the four that replace four
    // bytes of CALL or JUMP. All ones when one of them is not known. Always S_OK.
    STDMETHODIMP GetOutputBound(const UINT64* const* inSizes, UINT32 inputCount,
                                UINT64* bound) override;

private:
    ~CBcj2StreamDecoder() override = default;

    static constexpr UINT32 kOutput = BCJ2_NUM_STREAMS;  // index of the output buffer

    HRESULT EnsureBuffers(UINT32 count);
    void ResetStreamState();
    // Refills input `index` from `reader`; *ended when nothing is left of it.
    HRESULT FillInput(UINT32 index, ISequentialReader* reader, bool* ended);
    UINT64 ConsumedBytes(UINT32 index) const;
    bool IsCleanEnd() const;
    HRESULT WriteOutput(ISequentialWriter* output, UINT64* written);

    CPageBuffer m_buffers[BCJ2_NUM_STREAMS + 1];
    UINT32 m_wantedSizes[BCJ2_NUM_STREAMS + 1] = {0x40000, 0x40000, 0x40000, 0x40000, 0x40000};
    UINT32 m_carried[BCJ2_NUM_STREAMS] = {};  // CALL/JUMP bytes past the last whole unit
    UINT64 m_inputRead[BCJ2_NUM_STREAMS] = {};
    HRESULT m_readResults[BCJ2_NUM_STREAMS] = {};
    CComPtr<ISequentialReader> m_attached[BCJ2_NUM_STREAMS];
    bool m_strictFinish = false;
    bool m_pulledReady = false;   // SetOutputSize found all input buffers
    bool m_outSizeKnown = false;  // pulled mode
    UINT64 m_outSize = 0;         // pulled mode
    UINT64 m_outDelivered = 0;    // pulled mode
    CBcj2Dec m_decoder = {};
};

// The "BCJ2" decoder for the codec table (4 streams): a new CBcj2StreamDecoder with no reference
// taken (the caller's first AddRef owns it), or null when memory runs out.
IUnknown* CreateBcj2Decoder();
