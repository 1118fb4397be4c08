// The copy coder: passes bytes through unchanged, for data stored without compression.
#pragma once

#include "decoding/ComPtr.h"
#include "decoding/Interfaces.h"
#include "decoding/PageBuffer.h"
#include "decoding/UnknownImpl.h"

// Copies through a 128 KiB page-allocated buffer (taken on first use, kept until destruction),
// or is pulled through its ISequentialReader face. One thread at a time.
class CCopyStreamCoder final
    : public CUnknownImpl<IStreamCoder, IInputAttach, ISequentialReader, IStrictFinish,
                          IProcessedInputSize> {
public:
    // Copies from `input` to `output` (null output: counts and drops) until the input ends or
    // *outSize bytes went through (inSize is ignored); at most 128 KiB per Read. Results: S_OK;
    // E_OUTOFMEMORY; a write result other than S_OK unchanged (RESULT_WRITE_STOPPED included),
    // E_FAIL for a write that accepts nothing; a read result other than S_OK after the bytes
    // that came with it were written; a failing progress result.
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

private:
    ~CCopyStreamCoder() override = default;

    CPageBuffer m_buffer;
    CComPtr<ISequentialReader> m_input;
    UINT64 m_copied = 0;
};

// The "Copy" coder for the codec table (both directions): a new CCopyStreamCoder with no
// reference taken (the caller's first AddRef owns it), or null when memory runs out.
IUnknown* CreateCopyCoder();
