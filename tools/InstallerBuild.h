// The whole build of an installer from the pre-built program: checks, manifest, resources,
// configuration block, archive, check sum and signature. No compiler or linker takes part.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "Signing.h"
#include "StreamCompressor.h"

struct CBuildOptions {
  std::filesystem::path m_Output;
  std::filesystem::path m_Program;        // the program as the build made it, unsigned
  bool m_HasConfig = false;
  std::filesystem::path m_Config;
  std::string m_Method;                   // for --payload
  CCompressionSettings m_Compression;
  bool m_Dat = false;
  std::filesystem::path m_Payload;        // set: pack this folder
  std::filesystem::path m_Archive;        // set (with m_ManifestFrom): use this archive
  std::filesystem::path m_ManifestFrom;
  bool m_DigestsAfterArchive = false;    // even when they would fit into the program
  bool m_HasSeed = false;
  std::string m_Seed;
  std::filesystem::path m_Icon;           // empty: keep the program's icon
  std::vector<std::pair<std::string, std::string>> m_VersionInfo;  // KEY=VALUE in given order
  bool m_Sign = false;
  CSigningOptions m_Signing;
};

// What went where, for the builder's report.
struct CBuildReport {
  std::vector<std::string> m_Warnings;
  std::vector<std::string> m_Lines;       // what was done, one line each
};

// Builds the installer. Returns false with a reason in error; nothing is left under the
// output's name then.
bool BuildInstaller(const CBuildOptions& options, CBuildReport& report, std::string& error);

// Sets every item time later than SOURCE_DATE_EPOCH (when set) to it. False with a reason when
// the variable is set but not a number of seconds.
struct CPayloadItem;
bool ClampToSourceDateEpoch(std::vector<CPayloadItem>& items, std::string& error);
