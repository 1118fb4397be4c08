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

uint64_t AlignUp(uint64_t value, uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

uint32_t VirtualExtent(const CPeSection& section) {
  return section.m_VirtualSize != 0 ? section.m_VirtualSize : section.m_RawSize;
}

}  // namespace

uint32_t CPeImage::Read32(uint64_t offset) const {
  const uint8_t* p = m_Bytes.data() + offset;
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void CPeImage::Write32(uint64_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) m_Bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

bool CPeImage::Parse(std::vector<uint8_t> bytes, std::string& error) {
  m_Bytes = std::move(bytes);
  m_Sections.clear();
  const auto fail = [&error](const std::string& reason) {
    error = "not an x86-64 Windows program: " + reason;
    return false;
  };
  if (m_Bytes.size() < 64 || m_Bytes[0] != 'M' || m_Bytes[1] != 'Z') return fail("no MZ header");
  const uint64_t peOffset = Read32(60);
  if (peOffset + 24 > m_Bytes.size() ||
      std::memcmp(m_Bytes.data() + peOffset, "PE\0\0", 4) != 0) {
    return fail("no PE header");
  }
  m_FileHeaderOffset = peOffset + 4;
  const uint16_t machine = static_cast<uint16_t>(Read32(m_FileHeaderOffset) & 0xFFFF);
  const uint16_t sectionCount = static_cast<uint16_t>(Read32(m_FileHeaderOffset) >> 16);
  const uint16_t optionalSize = static_cast<uint16_t>(Read32(m_FileHeaderOffset + 16) & 0xFFFF);
  if (machine != kMachineAmd64) return fail("the machine is not x86-64");
  m_OptionalOffset = m_FileHeaderOffset + 20;
  if (optionalSize < kDataDirectories || m_OptionalOffset + optionalSize > m_Bytes.size() ||
      (Read32(m_OptionalOffset) & 0xFFFF) != kOptionalMagicPe32Plus) {
    return fail("no PE32+ optional header");
  }
  m_DirectoryCount = std::min<uint32_t>(Read32(m_OptionalOffset + kNumberOfRvaAndSizes),
                                        (optionalSize - kDataDirectories) / 8);
  if (m_DirectoryCount <= kPeDirectoryBaseRelocation) return fail("too few data directories");
  const uint32_t fileAlignment = FileAlignment();
  const uint32_t sectionAlignment = SectionAlignment();
  if (fileAlignment < 512 || (fileAlignment & (fileAlignment - 1)) != 0 ||
      sectionAlignment < fileAlignment || (sectionAlignment & (sectionAlignment - 1)) != 0) {
    return fail("unusual alignment");
  }
  if (Read32(m_FileHeaderOffset + 8) != 0) {
    return fail("it carries a symbol table (link it stripped)");
  }
  m_SectionTableOffset = m_OptionalOffset + optionalSize;
  if (m_SectionTableOffset + uint64_t{sectionCount} * kSectionHeaderSize > m_Bytes.size()) {
    return fail("the section table lies outside the file");
  }
  for (uint16_t i = 0; i < sectionCount; ++i) {
    const uint64_t at = m_SectionTableOffset + uint64_t{i} * kSectionHeaderSize;
    CPeSection section;
    const char* name = reinterpret_cast<const char*>(m_Bytes.data() + at);
    section.m_Name.assign(name, strnlen(name, 8));
    section.m_VirtualSize = Read32(at + 8);
    section.m_VirtualAddress = Read32(at + 12);
    section.m_RawSize = Read32(at + 16);
    section.m_RawPointer = Read32(at + 20);
    section.m_Characteristics = Read32(at + 36);
    if (section.m_RawSize != 0 &&
        uint64_t{section.m_RawPointer} + section.m_RawSize > m_Bytes.size()) {
      return fail("section " + section.m_Name + " lies outside the file");
    }
    if (!m_Sections.empty()) {
      const CPeSection& before = m_Sections.back();
      if (section.m_VirtualAddress <
          AlignUp(uint64_t{before.m_VirtualAddress} + VirtualExtent(before), sectionAlignment)) {
        return fail("sections out of order");
      }
    }
    m_Sections.push_back(section);
  }
  if (m_Sections.empty()) return fail("no sections");
  return true;
}

int CPeImage::FindSection(const std::string& name) const {
  for (size_t i = 0; i < m_Sections.size(); ++i) {
    if (m_Sections[i].m_Name == name) return static_cast<int>(i);
  }
  return -1;
}

uint64_t CPeImage::DataEnd() const {
  uint64_t end = Read32(m_OptionalOffset + kSizeOfHeaders);
  for (const CPeSection& section : m_Sections) {
    if (section.m_RawSize != 0) {
      end = std::max<uint64_t>(end, uint64_t{section.m_RawPointer} + section.m_RawSize);
    }
  }
  return end;
}

bool CPeImage::IsSigned() const { return DirectorySize(kPeDirectorySecurity) != 0; }

uint32_t CPeImage::TimeStamp() const { return Read32(m_FileHeaderOffset + 4); }

uint32_t CPeImage::SectionAlignment() const {
  return Read32(m_OptionalOffset + kSectionAlignmentField);
}

uint32_t CPeImage::FileAlignment() const { return Read32(m_OptionalOffset + kFileAlignmentField); }

uint32_t CPeImage::DirectoryRva(uint32_t index) const {
  return index < m_DirectoryCount ? Read32(m_OptionalOffset + kDataDirectories + index * 8) : 0;
}

uint32_t CPeImage::DirectorySize(uint32_t index) const {
  return index < m_DirectoryCount ? Read32(m_OptionalOffset + kDataDirectories + index * 8 + 4)
                                  : 0;
}

void CPeImage::SetDirectory(uint32_t index, uint32_t rva, uint32_t size) {
  Write32(m_OptionalOffset + kDataDirectories + index * 8, rva);
  Write32(m_OptionalOffset + kDataDirectories + index * 8 + 4, size);
}

void CPeImage::WriteSectionHeader(size_t index) {
  const CPeSection& section = m_Sections[index];
  const uint64_t at = m_SectionTableOffset + index * kSectionHeaderSize;
  std::memset(m_Bytes.data() + at, 0, 8);
  std::memcpy(m_Bytes.data() + at, section.m_Name.data(), section.m_Name.size());
  Write32(at + 8, section.m_VirtualSize);
  Write32(at + 12, section.m_VirtualAddress);
  Write32(at + 16, section.m_RawSize);
  Write32(at + 20, section.m_RawPointer);
  Write32(at + 36, section.m_Characteristics);
}

void CPeImage::UpdateImageSize(const CPeSection& section, uint32_t oldRawSize) {
  const CPeSection& last = m_Sections.back();
  Write32(m_OptionalOffset + kSizeOfImage,
          static_cast<uint32_t>(AlignUp(uint64_t{last.m_VirtualAddress} + VirtualExtent(last),
                                        SectionAlignment())));
  // Changed by the difference only: linkers differ in which sections they count.
  if (section.m_Characteristics & kSectionInitializedData) {
    const uint64_t field = m_OptionalOffset + kSizeOfInitializedData;
    Write32(field, Read32(field) - oldRawSize + section.m_RawSize);
  }
}

bool CPeImage::AppendSection(const std::string& name, const std::vector<uint8_t>& data,
                             uint32_t characteristics, std::string& error) {
  if (name.empty() || name.size() > 8) {
    error = "a section name has 1 to 8 bytes";
    return false;
  }
  if (DataEnd() != m_Bytes.size()) {
    error = "the program holds " + std::to_string(m_Bytes.size() - DataEnd()) +
            " bytes after its last section (an assembled installer or a signed file?)";
    return false;
  }
  const uint64_t tableEnd = m_SectionTableOffset + m_Sections.size() * kSectionHeaderSize;
  uint64_t firstData = Read32(m_OptionalOffset + kSizeOfHeaders);
  for (const CPeSection& section : m_Sections) {
    if (section.m_RawSize != 0) firstData = std::min<uint64_t>(firstData, section.m_RawPointer);
  }
  if (tableEnd + kSectionHeaderSize > firstData ||
      std::any_of(m_Bytes.begin() + static_cast<std::ptrdiff_t>(tableEnd),
                  m_Bytes.begin() + static_cast<std::ptrdiff_t>(tableEnd + kSectionHeaderSize),
                  [](uint8_t byte) { return byte != 0; })) {
    error = "the program's header has no room for one more section";
    return false;
  }
  const CPeSection& last = m_Sections.back();
  CPeSection section;
  section.m_Name = name;
  section.m_VirtualSize = static_cast<uint32_t>(data.size());
  section.m_VirtualAddress = static_cast<uint32_t>(
      AlignUp(uint64_t{last.m_VirtualAddress} + VirtualExtent(last), SectionAlignment()));
  section.m_RawPointer = static_cast<uint32_t>(AlignUp(m_Bytes.size(), FileAlignment()));
  section.m_RawSize = static_cast<uint32_t>(AlignUp(data.size(), FileAlignment()));
  section.m_Characteristics = characteristics;
  if (uint64_t{section.m_VirtualAddress} + section.m_VirtualSize > 0x7FFFFFFF) {
    error = "the section does not fit into the program's address space";
    return false;
  }
  m_Bytes.resize(section.m_RawPointer, 0);
  m_Bytes.insert(m_Bytes.end(), data.begin(), data.end());
  m_Bytes.resize(uint64_t{section.m_RawPointer} + section.m_RawSize, 0);
  m_Sections.push_back(section);
  WriteSectionHeader(m_Sections.size() - 1);
  const uint32_t countField = static_cast<uint32_t>(m_FileHeaderOffset);
  const uint32_t word = Read32(countField);
  Write32(countField, (word & 0xFFFF) | static_cast<uint32_t>(m_Sections.size()) << 16);
  UpdateImageSize(section, 0);
  return true;
}

bool CPeImage::ReplaceSectionData(int index, const std::vector<std::string>& movable,
                                  const std::vector<uint8_t>& data, std::string& error) {
  if (DataEnd() != m_Bytes.size()) {
    error = "the program holds bytes after its last section";
    return false;
  }
  const size_t target = static_cast<size_t>(index);
  for (size_t i = target + 1; i < m_Sections.size(); ++i) {
    if (std::find(movable.begin(), movable.end(), m_Sections[i].m_Name) == movable.end()) {
      error = "section " + m_Sections[i].m_Name + " follows " + m_Sections[target].m_Name +
              " and cannot be moved";
      return false;
    }
    if (m_Sections[i].m_RawPointer < m_Sections[i - 1].m_RawPointer) {
      error = "the sections' data is not in section order";
      return false;
    }
  }
  // The tail of the file (the sections behind the target) is cut off and laid out again.
  std::vector<std::vector<uint8_t>> tails;
  std::vector<uint32_t> oldAddresses;
  for (size_t i = target + 1; i < m_Sections.size(); ++i) {
    const CPeSection& section = m_Sections[i];
    tails.emplace_back(m_Bytes.begin() + section.m_RawPointer,
                       m_Bytes.begin() + section.m_RawPointer + section.m_RawSize);
    oldAddresses.push_back(section.m_VirtualAddress);
  }
  std::vector<uint32_t> directories;
  for (uint32_t directory = 0; directory < m_DirectoryCount; ++directory) {
    directories.push_back(DirectoryRva(directory));
  }
  CPeSection& replaced = m_Sections[target];
  const uint32_t oldRawSize = replaced.m_RawSize;
  m_Bytes.resize(replaced.m_RawPointer);
  m_Bytes.insert(m_Bytes.end(), data.begin(), data.end());
  replaced.m_VirtualSize = static_cast<uint32_t>(data.size());
  replaced.m_RawSize = static_cast<uint32_t>(AlignUp(data.size(), FileAlignment()));
  m_Bytes.resize(uint64_t{replaced.m_RawPointer} + replaced.m_RawSize, 0);
  WriteSectionHeader(target);
  for (size_t i = target + 1; i < m_Sections.size(); ++i) {
    CPeSection& section = m_Sections[i];
    const CPeSection& before = m_Sections[i - 1];
    const uint32_t oldAddress = oldAddresses[i - target - 1];
    section.m_VirtualAddress = static_cast<uint32_t>(AlignUp(
        uint64_t{before.m_VirtualAddress} + VirtualExtent(before), SectionAlignment()));
    section.m_RawPointer = static_cast<uint32_t>(m_Bytes.size());
    const std::vector<uint8_t>& tail = tails[i - target - 1];
    m_Bytes.insert(m_Bytes.end(), tail.begin(), tail.end());
    WriteSectionHeader(i);
    for (uint32_t directory = 0; directory < m_DirectoryCount; ++directory) {
      const uint32_t rva = directories[directory];
      if (directory != kPeDirectorySecurity && rva >= oldAddress &&
          rva < oldAddress + VirtualExtent(section)) {
        SetDirectory(directory, rva - oldAddress + section.m_VirtualAddress,
                     DirectorySize(directory));
      }
    }
  }
  UpdateImageSize(m_Sections[target], oldRawSize);
  return true;
}

void CPeChecksum::AddByte(uint8_t byte) {
  if (m_Length >= m_ChecksumOffset && m_Length < m_ChecksumOffset + 4) byte = 0;
  if (m_Length % 2 == 0) {
    m_Low = byte;
  } else {
    m_Sum += static_cast<uint32_t>(m_Low) | static_cast<uint32_t>(byte) << 8;
    m_Sum = (m_Sum & 0xFFFF) + (m_Sum >> 16);
  }
  ++m_Length;
}

void CPeChecksum::Add(const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) AddByte(data[i]);
}

uint32_t CPeChecksum::Finish() const {
  uint64_t sum = m_Sum;
  if (m_Length % 2 != 0) {
    sum += m_Low;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + m_Length);
}
