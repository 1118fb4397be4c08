#include "FileSequenceSource.h"

#include <lzma.h>

CFileSequenceSource::CFileSequenceSource(std::vector<const CPayloadItem*> files)
    : m_Files(std::move(files)) {
  for (const CPayloadItem* file : m_Files) m_TotalSize += file->m_Size;
}

bool CFileSequenceSource::OpenNext(std::string& error) {
  const CPayloadItem& item = *m_Files[m_Next];
  m_Current = std::ifstream(item.m_FullPath, std::ios::binary);
  if (!m_Current) {
    error = "cannot read " + item.m_RelativePath;
    return false;
  }
  m_HasCurrent = true;
  m_CurrentRead = 0;
  m_CurrentCrc = 0;
  return true;
}

bool CFileSequenceSource::Read(uint8_t* data, size_t size, size_t& got, std::string& error) {
  got = 0;
  while (got == 0 && size > 0) {
    if (!m_HasCurrent) {
      if (m_Next >= m_Files.size()) return true;
      if (!OpenNext(error)) return false;
    }
    const CPayloadItem& item = *m_Files[m_Next];
    m_Current.read(reinterpret_cast<char*>(data), static_cast<std::streamsize>(size));
    const size_t step = static_cast<size_t>(m_Current.gcount());
    if (m_Current.bad()) {
      error = "cannot read " + item.m_RelativePath;
      return false;
    }
    m_CurrentCrc = lzma_crc32(data, step, m_CurrentCrc);
    m_CurrentRead += step;
    got = step;
    if (m_CurrentRead > item.m_Size) {
      error = item.m_RelativePath + " grew while it was being packed";
      return false;
    }
    if (m_Current.eof()) {
      if (m_CurrentRead != item.m_Size) {
        error = item.m_RelativePath + " shrank while it was being packed";
        return false;
      }
      m_Crcs.push_back(m_CurrentCrc);
      m_Current.close();
      m_HasCurrent = false;
      ++m_Next;
    }
  }
  return true;
}
