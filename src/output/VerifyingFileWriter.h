// The file output stream whose file is checked against its listed digest at the end.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>

#include "base/Interfaces.h"
#include "base/UnknownImpl.h"
#include "output/Sha512Digest.h"
#include "platform/FileHandle.h"
#include "platform/WideString.h"
#include "platform/WideStringVector.h"

// The result of a Write, or of a SetSize, that would take the file past its listed size: the
// item's data is not what the manifest lists. Nothing of it is written.
constexpr HRESULT kResultPastListedSize = HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);

// The digest the manifest lists for one file and where the file is.
struct CDigestState {
    CByteVector expected;     // the manifest's digest for the file's item path (64 bytes)
    uint64_t listedSize = 0;  // the manifest's size for it: no byte is written at or past it
    CWideString path;         // the file, reopened for reading when it is checked
    // Writing until Seal (or Close) is called; Closing once it was, until the file is held
    // read-only (Sealed); Checked once the check ran, so that it runs once.
    enum class EStage : uint8_t { Writing, Closing, Sealed, Checked } stage = EStage::Writing;
};

// One per extracted file; created with `new` (reference count 0) and destroyed by its final
// Release. Answers IUnknown and IRandomWriter only. Write, Seek and SetSize shape the file; the
// check looks only at the bytes it holds in the end. The file never grows past the size the
// manifest lists for it: a Write or SetSize that would take it there writes nothing and gives
// kResultPastListedSize, so an archive that claims more than the manifest lists costs no disk.
//
// Close closes the write handle and takes the SHA-512 digest of what the file holds, read back
// through a handle opened for reading only and sharing reading only. That handle stays open
// until the writer goes: while it is open no one can write, delete or rename the checked file,
// and it is what Windows needs to be free to start a program or load a library from the file.
// Each byte is hashed once, from the file as it is held, so nothing another process might do
// between the write and the check goes unnoticed. Used by one thread at a time.
class CVerifyingFileWriter : public CUnknownImpl<IRandomWriter> {
public:
    CVerifyingFileWriter() = default;

    // Creates the file at `path` for writing (sharing reading; replacing an existing file when
    // `createAlways`, else failing when one exists); `expectedDigest` is what the file must hash
    // to and `listedSize` the most bytes it may hold. False when the writer was created before
    // (it is created once) or when the file cannot be opened (reason in the last error).
    bool Create(const wchar_t* path, bool createAlways, const CByteVector& expectedDigest,
                uint64_t listedSize);
    // As above with the digest and size the manifest lists for `itemPath`; false with nothing
    // opened and ERROR_FILE_NOT_FOUND as the last error when the manifest does not list it.
    bool Create(const wchar_t* path, bool createAlways, const wchar_t* itemPath);

    // Writes all `size` bytes at the file pointer. E_FAIL, with nothing written, before Create
    // or after Close; kResultPastListedSize, with nothing written, when the last byte would lie
    // at or past the listed size; a failing write gives its Windows error as a result.
    // `processed` (optional) gets the count written.
    STDMETHODIMP Write(const void* data, UINT32 size, UINT32* processed) override;
    // Moves the file pointer (origin 0 start, 1 current, 2 end); STG_E_INVALIDFUNCTION for any
    // other origin, a Windows error as a result when the move fails. `newPosition` optional.
    // A pointer past the listed size is allowed; writing there is not.
    STDMETHODIMP Seek(INT64 offset, UINT32 origin, UINT64* newPosition) override;
    // Makes the file `size` bytes long and keeps the file pointer where it was;
    // kResultPastListedSize, with nothing changed, for a size above the listed one; E_FAIL
    // when any step fails.
    STDMETHODIMP SetSize(UINT64 size) override;

    // Sets only the last-write time of the file open for writing; false with the reason in the
    // last error.
    bool SetModificationTime(const FILETIME& time);
    // Sets the attributes of the file open for writing (as SetFileAttributesW would) after its
    // last write; a read-only attribute leaves this handle writable.
    bool SetAttributes(uint32_t attributes);

    // Reads the file back for its check in pieces of `size` bytes through `buffer` (borrowed; it
    // must outlive Close) instead of a buffer of its own: a run that checks many files makes the
    // buffer once. Null or 0 go back to a buffer of its own.
    void LendReadBackBuffer(uint8_t* buffer, UINT32 size);

    // Closes the write handle and checks the file: Seal, then Check. S_OK: what the file holds
    // hashes to the expected digest; the file stays open, read-only, until the writer goes.
    // E_FAIL before Create, on a second call, when the digest cannot be made or when the bytes
    // hash to anything else; the file then stays open read-only and is left to the destructor.
    // Closing the write handle, reopening or reading the file gives its Windows error as a
    // result, E_OUTOFMEMORY a read-back buffer that cannot be made.
    HRESULT Close();

    // The first half of Close: the write handle is closed and the file reopened read-only, so
    // that it cannot change any more. E_FAIL before Create or on a second call; closing or
    // reopening gives its Windows error as a result.
    HRESULT Seal();
    // The second half of Close, after a Seal that passed, on any thread (one at a time): the
    // digest of what the file holds against the expected one, with Close's results. When `stop`
    // (optional) turns true the reading ends with E_ABORT. E_FAIL when not sealed or on a
    // second call.
    HRESULT Check(const std::atomic<bool>* stop);

    // True after a Close that passed: the checked file is held open for reading.
    bool HoldsVerifiedFile() const { return m_verified; }

private:
    ~CVerifyingFileWriter() override;

    // The digest of what the file holds, read from the start through m_file.
    HRESULT HashFileContents(uint8_t (&digest)[CSha512Digest::kSize], uint32_t& length,
                             const std::atomic<bool>* stop);
    bool IsExpected(const uint8_t* digest, uint32_t length) const;

    std::unique_ptr<CDigestState> m_digestState;  // null until Create; null after a passed Close
    uint8_t* m_lentBuffer = nullptr;              // borrowed read-back buffer; null: its own
    UINT32 m_lentBufferSize = 0;
    CFileHandle m_file;       // for writing until Close, then the checked file held for reading
    UINT64 m_position = 0;    // the write handle's file pointer, as Write, Seek and SetSize left it
    bool m_verified = false;  // Close passed; m_file holds the checked file
};
