// The LZMA2 decoder as a coder: our LZMA2 core between the pipeline's streams, with the choice
// of how many threads it may use.
#pragma once

#include "base/Interfaces.h"
#include "base/UnknownImpl.h"
#include "decoding/codecs/Lzma2DecMt.h"

// Decodes one LZMA2 stream per Code. The core is created by the first Code and kept for every
// later one. When a decode that was offered several threads ran on one (the stream had no
// dictionary resets to cut at), later decodes are offered one thread. One thread at a time calls
// it; while several threads decode, the output writer and the progress are called from the
// decoder's worker threads, one call at a time.
class CLzma2StreamDecoder final
    : public CUnknownImpl<IStreamCoder, IDecoderProperties, IStrictFinish, IProcessedInputSize,
                          IBufferSizeSetting, IThreadCountSetting, IMemoryLimitSetting, IMemoryUse,
                          IOutputBound> {
public:
    // Decodes from `input` into `output` (null: counted and dropped), stopping after *outSize
    // bytes when given. Results: S_OK; S_FALSE for corrupt or truncated data and, under strict
    // finish, when the input or output size given does not match the stream; E_NOTIMPL without
    // usable properties; E_OUTOFMEMORY; a progress or write result other than S_OK (a write's
    // RESULT_WRITE_STOPPED included); a read failure.
    STDMETHODIMP Code(ISequentialReader* input, ISequentialWriter* output, const UINT64* inSize,
                      const UINT64* outSize, ICoderProgress* progress) override;

    // Exactly one byte, at most 40 (the dictionary size); else E_NOTIMPL.
    STDMETHODIMP SetDecoderProperties(const BYTE* data, UINT32 size) override;
    // Non-zero: the stream must end exactly at the output size, and use the input size given.
    STDMETHODIMP SetStrictFinish(INT32 flag) override;
    // Packed bytes the last Code consumed.
    STDMETHODIMP GetProcessedInputSize(UINT64* value) override;
    // Single-thread read size and output step (the index is ignored); always S_OK.
    STDMETHODIMP SetInputBufferSize(UINT32 streamIndex, UINT32 size) override;
    STDMETHODIMP SetOutputBufferSize(UINT32 streamIndex, UINT32 size) override;
    // Threads the decoder may use, and the memory those threads may take; always S_OK.
    STDMETHODIMP SetThreadCount(UINT32 count) override;
    STDMETHODIMP SetMemoryLimit(UINT64 bytes) override;
    // On one thread: the dictionary (no larger than the output, nor than what the packed size
    // can decode to), the read buffer, the output step and liblzma's state; on the threads the
    // thread choice offers, what each of them may hold, if that is more. E_INVALIDARG before
    // properties, else S_OK.
    STDMETHODIMP GetMemoryUse(const UINT64* const* inSizes, UINT32 inputCount,
                              const UINT64* outSize, UINT64* bytes) override;
    // What that much packed data can decode to at most (MaxLzmaOutput); always S_OK.
    STDMETHODIMP GetOutputBound(const UINT64* const* inSizes, UINT32 inputCount,
                                UINT64* bound) override;

    // The threads the next Code would offer the core, from the dictionary size, the thread count
    // and the memory limit; with the block sizes that go with them. Exposed for tests.
    UINT32 ChooseThreads(CLzma2DecMtProps* props) const;

private:
    ~CLzma2StreamDecoder() override;

    CLzma2DecMtHandle m_decoder = nullptr;
    UINT64 m_inputConsumed = 0;
    BYTE m_dictionaryProperty = 0xFF;  // 0 to 40, 0xFF until properties are set
    bool m_strictFinish = false;
    // Small: their pages count beside the dictionary, and folders decoded side by side (the
    // builder's default) hand their output on without a copy stage.
    UINT32 m_inBufferSize = 0x40000;
    UINT32 m_outputStep = 0x80000;
    bool m_tryThreads = true;  // switched off by a decode that was offered threads and used none
    UINT32 m_threadCount = 1;
    UINT64 m_memoryLimit = 0x80000000;
};

// The output block of one decoding thread for a stream of `dictionarySize`: four dictionaries
// (at least 1 MiB, at most 256 MiB, never less than the dictionary), in whole MiB.
UINT64 Lzma2BlockSize(UINT64 dictionarySize);
// What one decoding thread holds for a stream of `dictionarySize`: its read buffer, its packed
// and its unpacked block, and the thread itself.
UINT64 Lzma2ThreadMemory(UINT64 dictionarySize);

// The "LZMA2" decoder for the codec table: a new CLzma2StreamDecoder with no reference taken
// (the caller's first AddRef owns it), or null when memory runs out.
IUnknown* CreateLzma2Decoder();
