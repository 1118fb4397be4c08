// Arrays of owned wide strings and of bytes.
#pragma once

#include <cstdint>

#include "platform/WideString.h"

// Owns its strings. Grows to capacity + capacity / 4 + 1 slots when full; Clear deletes the
// strings from the last to the first.
class CWideStringVector {
public:
    CWideStringVector() = default;
    CWideStringVector(const CWideStringVector&) = delete;
    CWideStringVector& operator=(const CWideStringVector&) = delete;
    ~CWideStringVector()
    {
        Clear();
        delete[] m_items;
    }

    uint32_t Size() const { return m_count; }
    const CWideString& operator[](uint32_t index) const { return *m_items[index]; }
    CWideString& operator[](uint32_t index) { return *m_items[index]; }
    void Add(const CWideString& s);
    void Clear();

private:
    CWideString** m_items = nullptr;  // m_count owned strings in m_capacity slots
    uint32_t m_count = 0;
    uint32_t m_capacity = 0;
};

// Bytes without a terminator. Appending to a full array grows it to capacity + capacity / 4 + 1;
// a copy gets capacity = count.
class CByteVector {
public:
    CByteVector() = default;
    CByteVector(const CByteVector& other);
    CByteVector& operator=(const CByteVector& other);
    ~CByteVector() { delete[] m_bytes; }

    uint32_t Size() const { return m_count; }
    uint32_t Capacity() const { return m_capacity; }
    const uint8_t* Data() const { return m_bytes; }
    uint8_t operator[](uint32_t index) const { return m_bytes[index]; }
    void Add(uint8_t byte);
    void Clear() { m_count = 0; }

private:
    uint8_t* m_bytes = nullptr;
    uint32_t m_count = 0;
    uint32_t m_capacity = 0;
};
