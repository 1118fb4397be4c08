// Builds 7z archives byte by byte, for tests that need headers no real writer produces.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/Crc32.h"
#include "archive/Registration.h"
#include "archive/SevenZipFormat.h"

namespace sevenzip_image {

// Header bytes with the 7z number encoding.
class CBytes {
public:
    CBytes() = default;
    CBytes(std::initializer_list<uint8_t> bytes) : m_bytes(bytes) {}

    CBytes& Byte(uint8_t value)
    {
        m_bytes.push_back(value);
        return *this;
    }
    // The shortest 7z number for `value`.
    CBytes& Number(uint64_t value)
    {
        for (int extra = 0; extra < 8; extra++) {
            if (value < (uint64_t{1} << (7 * (extra + 1)))) {
                const uint8_t first = static_cast<uint8_t>((0xFF00u >> extra) & 0xFF);
                m_bytes.push_back(static_cast<uint8_t>(first | (value >> (8 * extra))));
                for (int i = 0; i < extra; i++)
                    m_bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
                return *this;
            }
        }
        m_bytes.push_back(0xFF);
        return U64(value);
    }
    CBytes& U32(uint32_t value)
    {
        for (int i = 0; i < 4; i++)
            m_bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
        return *this;
    }
    CBytes& U64(uint64_t value)
    {
        for (int i = 0; i < 8; i++)
            m_bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
        return *this;
    }
    CBytes& Append(const CBytes& other)
    {
        m_bytes.insert(m_bytes.end(), other.m_bytes.begin(), other.m_bytes.end());
        return *this;
    }
    CBytes& Append(const std::vector<uint8_t>& other)
    {
        m_bytes.insert(m_bytes.end(), other.begin(), other.end());
        return *this;
    }
    // UTF-16LE units of `text` and a terminating 0 unit.
    CBytes& Name(const std::wstring& text)
    {
        for (wchar_t c : text)
            Byte(static_cast<uint8_t>(c)).Byte(static_cast<uint8_t>(c >> 8));
        return Byte(0).Byte(0);
    }
    // A coder with one input and one output: its flags, its method ID (big-endian, as few bytes
    // as it needs) and, when `properties` is not empty, their size and themselves.
    CBytes& SimpleCoder(uint64_t methodId, const CBytes& properties = {})
    {
        uint8_t idSize = 1;
        while (idSize < 8 && (methodId >> (8 * idSize)) != 0)
            idSize++;
        const uint8_t flags = properties.Size() != 0 ? NArchive::N7z::kCoderHasProperties : 0;
        Byte(static_cast<uint8_t>(idSize | flags));
        for (int i = idSize - 1; i >= 0; i--)
            Byte(static_cast<uint8_t>(methodId >> (8 * i)));
        if (properties.Size() != 0)
            Number(properties.Size()).Append(properties);
        return *this;
    }
    // An items property: its ID, the size of `body`, then `body`.
    CBytes& Property(uint64_t id, const CBytes& body)
    {
        return Number(id).Number(body.Size()).Append(body);
    }

    size_t Size() const { return m_bytes.size(); }
    const std::vector<uint8_t>& Vector() const { return m_bytes; }
    std::vector<uint8_t>& Vector() { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

inline uint32_t CrcOf(const std::vector<uint8_t>& bytes)
{
    return Crc32(bytes.data(), bytes.size());
}

// The start header with a correct start header CRC.
inline std::vector<uint8_t> StartHeader(uint64_t nextOffset, uint64_t nextSize, uint32_t nextCrc,
                                        uint8_t major = 0)
{
    const BYTE* signature = SevenZipSignature();
    CBytes tail;
    tail.U64(nextOffset).U64(nextSize).U32(nextCrc);
    CBytes header;
    for (uint32_t i = 0; i < NArchive::N7z::kSignatureSize; i++)
        header.Byte(signature[i]);
    header.Byte(major).Byte(NArchive::N7z::kMinorVersion).U32(CrcOf(tail.Vector())).Append(tail);
    return header.Vector();
}

// Start header, packed data, next header (with its CRC), in that order.
inline std::vector<uint8_t> Archive(const std::vector<uint8_t>& packed,
                                    const std::vector<uint8_t>& nextHeader)
{
    std::vector<uint8_t> bytes = StartHeader(packed.size(), nextHeader.size(), CrcOf(nextHeader));
    bytes.insert(bytes.end(), packed.begin(), packed.end());
    bytes.insert(bytes.end(), nextHeader.begin(), nextHeader.end());
    return bytes;
}

inline std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace sevenzip_image
