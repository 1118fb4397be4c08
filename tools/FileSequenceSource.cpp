/*
 * Streams the listed files back to back, opening each one lazily and closing it at its end. A
 * CRC-32 and a SHA-512 run over exactly the bytes handed out, and both are stored when a file
 * ends, in file order.
 */
#include "FileSequenceSource.h"

#include <lzma.h>

#include <algorithm>

CFileSequenceSource::CFileSequenceSource(std::vector<const CPayloadItem*> files)
    : m_files(std::move(files))
{
    for (const CPayloadItem* file : m_files)
        m_totalSize += file->m_size;
}

bool CFileSequenceSource::OpenNext(std::string& error)
{
    // Called only while m_next indexes a file; it resets the per-file count, CRC and digest.
    const CPayloadItem& item = *m_files[m_next];
    m_current = std::ifstream(item.m_fullPath, std::ios::binary);
    if (!m_current) {
        error = "cannot read " + item.m_relativePath;
        return false;
    }
    m_hasCurrent = true;
    m_currentRead = 0;
    m_currentCrc = 0;
    m_currentDigest = std::make_unique<CSha512Digest>();
    if (!m_currentDigest->Start()) {
        error = "OpenSSL: SHA-512 is not available";
        return false;
    }
    return true;
}

bool CFileSequenceSource::Read(uint8_t* data, size_t size, size_t& got, std::string& error)
{
    got = 0;
    // Loops so that an empty file, whose first read gives 0 bytes and sets eof, is closed with its
    // CRC and digest recorded and the next file is tried, instead of 0 being reported as the end.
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
        // Reaching the end sets failbit along with eof, so only badbit counts as a read error.
        if (m_current.bad()) {
            error = "cannot read " + item.m_relativePath;
            return false;
        }
        m_currentCrc = lzma_crc32(data, step, m_currentCrc);
        if (!m_currentDigest->Update(data, step)) {
            error = "OpenSSL: SHA-512 failed on " + item.m_relativePath;
            return false;
        }
        m_currentRead += step;
        got = step;
        if (m_currentRead > item.m_size) {
            error = item.m_relativePath + " grew while it was being packed";
            return false;
        }
        // A read that fills the buffer exactly at a file's end does not set eof; the next call
        // then reads 0 bytes and closes the file.
        if (m_current.eof()) {
            if (m_currentRead != item.m_size) {
                error = item.m_relativePath + " shrank while it was being packed";
                return false;
            }
            uint8_t digest[CSha512Digest::kSize];
            uint32_t length = 0;
            if (!m_currentDigest->Finish(digest, length) || length != CSha512Digest::kSize) {
                error = "OpenSSL: SHA-512 failed on " + item.m_relativePath;
                return false;
            }
            m_crcs.push_back(m_currentCrc);
            m_digests.emplace_back();
            std::copy(digest, digest + CSha512Digest::kSize, m_digests.back().begin());
            m_current.close();
            m_hasCurrent = false;
            ++m_next;
        }
    }
    return true;
}
