// The filter adapter: turns an in-place IBufferFilter into a coder that can run in the coder
// mixer (Code), be pulled through its ISequentialReader face or be pushed into through its
// ISequentialWriter face.
#pragma once

#include "base/ComPtr.h"
#include "base/Interfaces.h"
#include "base/UnknownImpl.h"
#include "decoding/PageBuffer.h"

// Holds the filter and one page-allocated working buffer; every mode converts in that buffer and
// writes from it. IDecoderProperties is answered only when the wrapped filter has it, and
// SetDecoderProperties goes to the filter's own. One thread at a time.
class CFilterStreamCoder final
    : public CUnknownImpl<IStreamCoder, IOutputSizeSetting, IEncoderReset, IInputAttach,
                          ISequentialReader, IOutputAttach, ISequentialWriter, IWriterFinish,
                          IBufferSizeSetting, IDecoderProperties, IMemoryUse, IOutputBound> {
public:
    // Takes a reference on `filter` (not null). `encode` true pads a short last unit with zeros
    // and converts it (encoding); false treats it as a data error (decoding).
    CFilterStreamCoder(IBufferFilter* filter, bool encode);

    // IDecoderProperties only when the filter has it (the filter's answer otherwise); the rest as
    // for every object.
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;

    // Converts the whole input into `output` (inSize is ignored); stops after *outSize bytes when
    // given. Results: S_OK; S_FALSE when the data ends inside a unit the filter cannot leave
    // unconverted; E_FAIL when the filter asks for more than the buffer holds; E_OUTOFMEMORY;
    // read, write and progress results other than S_OK unchanged.
    STDMETHODIMP Code(ISequentialReader* input, ISequentialWriter* output, const UINT64* inSize,
                      const UINT64* outSize, ICoderProgress* progress) override;

    // Starts pulled or pushed use: empties the buffer, sets the output size (none for null),
    // resets the filter and makes sure of the buffer. E_OUTOFMEMORY or the filter's Reset
    // failure, else S_OK.
    STDMETHODIMP SetOutputSize(const UINT64* outSize) override;
    // SetOutputSize with no output size.
    STDMETHODIMP ResetForEncoding() override;

    // Hold or drop the reader pulled from; always S_OK.
    STDMETHODIMP AttachInput(ISequentialReader* stream) override;
    STDMETHODIMP DetachInput() override;
    // Pulled mode: delivers converted bytes, at most up to the output size. 0 bytes with S_OK at
    // the end. Results as for Code; E_FAIL without an attached input.
    STDMETHODIMP Read(void* data, UINT32 size, UINT32* processed) override;

    // Hold or drop the writer pushed into; always S_OK.
    STDMETHODIMP AttachOutput(ISequentialWriter* stream) override;
    STDMETHODIMP DetachOutput() override;
    // Pushed mode: takes bytes, converting and passing them on whenever the buffer is full.
    // RESULT_WRITE_STOPPED once the output size is reached; the attached writer's results;
    // E_FAIL when it accepts nothing or none is attached.
    STDMETHODIMP Write(const void* data, UINT32 size, UINT32* processed) override;
    // Pushed mode: converts and passes on everything still buffered (the last partial unit
    // unconverted), then calls the attached writer's FinishWriting if it has one.
    STDMETHODIMP FinishWriting() override;

    // Buffer sizes for the next preparation; the working buffer is the smaller of the two,
    // rounded down to 4 KiB, at least 4 KiB. The index is ignored; always S_OK.
    STDMETHODIMP SetInputBufferSize(UINT32 streamIndex, UINT32 size) override;
    STDMETHODIMP SetOutputBufferSize(UINT32 streamIndex, UINT32 size) override;

    // Passed on to the filter's IDecoderProperties.
    STDMETHODIMP SetDecoderProperties(const BYTE* data, UINT32 size) override;
    // The larger of the two buffer sizes, whatever the sizes; always S_OK.
    STDMETHODIMP GetMemoryUse(const UINT64* const* inSizes, UINT32 inputCount,
                              const UINT64* outSize, UINT64* bytes) override;
    // The input size: filters convert in place, byte for byte. Always S_OK.
    STDMETHODIMP GetOutputBound(const UINT64* const* inSizes, UINT32 inputCount,
                                UINT64* bound) override;

private:
    ~CFilterStreamCoder() override = default;

    HRESULT Prepare();
    // Converts a last, short unit that the filter asked `needed` bytes for (needed > fill).
    HRESULT ConvertShortTail(UINT32 fill, UINT32 needed, UINT32* converted);
    // Converts the m_fill buffered bytes, which may be the data's last: bytes the filter leaves
    // unconverted pass as they are, a short last unit goes to ConvertShortTail. Sets
    // m_convertedCount; ConvertShortTail's failures.
    HRESULT ConvertBuffered();
    HRESULT Flush();

    CPageBuffer m_buffer;
    UINT32 m_bufferSize = 0;  // bytes of m_buffer in use; set by Prepare
    UINT32 m_inBufferSize = 0x100000;
    UINT32 m_outBufferSize = 0x100000;
    const bool m_encode;
    bool m_outSizeKnown = false;
    UINT64 m_outSize = 0;
    UINT64 m_delivered = 0;       // bytes handed out in pulled or pushed mode
    UINT32 m_fill = 0;            // bytes in the buffer, pulled and pushed modes
    UINT32 m_convertedStart = 0;  // first converted byte not yet handed out
    UINT32 m_convertedCount = 0;  // converted bytes not yet handed out
    CComPtr<ISequentialReader> m_input;
    CComPtr<ISequentialWriter> m_output;
    CComPtr<IDecoderProperties> m_filterProps;  // asked for on the first request
    CComPtr<IBufferFilter> m_filter;
};

// Wraps `filter` (not null; the adapter takes its own reference) in a new CFilterStreamCoder in
// decoding mode, with no reference taken on the adapter (the caller's first AddRef owns it), or
// null when memory runs out.
IStreamCoder* CreateFilterStreamCoder(IBufferFilter* filter);
