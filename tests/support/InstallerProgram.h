// The installer program the build made, and copies of programs that unit tests map as images.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The bytes of VellicorInstaller.exe in the build folder (VELLICOR_BUILD_DIR, which ctest sets);
// fails the calling test and gives an empty result when it cannot be read.
std::vector<uint8_t> ReadInstallerProgram();

// `program` with ";!@Install@!UTF-8!" + `text` + ";!@InstallEnd@!" written into its configuration
// zone, as the installer builder writes it.
std::vector<uint8_t> WithConfigBlock(std::vector<uint8_t> program, const std::string& text);

// `program` with IMAGE_FILE_DLL set in its file header. Loaded with LoadLibraryExW and
// DONT_RESOLVE_DLL_REFERENCES, such a copy is mapped and, where its linked address is taken,
// moved with its base relocations applied, as a started program is; Wine moves a program that
// is not marked so without applying them. Nothing of it runs either way.
std::vector<uint8_t> MarkedAsLibrary(std::vector<uint8_t> program);
