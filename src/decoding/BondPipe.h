// The connection between two coders of a folder: the producer writes into the writer face, the
// consumer reads from the reader face, and bytes go straight from the producer's buffer into the
// consumer's.
#pragma once

#include <windows.h>

#include "base/Interfaces.h"
#include "base/UnknownImpl.h"

class CBondPipeReader;
class CBondPipeWriter;

// Owned by the coder mixer, one per bond. It has no buffer of its own: bytes go from the
// writer's buffer into the reader's in one copy. A Read waiting for bytes lends its buffer to the
// pipe, and a Write that finds it there copies into it and returns without waiting for the reader
// to wake; otherwise a Write offers the writer's buffer and blocks until the reader has copied
// all of it (in one or several Reads) or the reader face is gone. Dropping the writer face ends
// the stream for the reader; dropping the reader face releases a blocked writer, whose Write (and
// every later one) then answers RESULT_WRITE_STOPPED. One thread writes and one thread reads.
// The two meet on a lock and a condition variable, which wait and wake without a call into the
// system's object server: a decoder hands over every piece of its output this way.
class CBondPipe {
public:
    CBondPipe() = default;
    CBondPipe(const CBondPipe&) = delete;
    CBondPipe& operator=(const CBondPipe&) = delete;

    // Resets the state for a new folder.
    void Reset();

    // Makes a new reader face and a new writer face over this pipe, each with one reference that
    // the caller owns (null when memory runs out), after resetting the state.
    // The faces point to the pipe without holding it: they must be gone before the pipe is.
    HRESULT CreateFaces(ISequentialReader** reader, ISequentialWriter** writer);

    // Bytes copied from the writer to the reader since the faces were made.
    UINT64 BytesPassed() const;

private:
    friend class CBondPipeReader;
    friend class CBondPipeWriter;

    HRESULT Read(void* data, UINT32 size, UINT32* processed);
    HRESULT Write(const void* data, UINT32 size, UINT32* processed);
    void ReaderDropped();
    void WriterDropped();
    // Copies what fits of the writer's bytes into the buffer a waiting Read lent, when no
    // other write filled part of it yet; returns the count. Under the lock.
    UINT32 FillLentBuffer(const BYTE* data, UINT32 size);

    mutable SRWLOCK m_lock = SRWLOCK_INIT;  // guards everything below
    CONDITION_VARIABLE m_changed = CONDITION_VARIABLE_INIT;
    bool m_readerGone = false;            // the reader face was dropped
    bool m_writerGone = false;            // the writer face was dropped
    const BYTE* m_offeredData = nullptr;  // inside the buffer of a blocked Write
    UINT32 m_offeredCount = 0;            // bytes of m_offeredData not yet taken
    BYTE* m_lentData = nullptr;           // the buffer of a waiting Read, or null
    UINT32 m_lentSize = 0;
    UINT32 m_lentFilled = 0;  // bytes written into m_lentData
    UINT64 m_bytesPassed = 0;
};

// The consumer's end of a pipe. Its last Release releases a blocked writer.
class CBondPipeReader final : public CUnknownImpl<ISequentialReader> {
public:
    explicit CBondPipeReader(CBondPipe* pipe) : m_pipe(pipe) {}

    // Copies from the bytes a blocked writer offers, or else lends `data` and waits until a
    // writer filled part of it. 0 bytes with S_OK once the writer face is gone.
    STDMETHODIMP Read(void* data, UINT32 size, UINT32* processed) override;

private:
    ~CBondPipeReader() override;

    CBondPipe* const m_pipe;  // not held; outlives this face
};

// The producer's end of a pipe. Its last Release ends the stream for the reader.
class CBondPipeWriter final : public CUnknownImpl<ISequentialWriter> {
public:
    explicit CBondPipeWriter(CBondPipe* pipe) : m_pipe(pipe) {}

    // Copies the bytes into a waiting reader's buffer, and offers what does not fit there and
    // waits until the reader took it or went away. S_OK with the count taken;
    // RESULT_WRITE_STOPPED when the reader took nothing (and for every later write).
    STDMETHODIMP Write(const void* data, UINT32 size, UINT32* processed) override;

private:
    ~CBondPipeWriter() override;

    CBondPipe* const m_pipe;  // not held; outlives this face
};
