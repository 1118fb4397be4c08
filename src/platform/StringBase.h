// Growable zero-terminated strings of 16-bit (CWideString) and 8-bit (CByteString) characters.
#pragma once

#include <cstdint>
#include <cstring>

// Shape and growth rules shared by both string kinds. Capacity excludes the terminator; the
// buffer always has capacity + 1 slots and a zero after the last character. Capacities above
// 0x3FFFFFFF are refused by throwing kLimitCode (an int).
template <class TChar, int kLimitCode>
class CStringBase {
public:
    static constexpr uint32_t kMaxCapacity = 0x3FFFFFFF;

    // Empty, capacity 3.
    CStringBase() { Allocate(3); }
    CStringBase(const CStringBase& other) { AssignFresh(other.m_chars, other.m_length); }
    // Not noexcept: the string moved from gets a fresh empty buffer, which can fail.
    CStringBase(CStringBase&& other)
        : m_chars(other.m_chars), m_length(other.m_length), m_capacity(other.m_capacity)
    {
        other.m_chars = nullptr;
        other.Allocate(3);
    }
    // Exactly `count` characters from `text` (which need not be terminated).
    CStringBase(const TChar* text, uint32_t count) { AssignFresh(text, count); }
    ~CStringBase() { delete[] m_chars; }

    CStringBase& operator=(const CStringBase& other)
    {
        if (this != &other)
            Assign(other.m_chars, other.m_length);
        return *this;
    }
    // The buffers change hands, so nothing is allocated; the string moved from is left empty.
    CStringBase& operator=(CStringBase&& other) noexcept
    {
        if (this != &other) {
            TChar* const chars = m_chars;
            const uint32_t capacity = m_capacity;
            m_chars = other.m_chars;
            m_length = other.m_length;
            m_capacity = other.m_capacity;
            other.m_chars = chars;
            other.m_capacity = capacity;
            other.Empty();
        }
        return *this;
    }

    uint32_t Len() const { return m_length; }
    uint32_t Capacity() const { return m_capacity; }
    bool IsEmpty() const { return m_length == 0; }
    const TChar* Ptr() const { return m_chars; }
    operator const TChar*() const { return m_chars; }  // NOLINT: reads as a C string
    TChar operator[](uint32_t index) const { return m_chars[index]; }
    TChar Back() const { return m_chars[m_length - 1]; }

    void Empty()
    {
        m_length = 0;
        m_chars[0] = 0;
    }

    // Replaces the contents with `count` characters; reuses the buffer when they fit, else
    // takes one of exactly `count`. `text` may point into this string.
    void Assign(const TChar* text, uint32_t count)
    {
        if (count > m_capacity) {
            CheckCapacity(count);
            TChar* fresh = new TChar[count + 1];
            std::memcpy(fresh, text, count * sizeof(TChar));
            delete[] m_chars;
            m_chars = fresh;
            m_capacity = count;
        } else {
            std::memmove(m_chars, text, count * sizeof(TChar));
        }
        m_length = count;
        m_chars[m_length] = 0;
    }

    // Appends `count` characters; `text` may point into this string.
    void Append(const TChar* text, uint32_t count)
    {
        if (count == 0)
            return;
        if (count > m_capacity - m_length) {
            const uint64_t needed = static_cast<uint64_t>(m_length) + count;
            if (needed > kMaxCapacity)
                throw kLimitCode;
            const uint64_t grown = (needed + needed / 2) | 15;
            Grow(grown > kMaxCapacity ? kMaxCapacity : static_cast<uint32_t>(grown), text, count);
            return;
        }
        std::memmove(m_chars + m_length, text, count * sizeof(TChar));
        m_length += count;
        m_chars[m_length] = 0;
    }

    void AppendChar(TChar c)
    {
        if (m_length == m_capacity) {
            const uint64_t grown = (static_cast<uint64_t>(m_length) + m_length / 2) | 15;
            if (m_length >= kMaxCapacity)
                throw kLimitCode;
            Grow(grown > kMaxCapacity ? kMaxCapacity : static_cast<uint32_t>(grown), &c, 1);
            return;
        }
        m_chars[m_length++] = c;
        m_chars[m_length] = 0;
    }

    // Makes room for `capacity` characters, keeping the contents; below the length or above the
    // limit throws kLimitCode.
    void SetCapacity(uint32_t capacity)
    {
        if (capacity < m_length || capacity > kMaxCapacity)
            throw kLimitCode;
        if (capacity == m_capacity)
            return;
        TChar* fresh = new TChar[capacity + 1];
        std::memcpy(fresh, m_chars, (m_length + 1) * sizeof(TChar));
        delete[] m_chars;
        m_chars = fresh;
        m_capacity = capacity;
    }

    // Gives a buffer of at least `capacity` characters whose old contents are dropped; the caller
    // fills it and calls ReleaseBuffer with the length.
    TChar* GetBuffer(uint32_t capacity)
    {
        if (capacity > m_capacity) {
            CheckCapacity(capacity);
            TChar* fresh = new TChar[capacity + 1];
            delete[] m_chars;
            m_chars = fresh;
            m_capacity = capacity;
        }
        m_length = 0;
        m_chars[0] = 0;
        return m_chars;
    }
    void ReleaseBuffer(uint32_t length)
    {
        m_length = length;
        m_chars[length] = 0;
    }

    // Removes up to `count` characters at `index` (cut at the end).
    void Delete(uint32_t index, uint32_t count)
    {
        if (index >= m_length)
            return;
        if (count > m_length - index)
            count = m_length - index;
        std::memmove(m_chars + index, m_chars + index + count,
                     (m_length - index - count + 1) * sizeof(TChar));
        m_length -= count;
    }

    // The first `count` characters (the whole string when count is larger).
    CStringBase Left(uint32_t count) const
    {
        return CStringBase(m_chars, count < m_length ? count : m_length);
    }

protected:
    static void CheckCapacity(uint64_t capacity)
    {
        if (capacity > kMaxCapacity)
            throw kLimitCode;
    }

    void Allocate(uint32_t capacity)
    {
        m_chars = new TChar[capacity + 1];
        m_chars[0] = 0;
        m_length = 0;
        m_capacity = capacity;
    }

    void AssignFresh(const TChar* text, uint32_t count)
    {
        CheckCapacity(count);
        m_chars = new TChar[count + 1];
        std::memcpy(m_chars, text, count * sizeof(TChar));
        m_chars[count] = 0;
        m_length = count;
        m_capacity = count;
    }

    // New buffer of `capacity`, contents kept, then `count` characters of `text` appended.
    void Grow(uint32_t capacity, const TChar* text, uint32_t count)
    {
        TChar* fresh = new TChar[capacity + 1];
        std::memcpy(fresh, m_chars, m_length * sizeof(TChar));
        std::memcpy(fresh + m_length, text, count * sizeof(TChar));
        delete[] m_chars;
        m_chars = fresh;
        m_capacity = capacity;
        m_length += count;
        m_chars[m_length] = 0;
    }

    TChar* m_chars = nullptr;  // owned; capacity + 1 slots, zero after the last character
    uint32_t m_length = 0;
    uint32_t m_capacity = 0;
};
