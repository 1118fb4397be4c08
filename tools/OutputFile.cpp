#include "OutputFile.h"

bool COutputFile::Open(const std::filesystem::path& path, std::string& error) {
  m_Path = path;
  m_Position = 0;
  m_Stream.open(path, std::ios::binary | std::ios::trunc | std::ios::out);
  if (!m_Stream) {
    error = "cannot create " + path.u8string();
    return false;
  }
  return true;
}

bool COutputFile::Write(const void* data, size_t size, std::string& error) {
  m_Stream.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!m_Stream) {
    error = "cannot write " + m_Path.u8string();
    return false;
  }
  m_Position += size;
  return true;
}

bool COutputFile::WriteAt(uint64_t offset, const void* data, size_t size, std::string& error) {
  m_Stream.seekp(static_cast<std::streamoff>(offset));
  m_Stream.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  m_Stream.seekp(static_cast<std::streamoff>(m_Position));
  if (!m_Stream) {
    error = "cannot write " + m_Path.u8string();
    return false;
  }
  return true;
}

bool COutputFile::Close(std::string& error) {
  m_Stream.close();
  if (!m_Stream) {
    error = "cannot write " + m_Path.u8string();
    return false;
  }
  return true;
}
