// The resource section of a PE image as a tree (type, name, language, data), read from and
// written back to the section's bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A resource type, name or language: a number, or a UTF-16 name when m_isName.
struct CResourceId {
    bool m_isName = false;
    uint32_t m_number = 0;
    std::u16string m_name;

    static CResourceId Number(uint32_t number)
    {
        CResourceId id;
        id.m_number = number;
        return id;
    }
    bool operator==(const CResourceId& other) const
    {
        return m_isName == other.m_isName &&
               (m_isName ? m_name == other.m_name : m_number == other.m_number);
    }
};

// One resource: its three ids and its bytes.
struct CResource {
    CResourceId m_type;
    CResourceId m_name;
    CResourceId m_language;
    uint32_t m_codePage = 0;
    std::vector<uint8_t> m_data;
};

constexpr uint32_t kResourceIcon = 3;
constexpr uint32_t kResourceGroupIcon = 14;
constexpr uint32_t kResourceVersion = 16;

// Reads the section's bytes (the section starts at rva in memory) into resources, in the
// order of the tree. Returns false with a reason when the tree is malformed or points outside
// the section.
bool ReadResources(const std::vector<uint8_t>& section, uint32_t rva,
                   std::vector<CResource>& resources, std::string& error);

// Writes resources as a resource section that will start at rva: directories with their
// entries in the order Windows searches them (names sorted first, then numbers ascending),
// the name strings, the data entries, then the data, each aligned to 8 bytes.
std::vector<uint8_t> WriteResources(const std::vector<CResource>& resources, uint32_t rva);
