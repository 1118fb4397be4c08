/*
 * Grows and fills the owned string array and the byte array declared in WideStringVector.h. Both
 * Add methods grow a full array to a new buffer of capacity + capacity / 4 + 1 and copy only the
 * used entries before freeing the old one. CByteVector's copy constructor goes through operator=,
 * which reuses its own buffer whenever that is large enough.
 */
#include "platform/WideStringVector.h"

#include <cstring>

void CWideStringVector::Add(const CWideString& s)
{
    if (m_count == m_capacity) {
        // From zero slots the capacity runs 1, 2, 3, 4, 6, 8, 11; the + 1 is what lets an empty
        // array grow at all.
        const uint32_t capacity = m_capacity + m_capacity / 4 + 1;
        CWideString** fresh = new CWideString*[capacity];
        if (m_count != 0)
            std::memcpy(fresh, m_items, m_count * sizeof(CWideString*));
        delete[] m_items;
        m_items = fresh;
        m_capacity = capacity;
    }
    // The copy is made only after any growth, so a throwing copy leaves m_count unchanged.
    m_items[m_count] = new CWideString(s);
    m_count++;
}

void CWideStringVector::Clear()
{
    // Only the strings are freed; m_items and m_capacity stay for reuse, and the destructor frees
    // the slot array.
    while (m_count != 0) {
        m_count--;
        delete m_items[m_count];
    }
}

CByteVector::CByteVector(const CByteVector& other)
{
    *this = other;
}

CByteVector& CByteVector::operator=(const CByteVector& other)
{
    if (this == &other)
        return *this;
    // For the copy constructor this object still has no buffer and capacity 0, so a copy of a
    // non-empty array gets capacity = count; an empty source leaves it without a buffer.
    if (other.m_count > m_capacity) {
        // The new buffer is allocated before the old one is freed, so a failed allocation leaves
        // this array as it was.
        uint8_t* fresh = new uint8_t[other.m_count];
        delete[] m_bytes;
        m_bytes = fresh;
        m_capacity = other.m_count;
    }
    if (other.m_count != 0)
        std::memcpy(m_bytes, other.m_bytes, other.m_count);
    m_count = other.m_count;
    return *this;
}

void CByteVector::Add(uint8_t byte)
{
    if (m_count == m_capacity) {
        const uint32_t capacity = m_capacity + m_capacity / 4 + 1;
        uint8_t* fresh = new uint8_t[capacity];
        if (m_count != 0)
            std::memcpy(fresh, m_bytes, m_count);
        delete[] m_bytes;
        m_bytes = fresh;
        m_capacity = capacity;
    }
    m_bytes[m_count++] = byte;
}
