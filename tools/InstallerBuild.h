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
    std::filesystem::path m_output;
    std::filesystem::path m_program;  // the program as the build made it, unsigned
    bool m_hasConfig = false;
    std::filesystem::path m_config;
    std::string m_method;  // for --payload
    CCompressionSettings m_compression;
    bool m_dat = false;
    std::filesystem::path m_payload;  // set: pack this folder
    std::filesystem::path m_archive;  // set (with m_manifestFrom): use this archive
    std::filesystem::path m_manifestFrom;
    bool m_digestsAfterArchive = false;  // even when they would fit into the program
    bool m_hasSeed = false;
    std::string m_seed;
    std::filesystem::path m_icon;  // empty: keep the program's icon
    std::vector<std::pair<std::string, std::string>> m_versionInfo;  // KEY=VALUE in given order
    bool m_sign = false;
    CSigningOptions m_signing;
};

// What went where, for the builder's report.
struct CBuildReport {
    std::vector<std::string> m_warnings;
    std::vector<std::string> m_lines;  // what was done, one line each
};

// Builds the installer. Returns false with a reason in error; nothing is left under the
// output's name then.
bool BuildInstaller(const CBuildOptions& options, CBuildReport& report, std::string& error);

// Sets every item time later than SOURCE_DATE_EPOCH (when set) to it. False with a reason when
// the variable is set but not a number of seconds.
struct CPayloadItem;
bool ClampToSourceDateEpoch(std::vector<CPayloadItem>& items, std::string& error);
