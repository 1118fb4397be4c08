/*
 * Converts a PE resource section between its on-disk tree of directories (type, name, language)
 * and a flat list of CResource. CTreeReader recurses from the root at offset 0. It carries one
 * path, overwrites its three ids level by level, and copies the path at each data entry.
 * WriteResources sorts the list into nested maps and sizes the directory, string and data-entry
 * areas first. It then fills one buffer through lambdas that hand out offsets in sequence. Tree
 * offsets count from the section start, while data entries hold RVAs, so both directions need the
 * section's rva.
 */
#include "ResourceTree.h"

#include <algorithm>
#include <map>

namespace {

// High bit of an entry word: on the id word it marks the offset of a name string, on the target
// word the offset of a subdirectory; a target without it points at a data entry.
constexpr uint32_t kSubdirectoryFlag = 0x80000000;
// Record sizes: a directory header, one entry made of an id word and a target word, and a data
// entry of RVA, size and code page plus four bytes the writer leaves zero.
constexpr uint32_t kDirectorySize = 16;
constexpr uint32_t kEntrySize = 8;
constexpr uint32_t kDataEntrySize = 16;

uint32_t Load16(const std::vector<uint8_t>& bytes, uint64_t at)
{
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8;
}

uint32_t Load32(const std::vector<uint8_t>& bytes, uint64_t at)
{
    return Load16(bytes, at) | Load16(bytes, at + 2) << 16;
}

void Store16(std::vector<uint8_t>& bytes, uint64_t at, uint32_t value)
{
    bytes[at] = static_cast<uint8_t>(value);
    bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

void Store32(std::vector<uint8_t>& bytes, uint64_t at, uint32_t value)
{
    Store16(bytes, at, value & 0xFFFF);
    Store16(bytes, at + 2, value >> 16);
}

class CTreeReader {
public:
    CTreeReader(const std::vector<uint8_t>& section, uint32_t rva) : m_bytes(section), m_rva(rva) {}

    bool Read(std::vector<CResource>& resources, std::string& error)
    {
        CResource path;
        return ReadDirectory(0, 0, path, resources, error);
    }

private:
    // A word without the high bit is the number itself. Otherwise its low 31 bits are the section
    // offset of a 16-bit unit count followed by that many UTF-16 units. The count's own two bytes
    // are checked before the count is used to bound the string.
    bool ReadId(uint32_t word, CResourceId& id, std::string& error)
    {
        id = CResourceId();
        if ((word & kSubdirectoryFlag) == 0) {
            id.m_number = word;
            return true;
        }
        const uint64_t at = word & ~kSubdirectoryFlag;
        if (at + 2 > m_bytes.size() || at + 2 + 2 * Load16(m_bytes, at) > m_bytes.size()) {
            error = "a resource name lies outside the section";
            return false;
        }
        id.m_isName = true;
        for (uint32_t i = 0; i < Load16(m_bytes, at); ++i) {
            id.m_name.push_back(static_cast<char16_t>(Load16(m_bytes, at + 2 + 2 * i)));
        }
        return true;
    }

    // Level 0 is the type directory, 1 the name directories and 2 the language directories.
    // Refusing anything deeper also stops the recursion when a subdirectory offset loops back into
    // the tree.
    bool ReadDirectory(uint64_t at, int level, CResource& path, std::vector<CResource>& resources,
                       std::string& error)
    {
        if (level > 2 || at + kDirectorySize > m_bytes.size()) {
            error = "the resource tree is malformed";
            return false;
        }
        // Named and numbered entry counts sit at offsets 12 and 14; all of the entries must fit
        // before the first one is read.
        const uint32_t count = Load16(m_bytes, at + 12) + Load16(m_bytes, at + 14);
        if (at + kDirectorySize + uint64_t{count} * kEntrySize > m_bytes.size()) {
            error = "the resource tree is malformed";
            return false;
        }
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t entry = at + kDirectorySize + uint64_t{i} * kEntrySize;
            CResourceId id;
            // The id goes into this level's slot of the shared path. Deeper slots keep the last
            // sibling's ids until they are overwritten, which cannot leak, because a leaf is
            // accepted only at level 2, where all three slots are set.
            if (!ReadId(Load32(m_bytes, entry), id, error))
                return false;
            (level == 0 ? path.m_type : level == 1 ? path.m_name : path.m_language) = id;
            const uint32_t target = Load32(m_bytes, entry + 4);
            if ((target & kSubdirectoryFlag) != 0) {
                if (!ReadDirectory(target & ~kSubdirectoryFlag, level + 1, path, resources,
                                   error)) {
                    return false;
                }
                continue;
            }
            if (level != 2 || uint64_t{target} + kDataEntrySize > m_bytes.size()) {
                error = "the resource tree is malformed";
                return false;
            }
            const uint32_t dataRva = Load32(m_bytes, target);
            const uint32_t size = Load32(m_bytes, target + 4);
            // Example: rva 0x3000, a 0x200-byte section, dataRva 0x3100 and size 0x20 give offset
            // 0x100 and end 0x120, which fits. The first test keeps the subtraction from wrapping,
            // and widening before adding size keeps the sum from overflowing.
            if (dataRva < m_rva || uint64_t{dataRva - m_rva} + size > m_bytes.size()) {
                error = "resource data lies outside the resource section";
                return false;
            }
            CResource resource = path;
            resource.m_codePage = Load32(m_bytes, target + 8);
            resource.m_data.assign(m_bytes.begin() + (dataRva - m_rva),
                                   m_bytes.begin() + (dataRva - m_rva) + size);
            resources.push_back(std::move(resource));
        }
        return true;
    }

    const std::vector<uint8_t>& m_bytes;
    uint32_t m_rva;
};

// Names first in ordinal order of their units, then numbers ascending: the order the loader's
// binary search expects.
bool IdLess(const CResourceId& a, const CResourceId& b)
{
    // Example: any name sorts before the number 3; two names compare unit by unit as
    // std::u16string does, and two numbers compare by value.
    if (a.m_isName != b.m_isName)
        return a.m_isName;
    return a.m_isName ? a.m_name < b.m_name : a.m_number < b.m_number;
}

struct CIdLess {
    bool operator()(const CResourceId& a, const CResourceId& b) const { return IdLess(a, b); }
};

using CLanguages = std::map<CResourceId, const CResource*, CIdLess>;
using CNames = std::map<CResourceId, CLanguages, CIdLess>;
using CTypes = std::map<CResourceId, CNames, CIdLess>;

uint64_t Align8(uint64_t value)
{
    return (value + 7) & ~uint64_t{7};
}

}  // namespace

