// A pull stream of bytes: the stages of a folder's encoding chain read from one another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class IByteSource {
public:
    virtual ~IByteSource() = default;

    // Fills up to size bytes into data and sets got to the number filled. got == 0 with a true
    // result means the end of the stream; after that every call gives 0 again. A short read does
    // not mean the end. Returns false with a reason in error when the stream cannot go on.
    virtual bool Read(uint8_t* data, size_t size, size_t& got, std::string& error) = 0;
};

// Reads until size bytes are in or the stream ends. got < size means the end was reached.
inline bool ReadFully(IByteSource& source, uint8_t* data, size_t size, size_t& got,
                      std::string& error)
{
    got = 0;
    while (got < size) {
        size_t step = 0;
        if (!source.Read(data + got, size - got, step, error))
            return false;
        if (step == 0)
            break;
        got += step;
    }
    return true;
}

// A stream over bytes in memory, which must outlive the source.
class CMemorySource : public IByteSource {
public:
    CMemorySource(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    bool Read(uint8_t* data, size_t size, size_t& got, std::string&) override
    {
        got = size < m_size - m_position ? size : m_size - m_position;
        for (size_t i = 0; i < got; ++i)
            data[i] = m_data[m_position + i];
        m_position += got;
        return true;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_position = 0;  // bytes handed out so far
};
