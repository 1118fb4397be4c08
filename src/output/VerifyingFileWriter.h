// The file output stream that hashes what it writes and checks the digest at the end.
#pragma once

#include <windows.h>

#include <memory>

#include "decoding/Interfaces.h"
#include "decoding/UnknownImpl.h"
#include "output/Sha512Digest.h"
#include "platform/FileHandle.h"
#include "platform/WideString.h"

// The running digest of one file and the path inside the archive that names the file in the
// digest manifest.
struct CDigestState {
    CSha512Digest context;  // SHA-512 of every byte given to Write, in that order
    CWideString itemPath;
};

// One per extracted file; created with `new` (reference count 0) and destroyed by its final
// Release. Answers IUnknown and IRandomWriter only. Every byte given to Write goes to SHA-512
// exactly once, before it is written; Seek and SetSize never touch the digest. Close compares
// the digest with the manifest entry of the item path. Used by one thread at a time.
class CVerifyingFileWriter : public CUnknownImpl<IRandomWriter> {
public:
    CVerifyingFileWriter() = default;

    // Starts the digest and creates the file at `path` for writing (sharing reading; replacing
    // an existing file when `createAlways`, else failing when one exists). False when the writer
    // was created before (it is created once), when the digest cannot start (no file is opened
    // then) or when the file cannot be opened (reason in the last error).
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

    // Sets only the last-write time of the open file; false with the reason in the last error.
    bool SetModificationTime(const FILETIME& time);

    // Finishes the digest and checks it: S_OK frees the digest and closes the file (a failing
    // close gives its Windows error as a result). E_FAIL before Create, when the digest cannot
    // finish, when the item path is not in the manifest or when the digest differs; the file
    // then stays open as written and both are left to the destructor.
    HRESULT Close();

private:
    ~CVerifyingFileWriter() override;

    std::unique_ptr<CDigestState> m_digestState;  // null until Create; null again after Close
    CFileHandle m_file;                           // closed while no file is open
};
