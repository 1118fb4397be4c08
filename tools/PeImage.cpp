/*
 * Reads and edits a PE32+ program held in memory. Parse keeps the file's bytes and records where
 * the file header, optional header and section table lie. It copies the section table into
 * m_sections, refusing layouts the edits below cannot handle. The accessors read header fields at
 * the recorded offsets. AppendSection and ReplaceSectionData change m_bytes and m_sections
 * together, then rewrite the affected section headers, the section count, image size and data
 * directories through Write32. CPeChecksum stands apart: it is fed the file's bytes in order and
 * yields the PE check sum.
 */
#include "PeImage.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint16_t kMachineAmd64 = 0x8664;
constexpr uint16_t kOptionalMagicPe32Plus = 0x20B;
constexpr uint32_t kSectionHeaderSize = 40;
// Offsets inside the PE32+ optional header.
constexpr uint32_t kSizeOfInitializedData = 8;
constexpr uint32_t kSectionAlignmentField = 32;
constexpr uint32_t kFileAlignmentField = 36;
constexpr uint32_t kSizeOfImage = 56;
constexpr uint32_t kSizeOfHeaders = 60;
constexpr uint32_t kNumberOfRvaAndSizes = 108;
constexpr uint32_t kDataDirectories = 112;

// Rounds value up to a multiple of alignment, which must not be zero: 0x1234 with 0x200 gives
// 0x1400.
uint64_t AlignUp(uint64_t value, uint64_t alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

// A section's size in memory, falling back to the raw size when the virtual size is 0.
uint32_t VirtualExtent(const CPeSection& section)
{
    return section.m_virtualSize != 0 ? section.m_virtualSize : section.m_rawSize;
}

}  // namespace