bool ReadResources(const std::vector<uint8_t>& section, uint32_t rva,
                   std::vector<CResource>& resources, std::string& error)
{
    resources.clear();
    return CTreeReader(section, rva).Read(resources, error);
}

std::vector<uint8_t> WriteResources(const std::vector<CResource>& resources, uint32_t rva)
{
    CTypes types;
    for (const CResource& resource : resources) {
        // Nesting by type, name and language sorts every level with IdLess; a later resource with
        // the same three ids replaces the earlier one's pointer.
        types[resource.m_type][resource.m_name][resource.m_language] = &resource;
    }
    // Sizes of the three areas: directories, strings, data entries.
    uint64_t directories = kDirectorySize + types.size() * kEntrySize;
    uint64_t strings = 0;
    uint64_t dataEntries = 0;
    auto countName = [&strings](const CResourceId& id) {
        if (id.m_isName)
            strings += 2 + 2 * id.m_name.size();
    };
    for (const auto& type : types) {
        countName(type.first);
        directories += kDirectorySize + type.second.size() * kEntrySize;
        for (const auto& name : type.second) {
            countName(name.first);
            directories += kDirectorySize + name.second.size() * kEntrySize;
            for (const auto& language : name.second) {
                countName(language.first);
                dataEntries += kDataEntrySize;
            }
        }
    }
    const uint64_t stringStart = directories;
    // Example: one 10-byte icon under type 3, name 1 and a numeric language needs three one-entry
    // directories, 72 bytes. With no strings, data entries start at 72 and data at 88, and total
    // is Align8(88 + 10) = 104.
    const uint64_t dataEntryStart = Align8(stringStart + strings);
    uint64_t dataStart = dataEntryStart + dataEntries;
    uint64_t total = Align8(dataStart);
    for (const CResource& resource : resources)
        total = Align8(total + resource.m_data.size());
    std::vector<uint8_t> out(total, 0);

    uint64_t nextDirectory = 0;
    uint64_t nextString = stringStart;
    uint64_t nextDataEntry = dataEntryStart;
    uint64_t nextData = Align8(dataStart);
    // Gives an entry's id word: the number as it is, or the offset of a name string written now,
    // with the high bit set. Strings fill the area sized by countName in the order entries are
    // filled.
    auto idWord = [&](const CResourceId& id) -> uint32_t {
        if (!id.m_isName)
            return id.m_number;
        const uint64_t at = nextString;
        Store16(out, at, static_cast<uint32_t>(id.m_name.size()));
        for (size_t i = 0; i < id.m_name.size(); ++i)
            Store16(out, at + 2 + 2 * i, id.m_name[i]);
        nextString += 2 + 2 * id.m_name.size();
        return static_cast<uint32_t>(at) | kSubdirectoryFlag;
    };
    // Reserves the next directory in call order and writes only its two counts. IdLess puts names
    // before numbers in every map, so the first namedCount entries of each directory are the named
    // ones.
    auto directory = [&](size_t namedCount, size_t count) {
        const uint64_t at = nextDirectory;
        Store16(out, at + 12, static_cast<uint32_t>(namedCount));
        Store16(out, at + 14, static_cast<uint32_t>(count - namedCount));
        nextDirectory += kDirectorySize + count * kEntrySize;
        return at;
    };
    auto namedIn = [](const auto& map) {
        size_t named = 0;
        for (const auto& item : map)
            named += item.first.m_isName ? 1 : 0;
        return named;
    };

    // Breadth first: the root, then every type's directory, then every name's.
    const uint64_t root = directory(namedIn(types), types.size());
    std::vector<uint64_t> typeDirectories;
    size_t index = 0;
    for (const auto& type : types) {
        const uint64_t at = directory(namedIn(type.second), type.second.size());
        typeDirectories.push_back(at);
        Store32(out, root + kDirectorySize + index * kEntrySize, idWord(type.first));
        Store32(out, root + kDirectorySize + index * kEntrySize + 4,
                static_cast<uint32_t>(at) | kSubdirectoryFlag);
        ++index;
    }
    size_t typeIndex = 0;
    for (const auto& type : types) {
        size_t nameIndex = 0;
        for (const auto& name : type.second) {
            const uint64_t at = directory(namedIn(name.second), name.second.size());
            const uint64_t entry = typeDirectories[typeIndex] + kDirectorySize +
                                   nameIndex * kEntrySize;
            Store32(out, entry, idWord(name.first));
            Store32(out, entry + 4, static_cast<uint32_t>(at) | kSubdirectoryFlag);
            size_t languageIndex = 0;
            for (const auto& language : name.second) {
                const uint64_t languageEntry = at + kDirectorySize + languageIndex * kEntrySize;
                Store32(out, languageEntry, idWord(language.first));
                // A leaf entry points at its data entry without the high bit, as ReadDirectory
                // expects at level 2.
                Store32(out, languageEntry + 4, static_cast<uint32_t>(nextDataEntry));
                const CResource& resource = *language.second;
                // The data entry holds an RVA, hence rva plus the offset; the bytes themselves go
                // at the section offset nextData.
                Store32(out, nextDataEntry, static_cast<uint32_t>(rva + nextData));
                Store32(out, nextDataEntry + 4, static_cast<uint32_t>(resource.m_data.size()));
                Store32(out, nextDataEntry + 8, resource.m_codePage);
                std::copy(resource.m_data.begin(), resource.m_data.end(), out.begin() + nextData);
                nextData = Align8(nextData + resource.m_data.size());
                nextDataEntry += kDataEntrySize;
                ++languageIndex;
            }
            ++nameIndex;
        }
        ++typeIndex;
    }
    return out;
}
