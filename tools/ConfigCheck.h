// The configuration text checked at build time with the program's own grammar
// (src/launcher/ConfigGrammar.h), against the files the installer will deliver.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What the installer will deliver into its temporary folder: the relative paths of its files
// (UTF-16, '/' or '\' between parts; "." parts allowed).
struct CDeliveredFiles {
    std::vector<std::u16string> m_paths;
};

// Checks text (the bytes that go between the markers; hasText false when the installer gets no
// configuration at all). Fails (false, the first problem in error, with line and column where
// the text has one): a zero byte, a grammar or UTF-8 error, an ExecuteFile that is not among
// the delivered files, a command that can only fail (no RunProgram and no setup.exe). Warns
// (a line each in warnings): unknown or repeated keys, a RunProgram whose program is neither
// delivered nor a program Windows brings, the default SetupVellicor.exe missing when no
// configuration is given.
bool CheckConfig(bool hasText, const std::string& text, const CDeliveredFiles& files,
                 std::vector<std::string>& warnings, std::string& error);

// "line L, column C" of the byte at offset (columns count characters, not bytes).
std::string DescribeTextPosition(const std::string& text, uint32_t offset);
