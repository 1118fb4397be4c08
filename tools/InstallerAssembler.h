// Puts an installer together: program, configuration block, archive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// What to assemble.
struct CAssemblyInput {
  std::filesystem::path m_Program;  // the linked installer program with its config zone
  std::filesystem::path m_Archive;  // a 7z archive, used byte for byte
  bool m_HasConfig = false;
  std::filesystem::path m_Config;   // UTF-8 configuration text, used as it is
  bool m_Dat = false;               // archive into the ".dat" sibling instead of appending it
  std::filesystem::path m_Output;   // the installer to write (must end in ".exe" with m_Dat)
};

// Where things went, for the builder's report.
struct CAssemblyResult {
  uint64_t m_ProgramSize = 0;
  uint64_t m_ConfigOffset = 0;      // file offset of the block's start marker; 0 without config
  uint64_t m_ConfigSize = 0;        // markers included
  uint64_t m_ArchiveOffset = 0;     // offset of the archive in the installer; 0 with m_Dat
  uint64_t m_ArchiveSize = 0;
  std::filesystem::path m_DatPath;  // set with m_Dat
};

// The program holds a zone for the block: a 31-byte tag, a zero byte, then this many zeros.
extern const char kConfigZoneTag[];
constexpr uint64_t kConfigZoneSize = 32768;

// Writes the installer. With a configuration, ";!@Install@!UTF-8!" + text + ";!@InstallEnd@!"
// overwrites the zone right after the tag's zero byte. Refused (false, reason in error): the
// tag not found exactly once, a zone that is not all zeros or does not end within the first
// mebibyte (where the installer looks for its block), a block larger than the zone, a text with
// a zero byte or a marker in it, an archive without the 7z signature, a program so large that
// the installer would not find an appended archive (it searches the first 8 MiB), and any
// read or write failure.
bool AssembleInstaller(const CAssemblyInput& input, CAssemblyResult& result, std::string& error);
