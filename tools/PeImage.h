// The installer program as a PE32+ file: its section table, the fields the builder changes
// (a section added at the end, the resource section replaced, the check sum) and nothing else.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One entry of the section table.
struct CPeSection {
    std::string m_name;  // up to 8 bytes, without the zero padding
    uint32_t m_virtualSize = 0;
    uint32_t m_virtualAddress = 0;
    uint32_t m_rawSize = 0;     // SizeOfRawData
    uint32_t m_rawPointer = 0;  // PointerToRawData
    uint32_t m_characteristics = 0;
};

constexpr uint32_t kPeDirectoryResource = 2;
constexpr uint32_t kPeDirectorySecurity = 4;
constexpr uint32_t kPeDirectoryBaseRelocation = 5;

constexpr uint32_t kSectionInitializedData = 0x00000040;
constexpr uint32_t kSectionMemoryRead = 0x40000000;

class CPeImage {
public:
    // Takes the file's bytes and checks that they are an x86-64 PE32+ image whose section table
    // and raw data lie inside the file. Returns false with a reason in error.
    bool Parse(std::vector<uint8_t> bytes, std::string& error);

    const std::vector<uint8_t>& Bytes() const { return m_bytes; }
    // For changes inside a section's data; the headers must be changed through the members below.
    std::vector<uint8_t>& MutableBytes() { return m_bytes; }

    const std::vector<CPeSection>& Sections() const { return m_sections; }
    // The index of the section named name, or -1.
    int FindSection(const std::string& name) const;

    // Where the data of the last section ends: the first byte that belongs to no section.
    uint64_t DataEnd() const;
    // True when an Authenticode signature (the security directory) is present.
    bool IsSigned() const;
    // The time stamp of the file header (0 for a program linked without one).
    uint32_t TimeStamp() const;

    uint32_t DirectoryRva(uint32_t index) const;
    uint32_t DirectorySize(uint32_t index) const;
    void SetDirectory(uint32_t index, uint32_t rva, uint32_t size);

    // Adds a section behind the last one, in the file and in memory, holding data (padded to the
    // file alignment with zeros); the image size and the size of initialised data grow with it.
    // Refused when the file holds bytes after its last section, or the header has no room for
    // one more entry of the section table.
    bool AppendSection(const std::string& name, const std::vector<uint8_t>& data,
                       uint32_t characteristics, std::string& error);

    // Gives the section at index new contents whose size may differ from the old; the section
    // keeps its virtual address, so contents that hold addresses are built for that address.
    // Sections behind it move in the file and in memory; each of them must be one whose contents
    // do not depend on where it lies (named in movable), and the data directories pointing into
    // a moved section move with it. Refused with a reason otherwise.
    bool ReplaceSectionData(int index, const std::vector<std::string>& movable,
                            const std::vector<uint8_t>& data, std::string& error);

    // File offset of the check sum field of the optional header.
    uint64_t ChecksumOffset() const { return m_optionalOffset + 64; }

    uint32_t SectionAlignment() const;
    uint32_t FileAlignment() const;

private:
    uint32_t Read32(uint64_t offset) const;
    void Write32(uint64_t offset, uint32_t value);
    void WriteSectionHeader(size_t index);
    // The image size after a change, and the initialised data size by section's growth.
    void UpdateImageSize(const CPeSection& section, uint32_t oldRawSize);

    std::vector<uint8_t> m_bytes;
    std::vector<CPeSection> m_sections;
    uint64_t m_fileHeaderOffset = 0;  // "PE\0\0" + 4
    uint64_t m_optionalOffset = 0;
    uint64_t m_sectionTableOffset = 0;
    uint32_t m_directoryCount = 0;
};

// The PE check sum (the sum the Windows loader checks for drivers and that signing tools keep):
// 16-bit words added with end-around carry, the check sum field itself counted as zero, plus
// the file length. Fed in pieces so that an archive appended to the program is summed while
// it is copied.
class CPeChecksum {
public:
    explicit CPeChecksum(uint64_t checksumOffset) : m_checksumOffset(checksumOffset) {}
    void Add(const uint8_t* data, size_t size);
    uint32_t Finish() const;

private:
    void AddByte(uint8_t byte);

    uint64_t m_checksumOffset;
    uint64_t m_length = 0;  // bytes added so far
    uint64_t m_sum = 0;     // folded to 16 bits after each word
    uint8_t m_low = 0;      // the first byte of an unfinished word
};
