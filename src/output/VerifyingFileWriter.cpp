/*
 * Writes one extracted file through m_file and refuses any write or resize past the manifest's
 * listed size. It then verifies the file in two steps: Seal closes the write handle and reopens
 * the file read-only, and Check hashes what the file holds with SHA-512 and compares the result
 * with the listed digest. CDigestState carries the expected digest, size, path and stage; its
 * stage only moves forward, so each step runs once. A passed Check drops the state and sets
 * m_verified, and Close is Seal followed by Check with no stop flag.
 */
#include "output/VerifyingFileWriter.h"

#include <cstring>
#include <new>

#include "base/Results.h"
#include "output/DigestManifest.h"

namespace {

// Read-back pieces of a writer without a lent buffer: large enough for few calls, small enough
// to stay a cheap allocation.
constexpr UINT32 kReadBackPieceSize = 0x100000;

}  // namespace

CVerifyingFileWriter::~CVerifyingFileWriter()
{
    m_digestState.reset();
    m_file.Close();
}

bool CVerifyingFileWriter::Create(const wchar_t* path, bool createAlways,
                                  const CByteVector& expectedDigest, uint64_t listedSize)
{
    if (m_digestState)
        return false;
    m_digestState = std::make_unique<CDigestState>();
    m_digestState->expected = expectedDigest;
    m_digestState->listedSize = listedSize;
    m_digestState->path = path;
    m_position = 0;
    return m_file.OpenForWriting(path, createAlways);
}