// Little-endian read with no bounds check, so callers must keep offset + 4 within m_bytes.
uint32_t CPeImage::Read32(uint64_t offset) const
{
    const uint8_t* p = m_bytes.data() + offset;
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Little-endian store, the counterpart of Read32, and likewise unchecked.
void CPeImage::Write32(uint64_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        m_bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

bool CPeImage::Parse(std::vector<uint8_t> bytes, std::string& error)
{
    m_bytes = std::move(bytes);
    m_sections.clear();
    const auto fail = [&error](const std::string& reason) {
        error = "not an x86-64 Windows program: " + reason;
        return false;
    };
    // 64 bytes cover the MZ header, whose field at offset 60 gives the offset of the PE signature.
    if (m_bytes.size() < 64 || m_bytes[0] != 'M' || m_bytes[1] != 'Z')
        return fail("no MZ header");
    const uint64_t peOffset = Read32(60);
    // The 24 bytes are the 4-byte signature plus the 20-byte file header.
    if (peOffset + 24 > m_bytes.size() ||
        std::memcmp(m_bytes.data() + peOffset, "PE\0\0", 4) != 0) {
        return fail("no PE header");
    }
    m_fileHeaderOffset = peOffset + 4;
    // The file header's first word holds Machine in its low half and NumberOfSections in its high
    // half; the word at +16 starts with SizeOfOptionalHeader.
    const uint16_t machine = static_cast<uint16_t>(Read32(m_fileHeaderOffset) & 0xFFFF);
    const uint16_t sectionCount = static_cast<uint16_t>(Read32(m_fileHeaderOffset) >> 16);
    const uint16_t optionalSize = static_cast<uint16_t>(Read32(m_fileHeaderOffset + 16) & 0xFFFF);
    if (machine != kMachineAmd64)
        return fail("the machine is not x86-64");
    m_optionalOffset = m_fileHeaderOffset + 20;
    if (optionalSize < kDataDirectories || m_optionalOffset + optionalSize > m_bytes.size() ||
        (Read32(m_optionalOffset) & 0xFFFF) != kOptionalMagicPe32Plus) {
        return fail("no PE32+ optional header");
    }
    // NumberOfRvaAndSizes, capped by how many 8-byte entries fit in the optional header: a
    // 240-byte header holds at most (240 - 112) / 8 = 16.
    m_directoryCount = std::min<uint32_t>(Read32(m_optionalOffset + kNumberOfRvaAndSizes),
                                          (optionalSize - kDataDirectories) / 8);
    // The count must exceed 5, so that the resource and security entries read and written later
    // lie inside the header.
    if (m_directoryCount <= kPeDirectoryBaseRelocation)
        return fail("too few data directories");
    const uint32_t fileAlignment = FileAlignment();
    const uint32_t sectionAlignment = SectionAlignment();
    // Both alignments must be powers of two, with file alignment at least 512 and section
    // alignment no smaller. 0x200 with 0x1000 passes; 0x300 fails because 0x300 & 0x2FF is 0x200.
    if (fileAlignment < 512 || (fileAlignment & (fileAlignment - 1)) != 0 ||
        sectionAlignment < fileAlignment || (sectionAlignment & (sectionAlignment - 1)) != 0) {
        return fail("unusual alignment");
    }
    if (Read32(m_fileHeaderOffset + 8) != 0) {
        return fail("it carries a symbol table (link it stripped)");
    }
    m_sectionTableOffset = m_optionalOffset + optionalSize;
    if (m_sectionTableOffset + uint64_t{sectionCount} * kSectionHeaderSize > m_bytes.size()) {
        return fail("the section table lies outside the file");
    }
    // Each 40-byte header holds the name, then virtual size, virtual address, raw size and raw
    // pointer at +8 to +20, and characteristics at +36.
    for (uint16_t i = 0; i < sectionCount; ++i) {
        const uint64_t at = m_sectionTableOffset + uint64_t{i} * kSectionHeaderSize;
        CPeSection section;
        const char* name = reinterpret_cast<const char*>(m_bytes.data() + at);
        section.m_name.assign(name, strnlen(name, 8));
        section.m_virtualSize = Read32(at + 8);
        section.m_virtualAddress = Read32(at + 12);
        section.m_rawSize = Read32(at + 16);
        section.m_rawPointer = Read32(at + 20);
        section.m_characteristics = Read32(at + 36);
        // Sections without raw data have no file range to check.
        if (section.m_rawSize != 0 &&
            uint64_t{section.m_rawPointer} + section.m_rawSize > m_bytes.size()) {
            return fail("section " + section.m_name + " lies outside the file");
        }
        // Each section must start at or after the aligned end of the one before it. With alignment
        // 0x1000, a section at 0x1000 with extent 0x1800 requires the next one at 0x3000 or later.
        // The edits below rely on this order when they place sections.
        if (!m_sections.empty()) {
            const CPeSection& before = m_sections.back();
            if (section.m_virtualAddress <
                AlignUp(uint64_t{before.m_virtualAddress} + VirtualExtent(before),
                        sectionAlignment)) {
                return fail("sections out of order");
            }
        }
        m_sections.push_back(section);
    }
    if (m_sections.empty())
        return fail("no sections");
    return true;
}

int CPeImage::FindSection(const std::string& name) const
{
    for (size_t i = 0; i < m_sections.size(); ++i) {
        if (m_sections[i].m_name == name)
            return static_cast<int>(i);
    }
    return -1;
}

// Starts from SizeOfHeaders, so a program whose sections hold no raw data ends after its headers.
uint64_t CPeImage::DataEnd() const
{
    uint64_t end = Read32(m_optionalOffset + kSizeOfHeaders);
    for (const CPeSection& section : m_sections) {
        if (section.m_rawSize != 0) {
            end = std::max<uint64_t>(end, uint64_t{section.m_rawPointer} + section.m_rawSize);
        }
    }
    return end;
}

bool CPeImage::IsSigned() const
{
    return DirectorySize(kPeDirectorySecurity) != 0;
}

uint32_t CPeImage::TimeStamp() const
{
    return Read32(m_fileHeaderOffset + 4);
}

uint32_t CPeImage::SectionAlignment() const
{
    return Read32(m_optionalOffset + kSectionAlignmentField);
}

uint32_t CPeImage::FileAlignment() const
{
    return Read32(m_optionalOffset + kFileAlignmentField);
}

uint32_t CPeImage::DirectoryRva(uint32_t index) const
{
    // Indexes at or past the directory count read as 0 instead of reading beyond the header.
    return index < m_directoryCount ? Read32(m_optionalOffset + kDataDirectories + index * 8) : 0;
}

uint32_t CPeImage::DirectorySize(uint32_t index) const
{
    return index < m_directoryCount ? Read32(m_optionalOffset + kDataDirectories + index * 8 + 4)
                                    : 0;
}

// No range check: index must be below the directory count.
void CPeImage::SetDirectory(uint32_t index, uint32_t rva, uint32_t size)
{
    Write32(m_optionalOffset + kDataDirectories + index * 8, rva);
    Write32(m_optionalOffset + kDataDirectories + index * 8 + 4, size);
}

// The name field is zeroed first so that a shorter name leaves no bytes of the old one behind. The
// relocation and line-number fields at +24 to +35 are left untouched.
void CPeImage::WriteSectionHeader(size_t index)
{
    const CPeSection& section = m_sections[index];
    const uint64_t at = m_sectionTableOffset + index * kSectionHeaderSize;
    std::memset(m_bytes.data() + at, 0, 8);
    std::memcpy(m_bytes.data() + at, section.m_name.data(), section.m_name.size());
    Write32(at + 8, section.m_virtualSize);
    Write32(at + 12, section.m_virtualAddress);
    Write32(at + 16, section.m_rawSize);
    Write32(at + 20, section.m_rawPointer);
    Write32(at + 36, section.m_characteristics);
}

// SizeOfImage becomes the aligned end of the last section: a section at 0x5000 with extent 0x234
// and alignment 0x1000 gives 0x6000.
void CPeImage::UpdateImageSize(const CPeSection& section, uint32_t oldRawSize)
{
    const CPeSection& last = m_sections.back();
    Write32(m_optionalOffset + kSizeOfImage,
            static_cast<uint32_t>(AlignUp(uint64_t{last.m_virtualAddress} + VirtualExtent(last),
                                          SectionAlignment())));
    // Changed by the difference only: linkers differ in which sections they count.
    if (section.m_characteristics & kSectionInitializedData) {
        const uint64_t field = m_optionalOffset + kSizeOfInitializedData;
        // A raw size growing from 0x400 to 0xA00 adds 0x600; the subtraction wraps correctly when
        // the section shrinks.
        Write32(field, Read32(field) - oldRawSize + section.m_rawSize);
    }
}

bool CPeImage::AppendSection(const std::string& name, const std::vector<uint8_t>& data,
                             uint32_t characteristics, std::string& error)
{
    if (name.empty() || name.size() > 8) {
        error = "a section name has 1 to 8 bytes";
        return false;
    }
    // The new section's raw data goes at the aligned end of the file, so that end must be where
    // the last section's data ends.
    if (DataEnd() != m_bytes.size()) {
        error = "the program holds " + std::to_string(m_bytes.size() - DataEnd()) +
                " bytes after its last section (an assembled installer or a signed file?)";
        return false;
    }
    // The new 40-byte entry goes right after the table. It must end before the first raw data (or
    // SizeOfHeaders), and the bytes it takes must all be zero, so that no header data is
    // overwritten.
    const uint64_t tableEnd = m_sectionTableOffset + m_sections.size() * kSectionHeaderSize;
    uint64_t firstData = Read32(m_optionalOffset + kSizeOfHeaders);
    for (const CPeSection& section : m_sections) {
        if (section.m_rawSize != 0)
            firstData = std::min<uint64_t>(firstData, section.m_rawPointer);
    }
    if (tableEnd + kSectionHeaderSize > firstData ||
        std::any_of(m_bytes.begin() + static_cast<std::ptrdiff_t>(tableEnd),
                    m_bytes.begin() + static_cast<std::ptrdiff_t>(tableEnd + kSectionHeaderSize),
                    [](uint8_t byte) { return byte != 0; })) {
        error = "the program's header has no room for one more section";
        return false;
    }
    const CPeSection& last = m_sections.back();
    CPeSection section;
    section.m_name = name;
    section.m_virtualSize = static_cast<uint32_t>(data.size());
    section.m_virtualAddress = static_cast<uint32_t>(
        AlignUp(uint64_t{last.m_virtualAddress} + VirtualExtent(last), SectionAlignment()));
    // The raw size is padded to the file alignment, while the virtual size is the exact data size:
    // 5000 bytes with alignment 512 take 5120 raw bytes.
    section.m_rawPointer = static_cast<uint32_t>(AlignUp(m_bytes.size(), FileAlignment()));
    section.m_rawSize = static_cast<uint32_t>(AlignUp(data.size(), FileAlignment()));
    section.m_characteristics = characteristics;
    // Keeps the end of the new section below 2 GiB of address space.
    if (uint64_t{section.m_virtualAddress} + section.m_virtualSize > 0x7FFFFFFF) {
        error = "the section does not fit into the program's address space";
        return false;
    }
    // Zero padding up to the raw pointer, then the data, then zero padding up to the padded raw
    // size.
    m_bytes.resize(section.m_rawPointer, 0);
    m_bytes.insert(m_bytes.end(), data.begin(), data.end());
    m_bytes.resize(uint64_t{section.m_rawPointer} + section.m_rawSize, 0);
    m_sections.push_back(section);
    WriteSectionHeader(m_sections.size() - 1);
    // Rewrites only the high half, the section count, and keeps the machine in the low half.
    const uint32_t countField = static_cast<uint32_t>(m_fileHeaderOffset);
    const uint32_t word = Read32(countField);
    Write32(countField, (word & 0xFFFF) | static_cast<uint32_t>(m_sections.size()) << 16);
    // An oldRawSize of 0 makes the initialised data size grow by the whole new raw size.
    UpdateImageSize(section, 0);
    return true;
}

bool CPeImage::ReplaceSectionData(int index, const std::vector<std::string>& movable,
                                  const std::vector<uint8_t>& data, std::string& error)
{
    if (DataEnd() != m_bytes.size()) {
        error = "the program holds bytes after its last section";
        return false;
    }
    const size_t target = static_cast<size_t>(index);
    // Every section after the target must be named in movable and have its raw data after the
    // previous section's. This lets the file be rebuilt in section order from the target's raw
    // pointer onward.
    for (size_t i = target + 1; i < m_sections.size(); ++i) {
        if (std::find(movable.begin(), movable.end(), m_sections[i].m_name) == movable.end()) {
            error = "section " + m_sections[i].m_name + " follows " + m_sections[target].m_name +
                    " and cannot be moved";
            return false;
        }
        if (m_sections[i].m_rawPointer < m_sections[i - 1].m_rawPointer) {
            error = "the sections' data is not in section order";
            return false;
        }
    }
    // The tail of the file (the sections behind the target) is cut off and laid out again.
    std::vector<std::vector<uint8_t>> tails;
    std::vector<uint32_t> oldAddresses;
    // The raw data and old addresses of the following sections are copied before m_bytes is cut,
    // because the cut discards them.
    for (size_t i = target + 1; i < m_sections.size(); ++i) {
        const CPeSection& section = m_sections[i];
        tails.emplace_back(m_bytes.begin() + section.m_rawPointer,
                           m_bytes.begin() + section.m_rawPointer + section.m_rawSize);
        oldAddresses.push_back(section.m_virtualAddress);
    }
    // Directory addresses are saved too, because SetDirectory overwrites entries while later
    // sections still need to compare against the old values.
    std::vector<uint32_t> directories;
    for (uint32_t directory = 0; directory < m_directoryCount; ++directory) {
        directories.push_back(DirectoryRva(directory));
    }
    CPeSection& replaced = m_sections[target];
    const uint32_t oldRawSize = replaced.m_rawSize;
    // Cutting at the target's raw pointer drops its old data and everything behind it.
    m_bytes.resize(replaced.m_rawPointer);
    m_bytes.insert(m_bytes.end(), data.begin(), data.end());
    replaced.m_virtualSize = static_cast<uint32_t>(data.size());
    // Padded to the file alignment: 0x1234 bytes with alignment 0x200 take 0x1400.
    replaced.m_rawSize = static_cast<uint32_t>(AlignUp(data.size(), FileAlignment()));
    m_bytes.resize(uint64_t{replaced.m_rawPointer} + replaced.m_rawSize, 0);
    WriteSectionHeader(target);
    for (size_t i = target + 1; i < m_sections.size(); ++i) {
        CPeSection& section = m_sections[i];
        const CPeSection& before = m_sections[i - 1];
        const uint32_t oldAddress = oldAddresses[i - target - 1];
        // Each moved section goes after its predecessor's new extent in memory and directly at the
        // end of the file. It keeps its old padded raw size, so the file stays aligned.
        section.m_virtualAddress = static_cast<uint32_t>(
            AlignUp(uint64_t{before.m_virtualAddress} + VirtualExtent(before), SectionAlignment()));
        section.m_rawPointer = static_cast<uint32_t>(m_bytes.size());
        const std::vector<uint8_t>& tail = tails[i - target - 1];
        m_bytes.insert(m_bytes.end(), tail.begin(), tail.end());
        WriteSectionHeader(i);
        // A directory whose old address fell inside this section's old range shifts by the same
        // distance the section moved. The security directory is skipped because its value is a
        // file offset, not an address.
        for (uint32_t directory = 0; directory < m_directoryCount; ++directory) {
            const uint32_t rva = directories[directory];
            if (directory != kPeDirectorySecurity && rva >= oldAddress &&
                rva < oldAddress + VirtualExtent(section)) {
                SetDirectory(directory, rva - oldAddress + section.m_virtualAddress,
                             DirectorySize(directory));
            }
        }
    }
    // Updated once, by the target's raw-size change only, because the moved sections keep their
    // raw sizes.
    UpdateImageSize(m_sections[target], oldRawSize);
    return true;
}

// Bytes at the check sum field's four offsets count as zero. Bytes pair into little-endian words:
// the byte at an even position waits in m_low until its partner arrives. Each sum is folded at
// once, so m_sum stays below 0x10000; for example, 0xFFFF + 0x0002 = 0x10001 folds to 0x0002.
void CPeChecksum::AddByte(uint8_t byte)
{
    if (m_length >= m_checksumOffset && m_length < m_checksumOffset + 4)
        byte = 0;
    if (m_length % 2 == 0) {
        m_low = byte;
    } else {
        m_sum += static_cast<uint32_t>(m_low) | static_cast<uint32_t>(byte) << 8;
        m_sum = (m_sum & 0xFFFF) + (m_sum >> 16);
    }
    ++m_length;
}

void CPeChecksum::Add(const uint8_t* data, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        AddByte(data[i]);
}

// An odd final byte counts as a word whose high byte is zero. After a last fold the length is
// added: a sum of 0x1234 over a 0x400-byte file gives 0x1634. Being const, Finish can be called
// without disturbing further Add calls.
uint32_t CPeChecksum::Finish() const
{
    uint64_t sum = m_sum;
    if (m_length % 2 != 0) {
        sum += m_low;
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint32_t>(sum + m_length);
}
