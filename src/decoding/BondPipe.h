// The connection between two coders of a folder: the producer writes into the writer face, the
// consumer reads from the reader face, and bytes go straight from the producer's buffer into the
// consumer's.
#pragma once

#include <windows.h>

#include "base/Interfaces.h"
#include "base/UnknownImpl.h"
#include "platform/WinHandle.h"

class CBondPipeReader;
class CBondPipeWriter;

// Owned by the coder mixer, one per bond. It has no buffer of its own: a Write offers the
// writer's buffer and blocks until the reader has copied all of it (in one or several Reads) or
// the reader face is gone. Dropping the writer face ends the stream for the reader; dropping the
// reader face releases a blocked writer, whose Write (and every later one) then answers
// RESULT_WRITE_STOPPED. One thread writes and one thread reads; the events order their accesses.
class CBondPipe {
public:
    CBondPipe() = default;
    CBondPipe(const CBondPipe&) = delete;
    CBondPipe& operator=(const CBondPipe&) = delete;

    // Creates the three events, none signalled. S_OK, or the Windows error as a result
    // (ERROR_INVALID_FUNCTION's when the system gives none).
    HRESULT Create();

    // Resets the events and the state for a new folder.
    void Reset();

    // Makes a new reader face and a new writer face over this pipe, each with one reference that
    // the caller owns (null when memory runs out), after resetting the state (not the events).
    // The faces point to the pipe without holding it: they must be gone before the pipe is.
    HRESULT CreateFaces(ISequentialReader** reader, ISequentialWriter** writer);

    // Bytes copied from the writer to the reader since the faces were made.
    UINT64 BytesPassed() const { return m_bytesPassed; }

private:
    friend class CBondPipeReader;
    friend class CBondPipeWriter;

    void ResetState();
    HRESULT Read(void* data, UINT32 size, UINT32* processed);
    HRESULT Write(const void* data, UINT32 size, UINT32* processed);
    void ReaderDropped();
    void WriterDropped();

    CWinHandle m_consumed;      // auto-reset: the reader took the last of the offered bytes
    CWinHandle m_data;          // manual-reset: bytes are offered, or the writer face is gone
    CWinHandle m_closed;        // manual-reset: the reader face is gone
    bool m_readerGone = false;  // writer side: a write found that the reader took nothing
    bool m_mustWait = true;     // reader side: wait for m_data before the next copy
    UINT32 m_offeredCount = 0;  // bytes of m_offeredData not yet taken
    const BYTE* m_offeredData = nullptr;  // inside the writer's buffer
    UINT64 m_bytesPassed = 0;
};

// The consumer's end of a pipe. Its last Release signals the pipe's closed event.
class CBondPipeReader final : public CUnknownImpl<ISequentialReader> {
public:
    explicit CBondPipeReader(CBondPipe* pipe) : m_pipe(pipe) {}

    // Copies from the bytes the writer offers, waiting for an offer first when the last one was
    // used up. 0 bytes with S_OK once the writer face is gone; the wait's own return value as
    // the result if the wait fails.
    STDMETHODIMP Read(void* data, UINT32 size, UINT32* processed) override;

private:
    ~CBondPipeReader() override;

    CBondPipe* const m_pipe;  // not held; outlives this face
};

// The producer's end of a pipe. Its last Release ends the stream for the reader.
class CBondPipeWriter final : public CUnknownImpl<ISequentialWriter> {
public:
    explicit CBondPipeWriter(CBondPipe* pipe) : m_pipe(pipe) {}

    // Offers the bytes and waits until the reader took them all or went away. S_OK with the
    // count taken; RESULT_WRITE_STOPPED when the reader took nothing (and for every later
    // write); E_FAIL when the wait fails.
    STDMETHODIMP Write(const void* data, UINT32 size, UINT32* processed) override;

private:
    ~CBondPipeWriter() override;

    CBondPipe* const m_pipe;  // not held; outlives this face
};
