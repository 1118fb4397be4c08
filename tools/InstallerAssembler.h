// Puts an installer together: program, configuration block, archive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// What to assemble.
struct CAssemblyInput {
    std::filesystem::path m_program;  // the installer program with its config zone
    std::filesystem::path m_archive;  // a 7z archive, used byte for byte
    bool m_hasConfig = false;
    std::filesystem::path m_config;  // UTF-8 configuration text, used as it is
    bool m_dat = false;              // archive into the ".dat" sibling instead of appending it
    std::filesystem::path m_output;  // the installer to write (must end in ".exe" with m_dat)
};

// Where things went, for the builder's report.
struct CAssemblyResult {
    uint64_t m_programSize = 0;
    uint64_t m_configOffset = 0;   // file offset of the block's start marker; 0 without config
    uint64_t m_configSize = 0;     // markers included
    uint64_t m_archiveOffset = 0;  // offset of the archive in the installer; 0 with m_dat
    uint64_t m_archiveSize = 0;
    std::filesystem::path m_datPath;  // set with m_dat
};

// The program holds a zone for the block: a 31-byte tag, a zero byte, then this many zeros.
extern const char kConfigZoneTag[];
constexpr uint64_t kConfigZoneSize = 32768;
// The program searches this far into its own file for the archive's start header.
constexpr uint64_t kArchiveSearchLimit = 8 << 20;

bool ReadWholeFile(const std::filesystem::path& path, const char* what, std::vector<uint8_t>& bytes,
                   std::string& error);

// Writes ";!@Install@!UTF-8!" + text + ";!@InstallEnd@!" over the zone right after the tag's
// zero byte. Refused (false, reason in error): the tag not found exactly once, a zone that is
// not all zeros or does not end within the first mebibyte (where the installer looks for its
// block), a block larger than the zone, a text with a zero byte or a marker in it, a program
// that already holds a start marker.
bool PlaceConfigBlock(std::vector<uint8_t>& program, const std::vector<uint8_t>& text,
                      CAssemblyResult& result, std::string& error);

// Checks that archive starts with the 7z signature.
bool CheckArchiveSignature(const std::filesystem::path& archive, std::string& error);

// True when path's extension is ".exe" in any letter case.
bool EndsWithExe(const std::filesystem::path& path);

// Refuses (false, reason in error) a program whose file would put an appended archive beyond
// the installer's search, or that holds a 7z start header of its own (the installer would take
// that one for its archive).
bool CheckArchivePlace(const std::vector<uint8_t>& program, std::string& error);

// Writes the installer: program, then the archive and trailer (or the archive into the ".dat"
// sibling with dat, where trailer must be empty). When checksumOffset is not 0 the PE check sum
// at that offset is set for the finished .exe. Every file is written under a temporary name in
// its folder and renamed into place once complete, so a failure leaves no half-written
// installer. Returns false with a reason.
bool WriteInstallerFiles(const std::vector<uint8_t>& program, uint64_t checksumOffset,
                         const std::filesystem::path& archive, bool dat,
                         const std::filesystem::path& output, CAssemblyResult& result,
                         std::string& error, const std::vector<uint8_t>& trailer = {});

// The assemble step on its own: PlaceConfigBlock when a configuration is given, the archive
// checks, WriteInstallerFiles. A program that parses as a PE image gets its check sum set and
// is refused when it carries a signature. Returns false with a reason in error.
bool AssembleInstaller(const CAssemblyInput& input, CAssemblyResult& result, std::string& error);
