#include "output/VerifyingFileWriter.h"

#include <cstring>

#include "decoding/Results.h"
#include "output/DigestManifest.h"

CVerifyingFileWriter::~CVerifyingFileWriter()
{
    m_digestState.reset();
    m_file.Close();
}

bool CVerifyingFileWriter::Create(const wchar_t* path, bool createAlways, const wchar_t* itemPath)
{
    if (m_digestState)
        return false;
    m_digestState = std::make_unique<CDigestState>();
    m_digestState->itemPath = itemPath;
    if (!m_digestState->context.Start())
        return false;
    return m_file.OpenForWriting(path, createAlways);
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

HRESULT CVerifyingFileWriter::Close()
{
    if (!m_digestState)
        return E_FAIL;
    uint8_t digest[CSha512Digest::kSize];
    uint32_t length = 0;
    if (!m_digestState->context.Finish(digest, length))
        return E_FAIL;
    const CByteVector expected = FindExpectedDigest(m_digestState->itemPath);
    if (expected.Size() == 0 || expected.Size() != length ||
        std::memcmp(expected.Data(), digest, length) != 0)
        return E_FAIL;
    m_digestState.reset();
    if (!m_file.Close())
        return ResultFromLastError();
    return S_OK;
}
