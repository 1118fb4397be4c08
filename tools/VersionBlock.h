// The version resource (VS_VERSIONINFO): read, changed and written back without a resource
// compiler.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// One node of the block: a key, a value (binary, or UTF-16 text with its terminating zero) and
// the nodes below it.
struct CVersionNode {
    std::u16string m_key;
    bool m_isText = false;
    std::vector<uint8_t> m_value;
    std::vector<CVersionNode> m_children;
};

// Reads the resource's bytes. Returns false with a reason when they are malformed.
bool ReadVersionBlock(const std::vector<uint8_t>& bytes, CVersionNode& root, std::string& error);
std::vector<uint8_t> WriteVersionBlock(const CVersionNode& root);

// The string names the builder may set (CompanyName, ProductName, ...), in the order listed.
const std::vector<std::string>& VersionStringNames();

// Sets each name (one of VersionStringNames) to its UTF-8 value in every string table of the
// block, adding it where a table lacks it. FileVersion and ProductVersion must begin with one to
// four numbers (0..65535) separated by dots; those also become the fixed version numbers that
// Windows shows. Returns false with a reason in error.
bool SetVersionStrings(CVersionNode& root,
                       const std::vector<std::pair<std::string, std::string>>& values,
                       std::string& error);

// The strings of the first string table, and the fixed file version as "a.b.c.d" (empty when
// the block has none).
std::vector<std::pair<std::string, std::string>> ReadVersionStrings(const CVersionNode& root);
std::string FixedFileVersion(const CVersionNode& root);
