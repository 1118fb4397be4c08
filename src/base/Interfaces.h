// The stream, coder and progress interfaces shared by the whole program. Every object is
// reference-counted in the manner of the component object model: an interface is a table of
// operations that begins with QueryInterface, AddRef and Release, and further interfaces are
// found by 16-byte identifiers compared as raw bytes.
//
// Reference counts are plain (not atomic): an object is used by one thread at a time. Whoever
// receives a pointer from QueryInterface or a creating function owns one reference; an object
// that stores a pointer passed to it takes its own reference; arguments are borrowed.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <cstdint>

#include "base/Results.h"

// {23170F69-40C1-278A-0000-00GG00NN0000}: GG the group (03 streams, 04 coders, 06 archive
// handlers), NN the interface within it.
constexpr GUID MakeInterfaceId(uint8_t group, uint8_t number)
{
    return GUID{0x23170F69, 0x40C1, 0x278A, {0x00, 0x00, 0x00, group, 0x00, number, 0x00, 0x00}};
}

// Identifiers are compared as 16 raw bytes.
bool SameInterfaceId(const GUID& a, const GUID& b);

// ---- Streams (group 03) ----

// Delivers up to `size` bytes; 0 bytes with S_OK for a non-zero size means the end. `processed`
// (optional) is set to 0 first, then to the count delivered. A size of 0 returns S_OK at once.
struct ISequentialReader : public IUnknown {
    static constexpr GUID kId = MakeInterfaceId(0x03, 0x01);
    virtual HRESULT STDMETHODCALLTYPE Read(void* data, UINT32 size, UINT32* processed) = 0;
};

// Accepts up to `size` bytes. A writer that accepts 0 bytes of a non-zero size with S_OK can
// take no more; RESULT_WRITE_STOPPED says the consumer wants no more output.
struct ISequentialWriter : public IUnknown {
    static constexpr GUID kId = MakeInterfaceId(0x03, 0x02);
    virtual HRESULT STDMETHODCALLTYPE Write(const void* data, UINT32 size, UINT32* processed) = 0;
};

// A reader with a position. Origin 0 start, 1 current, 2 end; others STG_E_INVALIDFUNCTION.
struct IRandomReader : public ISequentialReader {
    static constexpr GUID kId = MakeInterfaceId(0x03, 0x03);
    virtual HRESULT STDMETHODCALLTYPE Seek(INT64 offset, UINT32 origin, UINT64* newPosition) = 0;
};

// A writer with a position and a length.
struct IRandomWriter : public ISequentialWriter {
    static constexpr GUID kId = MakeInterfaceId(0x03, 0x04);
    virtual HRESULT STDMETHODCALLTYPE Seek(INT64 offset, UINT32 origin, UINT64* newPosition) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSize(UINT64 size) = 0;
};

struct IStreamSize : public IUnknown {
    static constexpr GUID kId = MakeInterfaceId(0x03, 0x06);
    virtual HRESULT STDMETHODCALLTYPE GetSize(UINT64* size) = 0;
};

// Pushes out what the writer still buffers and passes the request on.
struct IWriterFinish : public IUnknown {
    static constexpr GUID kId = MakeInterfaceId(0x03, 0x07);
    virtual HRESULT STDMETHODCALLTYPE FinishWriting() = 0;
};

// File facts of a file input stream; each pointer optional.
struct IStreamBasicProps : public IUnknown {
    static constexpr GUID kId = MakeInterfaceId(0x03, 0x08);
    virtual HRESULT STDMETHODCALLTYPE GetBasicProps(UINT64* size, FILETIME* creation,
                                                    FILETIME* access, FILETIME* write,
                                                    UINT32* attributes) = 0;
};

struct CStreamFullProps {
    UINT64 size;
    UINT64 volumeSerial;
    UINT64 fileIndex;
    UINT64 fileIndexHigh;  // always 0
    UINT32 linkCount;      // always 1
    UINT32 attributes;
    FILETIME creation;
    FILETIME access;
    FILETIME write;
};

struct IStreamFullProps : public IUnknown {
    static constexpr GUID kId = MakeInterfaceId(0x03, 0x09);
    virtual HRESULT STDMETHODCALLTYPE GetFullProps(CStreamFullProps* props) = 0;
};

// ---- Coders (group 04) ----

// Progress of a coder: bytes consumed and produced so far, each optional. A failing result
// (E_ABORT after a cancel) makes the reporting coder stop and return it.
struct ICoderProgress : public IUnknown {
    static constexpr GUID kId = MakeInterfaceId(0x04, 0x04);
    virtual HRESULT STDMETHODCALLTYPE ReportRatio(const UINT64* inSize, const UINT64* outSize) = 0;
};

// One input, one output; runs the whole conversion.
struct IStreamCoder : public IUnknown {
    static constexpr GUID kId = MakeInterfaceId(0x04, 0x05);
    virtual HRESULT STDMETHODCALLTYPE Code(ISequentialReader* input, ISequentialWriter* output,
                                           const UINT64* inSize, const UINT64* outSize,
                                           ICoderProgress* progress) = 0;
};

// Arrays of inputs and outputs; other counts than the coder's own give E_INVALIDARG.
struct IMultiStreamCoder : public IUnknown {
    static constexpr GUID kId = MakeInterfaceId(0x04, 0x18);
    virtual HRESULT STDMETHODCALLTYPE Code(ISequentialReader* const* inputs,
                                           const UINT64* const* inSizes, UINT32 inputCount,
                                           ISequentialWriter* const* outputs,
                                           const UINT64* const* outSizes, UINT32 outputCount,
                                           ICoderProgress* progress) = 0;
};

