/*
 * Loads the built installer executable and makes patched copies of it. One copy has a
 * configuration block written right after a tagged zone, and another has the DLL flag set in its
 * PE file header. Each helper reports a problem as a non-fatal gtest failure and still returns
 * something: an empty image or the unchanged input. The calling test then fails instead of
 * crashing.
 */
#include "support/InstallerProgram.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

// The tag in front of the zone, with its zero byte.
const char kZoneTag[] = "VELLICOR-CONFIG-ZONE-32K-------";

}  // namespace

std::vector<uint8_t> ReadInstallerProgram()
{
    wchar_t folder[1024];
    const DWORD length = ::GetEnvironmentVariableW(L"VELLICOR_BUILD_DIR", folder, 1024);
    // A result of 0 means the variable is unset, and 1024 or more is the size needed, so nothing
    // usable was written.
    if (length == 0 || length >= 1024) {
        ADD_FAILURE() << "VELLICOR_BUILD_DIR is not set";
        return {};
    }
    // A Unix path reaches the Unix root through drive Z:.
    std::wstring path(folder, length);
    std::replace(path.begin(), path.end(), L'/', L'\\');
    if (!path.empty() && path[0] == L'\\')
        path = L"Z:" + path;
    std::ifstream file(std::filesystem::path(path + L"\\VellicorInstaller.exe"), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
    EXPECT_FALSE(bytes.empty()) << "VellicorInstaller.exe cannot be read";
    return bytes;
}

std::vector<uint8_t> WithConfigBlock(std::vector<uint8_t> program, const std::string& text)
{
    // The search includes the tag's terminating zero byte, so the block is written starting just
    // past that zero.
    const auto tag = std::search(program.begin(), program.end(), kZoneTag,
                                 kZoneTag + sizeof(kZoneTag));
    if (tag == program.end()) {
        ADD_FAILURE() << "no configuration zone";
        return program;
    }
    const std::string block = ";!@Install@!UTF-8!" + text + ";!@InstallEnd@!";
    std::copy(block.begin(), block.end(), tag + sizeof(kZoneTag));
    return program;
}

std::vector<uint8_t> MarkedAsLibrary(std::vector<uint8_t> program)
{
    IMAGE_DOS_HEADER dos;
    if (program.size() < sizeof(dos)) {
        ADD_FAILURE() << "no program";
        return program;
    }
    std::memcpy(&dos, program.data(), sizeof(dos));
    // e_lfanew locates the NT headers; FileHeader sits at the same offset in 32- and 64-bit
    // headers, so the 64-bit layout serves both.
    const size_t at = static_cast<size_t>(dos.e_lfanew) + offsetof(IMAGE_NT_HEADERS64, FileHeader) +
                      offsetof(IMAGE_FILE_HEADER, Characteristics);
    if (at + 2 > program.size()) {
        ADD_FAILURE() << "no file header";
        return program;
    }
    // Characteristics is a little-endian 16-bit field and IMAGE_FILE_DLL falls in its high byte,
    // so only byte at+1 changes.
    program[at + 1] |= IMAGE_FILE_DLL >> 8;
    return program;
}
