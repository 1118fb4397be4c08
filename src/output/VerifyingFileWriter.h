// The file output stream that hashes what it writes and checks the digest at the end.
#pragma once

#include <windows.h>

#include <memory>

#include "base/Interfaces.h"
#include "base/UnknownImpl.h"
#include "output/Sha512Digest.h"
#include "platform/FileHandle.h"
#include "platform/WideString.h"
#include "platform/WideStringVector.h"

// The running digest of one file, the digest the manifest lists for it and where the file is.
struct CDigestState {
    CSha512Digest context;  // SHA-512 of every byte given to Write, in that order
    CByteVector expected;   // the manifest's digest for the file's item path (64 bytes)
    CWideString path;       // the file, reopened for reading when it is checked
};

// One per extracted file; created with `new` (reference count 0) and destroyed by its final
// Release. Answers IUnknown and IRandomWriter only. Every byte given to Write goes to SHA-512
// exactly once, before it is written; Seek and SetSize never touch that digest.
//
// Close checks the file twice: the digest of the bytes written, then, after the write handle is
// closed, the digest of what the file holds, read back through a handle opened for reading only
// and sharing reading only. That handle stays open until the writer goes: while it is open no
// one can write, delete or rename the checked file, and it is what Windows needs to be free to
// start a program or load a library from the file. Used by one thread at a time.
class CVerifyingFileWriter : public CUnknownImpl<IRandomWriter> {
public:
    CVerifyingFileWriter() = default;

    // Starts the digest and creates the file at `path` for writing (sharing reading; replacing an
    // existing file when `createAlways`, else failing when one exists); `expectedDigest` is what
    // the file must hash to. False when the writer was created before (it is created once), when
    // the digest cannot start (no file is opened then) or when the file cannot be opened (reason
    // in the last error).
    bool Create(const wchar_t* path, bool createAlways, const CByteVector& expectedDigest);
    // As above with the digest the manifest lists for `itemPath`; false with nothing opened and
    // ERROR_FILE_NOT_FOUND as the last error when the manifest does not list it.
    bool Create(const wchar_t* path, bool createAlways, const wchar_t* itemPath);

    // Hashes all `size` bytes, then writes them all. E_FAIL, with nothing written, before Create
    // or when the digest fails; a failing write gives its Windows error as a result. `processed`
    // (optional) gets the count written.
    STDMETHODIMP Write(const void* data, UINT32 size, UINT32* processed) override;
    // Moves the file pointer (origin 0 start, 1 current, 2 end); STG_E_INVALIDFUNCTION for any
    // other origin, a Windows error as a result when the move fails. `newPosition` optional.
    STDMETHODIMP Seek(INT64 offset, UINT32 origin, UINT64* newPosition) override;
    // Makes the file `size` bytes long and keeps the file pointer where it was; E_FAIL when any
    // step fails.
    STDMETHODIMP SetSize(UINT64 size) override;

    // Sets only the last-write time of the file open for writing; false with the reason in the
    // last error.
    bool SetModificationTime(const FILETIME& time);

    // Finishes the digest and checks the file. S_OK: both digests equal the expected one; the
    // digest is freed and the file stays open, read-only, until the writer goes. E_FAIL before
    // Create, when a digest cannot be made, or when the bytes written or the bytes the file holds
    // hash to anything else; the file then stays open as it is and is left to the destructor.
    // Closing the write handle, reopening or reading the file gives its Windows error as a result.
    HRESULT Close();

    // True after a Close that passed: the checked file is held open for reading.
    bool HoldsVerifiedFile() const { return m_verified; }

private:
    ~CVerifyingFileWriter() override;

    // The digest of what the file holds, read from the start through m_file.
    HRESULT HashFileContents(uint8_t (&digest)[CSha512Digest::kSize], uint32_t& length);
    bool IsExpected(const uint8_t* digest, uint32_t length) const;

    std::unique_ptr<CDigestState> m_digestState;  // null until Create; null again after Close
    CFileHandle m_file;       // for writing until Close, then the checked file held for reading
    bool m_verified = false;  // Close passed; m_file holds the checked file
};