// The coder's property bytes from the archive header; E_NOTIMPL or E_INVALIDARG when unusable.
struct IDecoderProperties : public IUnknown {
    static constexpr GUID kId = MakeInterfaceId(0x04, 0x22);
    virtual HRESULT STDMETHODCALLTYPE SetDecoderProperties(const BYTE* data, UINT32 size) = 0;
};

struct IProcessedInputSize : public IUnknown {
    static constexpr GUID kId = MakeInterfaceId(0x04, 0x24);
    virtual HRESULT STDMETHODCALLTYPE GetProcessedInputSize(UINT64* value) = 0;
};

struct IThreadCountSetting : public IUnknown {
    static constexpr GUID kId = MakeInterfaceId(0x04, 0x25);
    virtual HRESULT STDMETHODCALLTYPE SetThreadCount(UINT32 count) = 0;
};

// Non-zero: the data must end exactly at the stated output size, and the input with it.
struct IStrictFinish : public IUnknown {
    static constexpr GUID kId = MakeInterfaceId(0x04, 0x26);
    virtual HRESULT STDMETHODCALLTYPE SetStrictFinish(INT32 flag) = 0;
};

struct IProcessedInputSizeAt : public IUnknown {
    static constexpr GUID kId = MakeInterfaceId(0x04, 0x27);
    virtual HRESULT STDMETHODCALLTYPE GetProcessedInputSizeAt(UINT32 streamIndex,
                                                              UINT64* value) = 0;
};

// Limit on what the coder may allocate for extra threads.
struct IMemoryLimitSetting : public IUnknown {
    static constexpr GUID kId = MakeInterfaceId(0x04, 0x28);
    virtual HRESULT STDMETHODCALLTYPE SetMemoryLimit(UINT64 bytes) = 0;
};

// The most memory the coder's next Code takes with the properties, buffer sizes and thread
// settings it holds now and the sizes given (each may be null: not known): what it allocates
// for the data (dictionaries, buffers, decoding threads), not the object itself. Asked before
// Code, so that a folder whose coders would need more than may be spent is refused before
// anything is taken. One size per input of the coder.
struct IMemoryUse : public IUnknown {
    static constexpr GUID kId = MakeInterfaceId(0x04, 0x50);
    virtual HRESULT STDMETHODCALLTYPE GetMemoryUse(const UINT64* const* inSizes, UINT32 inputCount,
                                                   const UINT64* outSize, UINT64* bytes) = 0;
};

// The most output the coder can make of inputs of the sizes given (each may be null: not known),
// whatever the data: all ones when there is no bound. A header that claims more output than the
// inputs can give describes a folder that cannot be decoded, and its claims must not size
// anything before that shows. One size per input of the coder.
struct IOutputBound : public IUnknown {
    static constexpr GUID kId = MakeInterfaceId(0x04, 0x51);
    virtual HRESULT STDMETHODCALLTYPE GetOutputBound(const UINT64* const* inSizes,
                                                     UINT32 inputCount, UINT64* bound) = 0;
};

struct IInputAttach : public IUnknown {
    static constexpr GUID kId = MakeInterfaceId(0x04, 0x31);
    virtual HRESULT STDMETHODCALLTYPE AttachInput(ISequentialReader* stream) = 0;
    virtual HRESULT STDMETHODCALLTYPE DetachInput() = 0;
};

struct IOutputAttach : public IUnknown {
    static constexpr GUID kId = MakeInterfaceId(0x04, 0x32);
    virtual HRESULT STDMETHODCALLTYPE AttachOutput(ISequentialWriter* stream) = 0;
    virtual HRESULT STDMETHODCALLTYPE DetachOutput() = 0;
};

// Resets the coder so that it can be pulled through its ISequentialReader face.
struct IOutputSizeSetting : public IUnknown {
    static constexpr GUID kId = MakeInterfaceId(0x04, 0x34);
    virtual HRESULT STDMETHODCALLTYPE SetOutputSize(const UINT64* outSize) = 0;
};

struct IBufferSizeSetting : public IUnknown {
    static constexpr GUID kId = MakeInterfaceId(0x04, 0x35);
    virtual HRESULT STDMETHODCALLTYPE SetInputBufferSize(UINT32 streamIndex, UINT32 size) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetOutputBufferSize(UINT32 streamIndex, UINT32 size) = 0;
};

// Only used when the filter adapter encodes; never called while decoding.
struct IEncoderReset : public IUnknown {
    static constexpr GUID kId = MakeInterfaceId(0x04, 0x36);
    virtual HRESULT STDMETHODCALLTYPE ResetForEncoding() = 0;
};

struct IInputAttachAt : public IUnknown {
    static constexpr GUID kId = MakeInterfaceId(0x04, 0x37);
    virtual HRESULT STDMETHODCALLTYPE AttachInputAt(UINT32 streamIndex,
                                                    ISequentialReader* stream) = 0;
    virtual HRESULT STDMETHODCALLTYPE DetachInputAt(UINT32 streamIndex) = 0;
};

// In-place converter. Process returns n: 0 < n <= size, the first n bytes are final; n > size,
// at least n bytes are needed first; 0, nothing can be converted (the caller passes the bytes
// on unchanged, which happens only at the end of the data).
struct IBufferFilter : public IUnknown {
    static constexpr GUID kId = MakeInterfaceId(0x04, 0x40);
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual UINT32 STDMETHODCALLTYPE Process(BYTE* data, UINT32 size) = 0;
};

// The extraction's byte progress. Nothing asks for it by identifier.
struct IProgressSink : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE ReportTotal(UINT64 total) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReportCompleted(const UINT64* completed) = 0;
};