bool CVerifyingFileWriter::Create(const wchar_t* path, bool createAlways, const wchar_t* itemPath)
{
    uint32_t entryIndex = 0;
    CByteVector expected;
    uint64_t size = 0;
    if (m_digestState || !FindManifestEntry(itemPath, entryIndex, expected, size)) {
        ::SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    return Create(path, createAlways, expected, size);
}

STDMETHODIMP CVerifyingFileWriter::Write(const void* data, UINT32 size, UINT32* processed)
{
    if (processed != nullptr)
        *processed = 0;
    if (!m_digestState || m_digestState->stage != CDigestState::EStage::Writing)
        return E_FAIL;
    const uint64_t listed = m_digestState->listedSize;
    // Tests size against listed first so that listed - size cannot wrap. With listed 10 and
    // position 8, a 2-byte write (last byte at 9) passes and a 3-byte write fails, since 8 > 7.
    if (size != 0 && (size > listed || m_position > listed - size))
        return kResultPastListedSize;
    UINT32 written = 0;
    const bool ok = m_file.WriteAll(data, size, written);
    // The position advances by what was written even when the write fails part way.
    m_position += written;
    const HRESULT result = ok ? S_OK : ResultFromLastError();
    if (processed != nullptr)
        *processed = written;
    return result;
}

STDMETHODIMP CVerifyingFileWriter::Seek(INT64 offset, UINT32 origin, UINT64* newPosition)
{
    if (origin > FILE_END)
        return STG_E_INVALIDFUNCTION;
    UINT64 position = 0;
    if (!m_file.Seek(offset, origin, position))
        return ResultFromLastError();
    m_position = position;
    if (newPosition != nullptr)
        *newPosition = position;
    return S_OK;
}

STDMETHODIMP CVerifyingFileWriter::SetSize(UINT64 size)
{
    if (m_digestState && size > m_digestState->listedSize)
        return kResultPastListedSize;
    UINT64 saved = 0;
    UINT64 restored = 0;
    if (!m_file.Seek(0, FILE_CURRENT, saved) || !m_file.SetEnd(size) ||
        !m_file.SeekFromStart(saved, restored))
        return E_FAIL;
    return S_OK;
}

bool CVerifyingFileWriter::SetModificationTime(const FILETIME& time)
{
    return m_file.SetLastWriteTime(time);
}

bool CVerifyingFileWriter::SetAttributes(uint32_t attributes)
{
    return m_file.SetAttributes(attributes);
}

bool CVerifyingFileWriter::IsExpected(const uint8_t* digest, uint32_t length) const
{
    const CByteVector& expected = m_digestState->expected;
    // An empty expected digest never matches, whatever the length.
    return expected.Size() != 0 && expected.Size() == length &&
           std::memcmp(expected.Data(), digest, length) == 0;
}

void CVerifyingFileWriter::LendReadBackBuffer(uint8_t* buffer, UINT32 size)
{
    // Keeps buffer and size consistent: a null buffer or a size of 0 clears both, so
    // HashFileContents falls back to a buffer of its own.
    m_lentBuffer = size != 0 ? buffer : nullptr;
    m_lentBufferSize = buffer != nullptr ? size : 0;
}

HRESULT CVerifyingFileWriter::HashFileContents(uint8_t (&digest)[CSha512Digest::kSize],
                                               uint32_t& length, const std::atomic<bool>* stop)
{
    uint8_t* piece = m_lentBuffer;
    UINT32 pieceSize = m_lentBufferSize;
    std::unique_ptr<uint8_t[]> ownPiece;
    if (piece == nullptr) {
        UINT64 size = 0;
        if (!m_file.GetSize(size))
            return ResultFromLastError();
        // A file smaller than the piece size gets a buffer one byte larger, so the first read
        // takes it whole and the second returns 0. A 500-byte file reads with 501 bytes, an empty
        // one with 1.
        pieceSize = size < kReadBackPieceSize ? static_cast<UINT32>(size) + 1 : kReadBackPieceSize;
        ownPiece.reset(new (std::nothrow) uint8_t[pieceSize]);
        if (!ownPiece)
            return E_OUTOFMEMORY;
        piece = ownPiece.get();
    }
    CSha512Digest contents;
    if (!contents.Start())
        return E_FAIL;
    for (;;) {
        // The stop flag is polled before every read, so an abort comes at most one piece late.
        if (stop != nullptr && stop->load(std::memory_order_relaxed))
            return E_ABORT;
        UINT32 count = 0;
        if (!m_file.Read(piece, pieceSize, count))
            return ResultFromLastError();
        if (count == 0)
            break;
        if (!contents.Update(piece, count))
            return E_FAIL;
    }
    return contents.Finish(digest, length) ? S_OK : E_FAIL;
}

HRESULT CVerifyingFileWriter::Seal()
{
    if (!m_digestState || m_digestState->stage != CDigestState::EStage::Writing)
        return E_FAIL;
    // The stage moves to Closing before the close, so after a failed close or reopen neither a
    // second Seal nor Check can run.
    m_digestState->stage = CDigestState::EStage::Closing;
    if (!m_file.Close())
        return ResultFromLastError();
    // The digest is taken of what the file holds, read through the handle that is then kept:
    // while it is open no one can write to the file, nor delete or rename it, so the bytes
    // checked are the bytes a program started from the file gets. A digest of the bytes as they
    // were written would add nothing to that (another process could change them before this
    // open) and would cost a second pass over every byte.
    if (!m_file.OpenForReading(m_digestState->path, /*shareWrite=*/false))
        return ResultFromLastError();
    m_digestState->stage = CDigestState::EStage::Sealed;
    return S_OK;
}

HRESULT CVerifyingFileWriter::Check(const std::atomic<bool>* stop)
{
    if (!m_digestState || m_digestState->stage != CDigestState::EStage::Sealed)
        return E_FAIL;
    // Marked Checked before hashing, so a failed or aborted check cannot be retried on this
    // writer.
    m_digestState->stage = CDigestState::EStage::Checked;
    uint8_t digest[CSha512Digest::kSize];
    uint32_t length = 0;
    RETURN_IF_NOT_OK(HashFileContents(digest, length, stop));
    if (!IsExpected(digest, length))
        return E_FAIL;
    // Only a match drops the state and sets m_verified. On E_FAIL the read-only handle stays open
    // for the destructor.
    m_digestState.reset();
    m_verified = true;
    return S_OK;
}

HRESULT CVerifyingFileWriter::Close()
{
    RETURN_IF_NOT_OK(Seal());
    return Check(nullptr);
}
