// The archive file being written, with the count of bytes written so far.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

class COutputFile {
public:
    // Creates or truncates the file. Returns false with a reason in error.
    bool Open(const std::filesystem::path& path, std::string& error);

    // Appends size bytes. Returns false with a reason in error.
    bool Write(const void* data, size_t size, std::string& error);

    // Overwrites bytes at offset without moving the append position.
    bool WriteAt(uint64_t offset, const void* data, size_t size, std::string& error);

    // Flushes and closes; false when the data did not reach the disk.
    bool Close(std::string& error);

    // Bytes appended so far: the offset of the next append.
    uint64_t Position() const { return m_position; }

private:
    std::ofstream m_stream;
    std::filesystem::path m_path;
    uint64_t m_position = 0;  // bytes appended so far
};
