// The reference-counted input stream over a file handle that someone else owns and shares.
#pragma once

#include "base/Interfaces.h"
#include "base/UnknownImpl.h"
#include "platform/FileHandle.h"

// Faces: IRandomReader (primary, also answered for IUnknown) and IStreamSize. Reads the borrowed
// file at its own position with positional reads only, so several readers (on several threads)
// may share one handle; the handle's own file pointer means nothing to it. The file must stay
// open while the reader is used. Created with `new` (count 0); the creator takes the first
// reference. Windows errors come back as results (ResultFromLastError). Used by one thread at a
// time.
class CHandleReader : public CUnknownImpl<IRandomReader, IStreamSize> {
public:
    explicit CHandleReader(const CFileHandle& file) : m_file(file) {}

    // One read of at most CFileHandle::kMaxTransferSize bytes at the reader's position, which
    // moves by the count; `processed` (optional) gets the count also when the read fails. S_OK
    // with 0 bytes at the end of the file.
    STDMETHODIMP Read(void* data, UINT32 size, UINT32* processed) override;
    // Origin 0, 1 or 2, else STG_E_INVALIDFUNCTION; a position before the start gives
    // ResultFromWindowsError(ERROR_NEGATIVE_SEEK). The position is unchanged on failure.
    STDMETHODIMP Seek(INT64 offset, UINT32 origin, UINT64* newPosition) override;
    STDMETHODIMP GetSize(UINT64* size) override;

private:
    ~CHandleReader() override = default;

    const CFileHandle& m_file;  // borrowed
    UINT64 m_position = 0;
};
