/*
 * Serves the stream faces of CFileReader by forwarding to the owned CFileHandle. Reads and seeks
 * move the handle's own file pointer, while the property queries ask GetFileInformationByHandle
 * directly. Each failure becomes an HRESULT through ResultFromLastError, so the Windows last error
 * must still be the one that the failing call set.
 */
#include "platform/FileReader.h"

STDMETHODIMP CFileReader::Read(void* data, UINT32 size, UINT32* processed)
{
    UINT32 count = 0;
    const bool ok = m_file.Read(data, size, count);
    if (processed)
        *processed = count;
    return ok ? S_OK : ResultFromLastError();
}

STDMETHODIMP CFileReader::Seek(INT64 offset, UINT32 origin, UINT64* newPosition)
{
    // FILE_BEGIN, FILE_CURRENT and FILE_END are 0, 1 and 2, so any larger origin is refused before
    // the handle is touched.
    if (origin > FILE_END)
        return STG_E_INVALIDFUNCTION;
    UINT64 position = 0;
    if (!m_file.Seek(offset, origin, position))
        return ResultFromLastError();
    if (newPosition)
        *newPosition = position;
    return S_OK;
}

STDMETHODIMP CFileReader::GetSize(UINT64* size)
{
    UINT64 value = 0;
    if (!m_file.GetSize(value))
        return ResultFromLastError();
    *size = value;
    return S_OK;
}

STDMETHODIMP CFileReader::GetBasicProps(UINT64* size, FILETIME* creation, FILETIME* access,
                                        FILETIME* write, UINT32* attributes)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(m_file.Get(), &info))
        return ResultFromLastError();
    if (size)
        *size = (static_cast<UINT64>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (creation)
        *creation = info.ftCreationTime;
    if (access)
        *access = info.ftLastAccessTime;
    if (write)
        *write = info.ftLastWriteTime;
    if (attributes)
        *attributes = info.dwFileAttributes;
    return S_OK;
}

STDMETHODIMP CFileReader::GetFullProps(CStreamFullProps* props)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(m_file.Get(), &info))
        return ResultFromLastError();
    props->size = (static_cast<UINT64>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    props->volumeSerial = info.dwVolumeSerialNumber;
    // The index words join the same way as the size, so the volume serial plus fileIndex carry
    // what CFileIdentity compares.
    props->fileIndex = (static_cast<UINT64>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    props->fileIndexHigh = 0;
    props->linkCount = 1;
    props->attributes = info.dwFileAttributes;
    props->creation = info.ftCreationTime;
    props->access = info.ftLastAccessTime;
    props->write = info.ftLastWriteTime;
    return S_OK;
}
