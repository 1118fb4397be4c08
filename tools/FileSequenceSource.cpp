#include "FileSequenceSource.h"

#include <lzma.h>

CFileSequenceSource::CFileSequenceSource(std::vector<const CPayloadItem*> files)
    : m_files(std::move(files))
{
    for (const CPayloadItem* file : m_files)
        m_totalSize += file->m_size;
}

bool CFileSequenceSource::OpenNext(std::string& error)
{
    const CPayloadItem& item = *m_files[m_next];
    m_current = std::ifstream(item.m_fullPath, std::ios::binary);
    if (!m_current) {
        error = "cannot read " + item.m_relativePath;
        return false;
    }
    m_hasCurrent = true;
    m_currentRead = 0;
    m_currentCrc = 0;
    return true;
}

bool CFileSequenceSource::Read(uint8_t* data, size_t size, size_t& got, std::string& error)
{
    got = 0;
    while (got == 0 && size > 0) {
        if (!m_hasCurrent) {
            if (m_next >= m_files.size())
                return true;
            if (!OpenNext(error))
                return false;
        }
        const CPayloadItem& item = *m_files[m_next];
        m_current.read(reinterpret_cast<char*>(data), static_cast<std::streamsize>(size));
        const size_t step = static_cast<size_t>(m_current.gcount());
        if (m_current.bad()) {
            error = "cannot read " + item.m_relativePath;
            return false;
        }
        m_currentCrc = lzma_crc32(data, step, m_currentCrc);
        m_currentRead += step;
        got = step;
        if (m_currentRead > item.m_size) {
            error = item.m_relativePath + " grew while it was being packed";
            return false;
        }
        if (m_current.eof()) {
            if (m_currentRead != item.m_size) {
                error = item.m_relativePath + " shrank while it was being packed";
                return false;
            }
            m_crcs.push_back(m_currentCrc);
            m_current.close();
            m_hasCurrent = false;
            ++m_next;
        }
    }
    return true;
}
