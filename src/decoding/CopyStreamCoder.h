// The copy coder: passes bytes through unchanged, for data stored without compression.
#pragma once

#include "base/ComPtr.h"
#include "base/Interfaces.h"
#include "base/UnknownImpl.h"
#include "decoding/PageBuffer.h"

// Copies through a page-allocated buffer (taken on first use, kept until destruction), 128 KiB
// unless made with another size, or is pulled through its ISequentialReader face. One thread at
// a time.
class CCopyStreamCoder final
    : public CUnknownImpl<IStreamCoder, IInputAttach, ISequentialReader, IStrictFinish,
                          IProcessedInputSize, IMemoryUse, IOutputBound> {
public:
    static constexpr UINT32 kDefaultBufferSize = 0x20000;

    // `bufferSize` (not 0) bounds every Read of Code.
    explicit CCopyStreamCoder(UINT32 bufferSize = kDefaultBufferSize) : m_bufferSize(bufferSize) {}

    // Copies from `input` to `output` (null output: counts and drops) until the input ends or
    // *outSize bytes went through (inSize is ignored); at most the buffer size per Read.
    // Results: S_OK; E_OUTOFMEMORY; a write result other than S_OK unchanged
    // (RESULT_WRITE_STOPPED included), E_FAIL for a write that accepts nothing; a read result
    // other than S_OK after the bytes that came with it were written; a failing progress result.
    STDMETHODIMP Code(ISequentialReader* input, ISequentialWriter* output, const UINT64* inSize,
                      const UINT64* outSize, ICoderProgress* progress) override;

    // Holds the reader pulled from and clears the copied count / drops it; always S_OK.
    STDMETHODIMP AttachInput(ISequentialReader* stream) override;
    STDMETHODIMP DetachInput() override;
    // One Read of the attached input, counted; its result as it came. E_FAIL without an input.
    STDMETHODIMP Read(void* data, UINT32 size, UINT32* processed) override;

    // Nothing to check beyond what the coder mixer checks; always S_OK.
    STDMETHODIMP SetStrictFinish(INT32 flag) override;
    // The bytes copied by the last Code, or read since AttachInput.
    STDMETHODIMP GetProcessedInputSize(UINT64* value) override;
    // The buffer size, whatever the sizes; always S_OK.
    STDMETHODIMP GetMemoryUse(const UINT64* const* inSizes, UINT32 inputCount,
                              const UINT64* outSize, UINT64* bytes) override;
    // The input size: a copy makes no more than it reads. Always S_OK.
    STDMETHODIMP GetOutputBound(const UINT64* const* inSizes, UINT32 inputCount,
                                UINT64* bound) override;

private:
    ~CCopyStreamCoder() override = default;

    const UINT32 m_bufferSize;
    CPageBuffer m_buffer;
    CComPtr<ISequentialReader> m_input;
    UINT64 m_copied = 0;
};

// The "Copy" coder for the codec table (both directions): a new CCopyStreamCoder with no
// reference taken (the caller's first AddRef owns it), or null when memory runs out.
IUnknown* CreateCopyCoder();
