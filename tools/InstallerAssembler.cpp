#include "InstallerAssembler.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

const char kConfigZoneTag[] = "VELLICOR-CONFIG-ZONE-32K-------";

namespace {

constexpr char kStartMarker[] = ";!@Install@!UTF-8!";
constexpr char kEndMarker[] = ";!@InstallEnd@!";
constexpr uint64_t kConfigSearchLimit = 1 << 20;
constexpr uint64_t kArchiveSearchLimit = 8 << 20;
const uint8_t kSignature[6] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};

bool ReadWholeFile(const std::filesystem::path& path, const char* what,
                   std::vector<uint8_t>& bytes, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = std::string("cannot read ") + what + " " + path.u8string();
    return false;
  }
  bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  if (file.bad()) {
    error = std::string("cannot read ") + what + " " + path.u8string();
    return false;
  }
  return true;
}

size_t CountOccurrences(const std::vector<uint8_t>& haystack, const uint8_t* needle,
                        size_t needleSize, size_t& first) {
  size_t count = 0;
  auto it = haystack.begin();
  for (;;) {
    it = std::search(it, haystack.end(), needle, needle + needleSize);
    if (it == haystack.end()) return count;
    if (count++ == 0) first = static_cast<size_t>(it - haystack.begin());
    ++it;
  }
}

bool Contains(const std::vector<uint8_t>& haystack, const char* needle) {
  size_t first = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(needle);
  return CountOccurrences(haystack, bytes, std::strlen(needle), first) != 0;
}

bool PlaceConfig(const CAssemblyInput& input, std::vector<uint8_t>& program,
                 CAssemblyResult& result, std::string& error) {
  std::vector<uint8_t> text;
  if (!ReadWholeFile(input.m_Config, "configuration", text, error)) return false;
  if (std::find(text.begin(), text.end(), 0) != text.end()) {
    error = "the configuration text contains a zero byte, which the installer refuses";
    return false;
  }
  if (Contains(text, kStartMarker) || Contains(text, kEndMarker)) {
    error = "the configuration text contains a block marker";
    return false;
  }
  if (Contains(program, kStartMarker)) {
    error = "the program already holds a configuration block marker";
    return false;
  }
  // The tag with its terminating zero byte: 32 bytes.
  const auto* tag = reinterpret_cast<const uint8_t*>(kConfigZoneTag);
  const size_t tagSize = sizeof(kConfigZoneTag);
  size_t tagOffset = 0;
  const size_t tags = CountOccurrences(program, tag, tagSize, tagOffset);
  if (tags != 1) {
    error = "the program must hold the configuration zone tag exactly once, found " +
            std::to_string(tags);
    return false;
  }
  const uint64_t zoneStart = tagOffset + tagSize;
  if (zoneStart + kConfigZoneSize > program.size() ||
      zoneStart + kConfigZoneSize > kConfigSearchLimit) {
    error = "the configuration zone at offset " + std::to_string(tagOffset) +
            " does not end within the program's first mebibyte";
    return false;
  }
  const auto zoneBegin = program.begin() + static_cast<std::ptrdiff_t>(zoneStart);
  const auto zoneEnd = zoneBegin + static_cast<std::ptrdiff_t>(kConfigZoneSize);
  if (std::any_of(zoneBegin, zoneEnd, [](uint8_t byte) { return byte != 0; })) {
    error = "the program's configuration zone is not empty";
    return false;
  }
  std::vector<uint8_t> block(kStartMarker, kStartMarker + std::strlen(kStartMarker));
  block.insert(block.end(), text.begin(), text.end());
  block.insert(block.end(), kEndMarker, kEndMarker + std::strlen(kEndMarker));
  if (block.size() > kConfigZoneSize) {
    error = "the configuration block is " + std::to_string(block.size()) +
            " bytes; the program's zone holds " + std::to_string(kConfigZoneSize);
    return false;
  }
  std::copy(block.begin(), block.end(), zoneBegin);
  result.m_ConfigOffset = zoneStart;
  result.m_ConfigSize = block.size();
  return true;
}

// Writes head, then the archive file's bytes when archive is given (copied in pieces: the
// archive may be large). Sets archiveSize to the bytes copied.
bool WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& head,
               const std::filesystem::path* archive, uint64_t& archiveSize, std::string& error) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
  archiveSize = 0;
  if (archive != nullptr) {
    std::ifstream source(*archive, std::ios::binary);
    if (!source) {
      error = "cannot read archive " + archive->u8string();
      return false;
    }
    std::vector<char> buffer(1 << 20);
    while (source && file) {
      source.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      if (source.bad()) {
        error = "cannot read archive " + archive->u8string();
        return false;
      }
      file.write(buffer.data(), source.gcount());
      archiveSize += static_cast<uint64_t>(source.gcount());
    }
  }
  file.close();
  if (!file) {
    error = "cannot write " + path.u8string();
    return false;
  }
  return true;
}

bool CheckArchive(const std::filesystem::path& path, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  uint8_t head[32] = {};
  file.read(reinterpret_cast<char*>(head), sizeof(head));
  if (!file) {
    error = file.is_open() ? "not a 7z archive: " + path.u8string()
                           : "cannot read archive " + path.u8string();
    return false;
  }
  if (!std::equal(kSignature, kSignature + 6, head)) {
    error = "not a 7z archive: " + path.u8string();
    return false;
  }
  return true;
}

bool EndsWithExe(const std::filesystem::path& path) {
  std::string extension = path.extension().u8string();
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension == ".exe";
}

}  // namespace

bool AssembleInstaller(const CAssemblyInput& input, CAssemblyResult& result, std::string& error) {
  result = CAssemblyResult();
  if (input.m_Dat && !EndsWithExe(input.m_Output)) {
    error = "with --dat the installer's name must end in .exe: " + input.m_Output.u8string();
    return false;
  }
  std::vector<uint8_t> program;
  if (!ReadWholeFile(input.m_Program, "program", program, error)) return false;
  if (!CheckArchive(input.m_Archive, error)) return false;
  if (input.m_HasConfig && !PlaceConfig(input, program, result, error)) return false;
  result.m_ProgramSize = program.size();
  if (input.m_Dat) {
    result.m_DatPath = input.m_Output;
    result.m_DatPath.replace_extension(".dat");
    uint64_t none = 0;
    return WriteFile(input.m_Output, program, nullptr, none, error) &&
           WriteFile(result.m_DatPath, {}, &input.m_Archive, result.m_ArchiveSize, error);
  }
  if (program.size() + 32 > kArchiveSearchLimit) {
    error = "the program is " + std::to_string(program.size()) +
            " bytes: an archive after it lies beyond the 8 MiB the installer searches; use --dat";
    return false;
  }
  result.m_ArchiveOffset = program.size();
  return WriteFile(input.m_Output, program, &input.m_Archive, result.m_ArchiveSize, error);
}
