#include "output/VerifyingFileWriter.h"

#include <cstring>
#include <new>

#include "base/Results.h"
#include "output/DigestManifest.h"

namespace {

// Read-back pieces: large enough for few calls, small enough to stay a cheap allocation.
constexpr UINT32 kReadBackPieceSize = 0x100000;

}  // namespace

CVerifyingFileWriter::~CVerifyingFileWriter()
{
    m_digestState.reset();
    m_file.Close();
}

bool CVerifyingFileWriter::Create(const wchar_t* path, bool createAlways,
                                  const CByteVector& expectedDigest)
{
    if (m_digestState)
        return false;
    m_digestState = std::make_unique<CDigestState>();
    m_digestState->expected = expectedDigest;
    m_digestState->path = path;
    if (!m_digestState->context.Start())
        return false;
    return m_file.OpenForWriting(path, createAlways);
}

bool CVerifyingFileWriter::Create(const wchar_t* path, bool createAlways, const wchar_t* itemPath)
{
    uint32_t entryIndex = 0;
    CByteVector expected;
    if (m_digestState || !FindManifestEntry(itemPath, entryIndex, expected)) {
        ::SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    return Create(path, createAlways, expected);
}

STDMETHODIMP CVerifyingFileWriter::Write(const void* data, UINT32 size, UINT32* processed)
{
    if (processed != nullptr)
        *processed = 0;
    // The digest takes the whole buffer before any byte reaches the disk, so a file is never
    // written with bytes the digest did not see.
    if (!m_digestState || !m_digestState->context.Update(data, size))
        return E_FAIL;
    UINT32 written = 0;
    const bool ok = m_file.WriteAll(data, size, written);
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
    if (newPosition != nullptr)
        *newPosition = position;
    return S_OK;
}

STDMETHODIMP CVerifyingFileWriter::SetSize(UINT64 size)
{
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

bool CVerifyingFileWriter::IsExpected(const uint8_t* digest, uint32_t length) const
{
    const CByteVector& expected = m_digestState->expected;
    return expected.Size() != 0 && expected.Size() == length &&
           std::memcmp(expected.Data(), digest, length) == 0;
}

HRESULT CVerifyingFileWriter::HashFileContents(uint8_t (&digest)[CSha512Digest::kSize],
                                               uint32_t& length)
{
    UINT64 size = 0;
    if (!m_file.GetSize(size))
        return ResultFromLastError();
    const UINT32 pieceSize = size < kReadBackPieceSize ? static_cast<UINT32>(size) + 1
                                                       : kReadBackPieceSize;
    std::unique_ptr<uint8_t[]> piece(new (std::nothrow) uint8_t[pieceSize]);
    if (!piece)
        return E_OUTOFMEMORY;
    CSha512Digest contents;
    if (!contents.Start())
        return E_FAIL;
    for (;;) {
        UINT32 count = 0;
        if (!m_file.Read(piece.get(), pieceSize, count))
            return ResultFromLastError();
        if (count == 0)
            break;
        if (!contents.Update(piece.get(), count))
            return E_FAIL;
    }
    return contents.Finish(digest, length) ? S_OK : E_FAIL;
}

HRESULT CVerifyingFileWriter::Close()
{
    if (!m_digestState)
        return E_FAIL;
    uint8_t digest[CSha512Digest::kSize];
    uint32_t length = 0;
    if (!m_digestState->context.Finish(digest, length) || !IsExpected(digest, length))
        return E_FAIL;
    if (!m_file.Close())
        return ResultFromLastError();
    // Between the close and this open another process could have changed the file, so the bytes
    // are checked again through the handle that is then kept: no one can write to the file, nor
    // delete or rename it, while that handle is open.
    if (!m_file.OpenForReading(m_digestState->path, /*shareWrite=*/false))
        return ResultFromLastError();
    RETURN_IF_NOT_OK(HashFileContents(digest, length));
    if (!IsExpected(digest, length))
        return E_FAIL;
    m_digestState.reset();
    m_verified = true;
    return S_OK;
}
