// The reference-counted input stream over one file: how the archive reader reads its archive.
#pragma once

#include "base/Interfaces.h"
#include "base/UnknownImpl.h"
#include "platform/FileHandle.h"

// Faces: IRandomReader (primary, also answered for IUnknown), IStreamSize, IStreamBasicProps,
// IStreamFullProps; every face shares one plain reference count. It does not answer the
// ISequentialReader identifier: callers that only read use the IRandomReader face, whose first
// operation is Read. Created with `new` (count 0); the creator takes the first reference and
// opens the file through File() or Open. Windows errors come back as results
// (ResultFromWindowsError). Used by one thread at a time.
class CFileReader
    : public CUnknownImpl<IRandomReader, IStreamSize, IStreamBasicProps, IStreamFullProps> {
public:
    CFileReader() = default;

    // Opens `path` for reading without write sharing. False leaves the reason in the last error
    // and the reader unusable.
    bool Open(const wchar_t* path) { return m_file.OpenForReading(path, /*shareWrite=*/false); }
    CFileHandle& File() { return m_file; }

    // One read of at most CFileHandle::kMaxTransferSize bytes; `processed` (optional) gets the
    // count also when the read fails. S_OK with 0 bytes at the end of the file.
    STDMETHODIMP Read(void* data, UINT32 size, UINT32* processed) override;
    // Origin 0, 1 or 2, else STG_E_INVALIDFUNCTION with the position unchanged.
    STDMETHODIMP Seek(INT64 offset, UINT32 origin, UINT64* newPosition) override;
    STDMETHODIMP GetSize(UINT64* size) override;
    // Fills the given pointers from GetFileInformationByHandle; its failure is returned.
    STDMETHODIMP GetBasicProps(UINT64* size, FILETIME* creation, FILETIME* access, FILETIME* write,
                               UINT32* attributes) override;
    // Link count is always 1 and the second file-index word always 0.
    STDMETHODIMP GetFullProps(CStreamFullProps* props) override;

private:
    ~CFileReader() override = default;  // the file handle closes itself, result ignored

    CFileHandle m_file;
};
