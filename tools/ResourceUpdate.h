// The vendor's own icon and version strings written into the installer program's resources,
// on any host, without a resource compiler.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "PeImage.h"
#include "VersionBlock.h"

// The icon group the program shows (IDI_PROGRAM).
constexpr uint32_t kProgramIconGroup = 1;

// Replaces the icon group kProgramIconGroup (and the icons it used) by the images of the .ico
// file at icon (when not empty), and sets the version strings of versionInfo (when any). The
// resource section is rebuilt in place; a section behind it that may move (.reloc) moves.
// Returns false with a reason in error; image is then unchanged.
bool UpdateResources(CPeImage& image, const std::filesystem::path& icon,
                     const std::vector<std::pair<std::string, std::string>>& versionInfo,
                     std::string& error);

// The version block of image, for inspection. False with a reason when it has none.
bool ReadProgramVersion(const CPeImage& image, CVersionNode& root, std::string& error);
