// The files that the test programs' digest manifest lists (support/TestManifest.cpp). Every test
// program has that manifest installed before its first test runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

inline const wchar_t kTestFileA[] = L"a.txt";
inline const wchar_t kTestFileB[] = L"dir\\b.bin";
inline const wchar_t kTestFileEmpty[] = L"empty.dat";
inline const wchar_t kTestFileLatin1[] = L"caf\u00e9\\men\u00fc.txt";
inline const wchar_t kTestFileBig[] = L"big.bin";
// Larger than one write call of a file handle moves.
constexpr size_t kTestFileBigSize = 4194304 + 4097;

// The contents whose SHA-512 the manifest lists for `itemPath` (its first entry); empty for
// the empty file and for paths it does not list.
std::vector<uint8_t> TestManifestContents(const std::wstring& itemPath);

// The blob of the test programs' manifest, as the installer builder would write it.
std::vector<uint8_t> TestManifestBlob();

// Installs TestManifestBlob() again (after a test installed a manifest of its own).
void InstallTestManifest();
