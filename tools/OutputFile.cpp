/*
 * Wraps one binary output stream and counts the bytes appended to it. Open truncates the file and
 * resets that count, Write appends and advances it, WriteAt patches earlier bytes and then returns
 * to the append position, and Close reports whether the buffered data was written. Each failure
 * leaves a message naming the path.
 */
#include "OutputFile.h"

bool COutputFile::Open(const std::filesystem::path& path, std::string& error)
{
    m_path = path;
    m_position = 0;
    m_stream.open(path, std::ios::binary | std::ios::trunc | std::ios::out);
    if (!m_stream) {
        error = "cannot create " + path.u8string();
        return false;
    }
    return true;
}

bool COutputFile::Write(const void* data, size_t size, std::string& error)
{
    m_stream.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!m_stream) {
        error = "cannot write " + m_path.u8string();
        return false;
    }
    m_position += size;
    return true;
}

bool COutputFile::WriteAt(uint64_t offset, const void* data, size_t size, std::string& error)
{
    m_stream.seekp(static_cast<std::streamoff>(offset));
    m_stream.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Seeking back to m_position makes the next Write append at the end instead of overwriting the
    // bytes that follow offset.
    m_stream.seekp(static_cast<std::streamoff>(m_position));
    if (!m_stream) {
        error = "cannot write " + m_path.u8string();
        return false;
    }
    return true;
}

bool COutputFile::Close(std::string& error)
{
    m_stream.close();
    if (!m_stream) {
        error = "cannot write " + m_path.u8string();
        return false;
    }
    return true;
}
