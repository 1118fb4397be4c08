/*
 * Parses the version resource into a tree of CVersionNode, edits its string tables and fixed
 * version numbers, and serializes the tree back. Each node on disk has a 6-byte header (total
 * length, value length, type), a zero-terminated UTF-16 key, padding to a 4-byte boundary, the
 * value, and then child nodes, each starting on a 4-byte boundary. ReadNode and WriteNode walk
 * this layout recursively. SetVersionStrings writes into the root's 52-byte fixed value at offsets
 * 8 to 23, so it needs a root that ReadVersionBlock accepted.
 */
#include "VersionBlock.h"

#include <algorithm>

#include "Utf.h"
#include "output/ManifestFormat.h"

namespace {

constexpr uint32_t kFixedSignature = 0xFEEF04BD;
constexpr size_t kFixedSize = 52;

// Little-endian reads; the caller keeps at + 1 (Load32: at + 3) inside bytes.
uint32_t Load16(const std::vector<uint8_t>& bytes, size_t at)
{
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8;
}

uint32_t Load32(const std::vector<uint8_t>& bytes, size_t at)
{
    return Load16(bytes, at) | Load16(bytes, at + 2) << 16;
}

void Put16(std::vector<uint8_t>& bytes, uint32_t value)
{
    bytes.push_back(static_cast<uint8_t>(value));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
}

void Store16(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    bytes[at] = static_cast<uint8_t>(value);
    bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

void Store32(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    Store16(bytes, at, value & 0xFFFF);
    Store16(bytes, at + 2, value >> 16);
}

// Rounds up to a multiple of 4: 13 gives 16, 16 stays 16. Positions are absolute, so alignment is
// relative to the start of the whole block.
size_t Align4(size_t value)
{
    return (value + 3) & ~size_t{3};
}

// Parses one node at `at`, bounded by its parent's end, and sets next to the node's end. error is
// preset so every early false carries a reason, and it is cleared on success. Depth above 8 stops
// the recursion.
bool ReadNode(const std::vector<uint8_t>& bytes, size_t at, size_t end, CVersionNode& node,
              size_t& next, int depth, std::string& error)
{
    error = "the version block is malformed";
    if (depth > 8 || at + 6 > end)
        return false;
    const size_t length = Load16(bytes, at);
    const size_t valueLength = Load16(bytes, at + 2);
    const uint32_t type = Load16(bytes, at + 4);
    // length covers the header, key, value and all children; type 1 is text and 0 is binary.
    if (length < 6 || at + length > end || type > 1)
        return false;
    const size_t nodeEnd = at + length;
    size_t position = at + 6;
    for (;;) {
        if (position + 2 > nodeEnd)
            return false;
        const char16_t unit = static_cast<char16_t>(Load16(bytes, position));
        position += 2;
        if (unit == 0)
            break;
        node.m_key.push_back(unit);
    }
    // The clamp keeps a node that ends right after its key from pointing past nodeEnd.
    position = std::min(Align4(position), nodeEnd);
    node.m_isText = type == 1;
    // A text length counts UTF-16 units, so "1.0" with its terminator is 4 units, which is 8
    // bytes.
    const size_t valueBytes = node.m_isText ? 2 * valueLength : valueLength;
    if (position + valueBytes > nodeEnd) {
        // Some compilers count a text value's length in bytes; take what the node holds.
        if (!node.m_isText || position + valueLength > nodeEnd)
            return false;
    }
    // When a text length was counted in bytes, doubling it overshoots. Taking only what lies
    // before nodeEnd keeps the real bytes.
    const size_t taken = std::min(valueBytes, nodeEnd - position);
    node.m_value.assign(bytes.begin() + static_cast<std::ptrdiff_t>(position),
                        bytes.begin() + static_cast<std::ptrdiff_t>(position + taken));
    position = Align4(position + taken);
    while (position < nodeEnd) {
        CVersionNode child;
        size_t childNext = 0;
        if (!ReadNode(bytes, position, nodeEnd, child, childNext, depth + 1, error))
            return false;
        node.m_children.push_back(std::move(child));
        position = Align4(childNext);
    }
    // Uses nodeEnd rather than the last child's end, so padding inside the node is skipped.
    next = nodeEnd;
    error.clear();
    return true;
}

// The length field is written as 0 and patched once the children are written. Padding before each
// child comes from that child's own call.
void WriteNode(const CVersionNode& node, std::vector<uint8_t>& out)
{
    while (out.size() % 4 != 0)
        out.push_back(0);
    const size_t start = out.size();
    Put16(out, 0);
    // For text this is the unit count, terminator included, matching what ReadNode expects.
    Put16(out,
          static_cast<uint32_t>(node.m_isText ? node.m_value.size() / 2 : node.m_value.size()));
    Put16(out, node.m_isText ? 1 : 0);
    for (char16_t unit : node.m_key)
        Put16(out, unit);
    Put16(out, 0);
    while (out.size() % 4 != 0)
        out.push_back(0);
    out.insert(out.end(), node.m_value.begin(), node.m_value.end());
    for (const CVersionNode& child : node.m_children)
        WriteNode(child, out);
    // The length runs from the header through the last child; padding that a following sibling
    // adds is not counted.
    Store16(out, start, static_cast<uint32_t>(out.size() - start));
}

// Widens each byte to one unit, which is right for ASCII names only.
std::u16string Units(const std::string& ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

std::string Utf8Of(const std::u16string& units)
{
    std::string out;
    NManifestFormat::AppendPathBytes(units.data(), units.size(), out);
    return out;
}

// UTF-16LE with a terminating zero, the form CVersionNode keeps for text.
std::vector<uint8_t> TextValue(const std::u16string& text)
{
    std::vector<uint8_t> value;
    for (char16_t unit : text)
        Put16(value, unit);
    Put16(value, 0);
    return value;
}

// Stops at the first zero unit or at the end; an odd trailing byte is ignored.
std::u16string TextOf(const std::vector<uint8_t>& value)
{
    std::u16string text;
    for (size_t i = 0; i + 1 < value.size(); i += 2) {
        const char16_t unit = static_cast<char16_t>(Load16(value, i));
        if (unit == 0)
            break;
        text.push_back(unit);
    }
    return text;
}

// One to four dot-separated numbers at the start of text.
bool ParseVersionNumbers(const std::string& text, uint32_t (&numbers)[4])
{
    // Missing numbers stay 0: "2.1" gives 2, 1, 0, 0.
    for (uint32_t& number : numbers)
        number = 0;
    size_t position = 0;
    for (int count = 0; count < 4; ++count) {
        size_t digits = 0;
        uint32_t value = 0;
        while (position < text.size() && text[position] >= '0' && text[position] <= '9') {
            value = value * 10 + static_cast<uint32_t>(text[position] - '0');
            // Checked after every digit, so value never overflows.
            if (value > 65535)
                return false;
            ++position;
            ++digits;
        }
        if (digits == 0)
            return false;
        numbers[count] = value;
        // Any non-dot ends the parse successfully: "1.2.3-beta" gives 1, 2, 3, 0. "1." fails
        // because no digits follow the dot, and numbers after the fourth are ignored.
        if (position >= text.size() || text[position] != '.')
            return true;
        ++position;
    }
    return true;
}

// Returns the first child whose key matches exactly. The pointer is invalid once that children
// vector grows.
CVersionNode* Child(CVersionNode& node, const std::u16string& key)
{
    for (CVersionNode& child : node.m_children) {
        if (child.m_key == key)
            return &child;
    }
    return nullptr;
}

}  // namespace

bool ReadVersionBlock(const std::vector<uint8_t>& bytes, CVersionNode& root, std::string& error)
{
    // ReadNode appends to the key and children, so they must start empty.
    root = CVersionNode();
    size_t next = 0;
    if (!ReadNode(bytes, 0, bytes.size(), root, next, 0, error))
        return false;
    // The root must be VS_VERSION_INFO with a 52-byte fixed value that starts with the signature.
    if (root.m_key != u"VS_VERSION_INFO" || root.m_value.size() != kFixedSize ||
        Load32(root.m_value, 0) != kFixedSignature) {
        error = "the version block has no fixed version information";
        return false;
    }
    return true;
}

std::vector<uint8_t> WriteVersionBlock(const CVersionNode& root)
{
    std::vector<uint8_t> out;
    WriteNode(root, out);
    return out;
}

const std::vector<std::string>& VersionStringNames()
{
    static const std::vector<std::string> kNames = {
        "ProductName",  "CompanyName",      "FileDescription", "ProductVersion",
        "FileVersion",  "LegalCopyright",   "LegalTrademarks", "Comments",
        "InternalName", "OriginalFilename", "PrivateBuild",    "SpecialBuild",
    };
    return kNames;
}

bool SetVersionStrings(CVersionNode& root,
                       const std::vector<std::pair<std::string, std::string>>& values,
                       std::string& error)
{
    CVersionNode* stringInfo = Child(root, u"StringFileInfo");
    if (stringInfo == nullptr || stringInfo->m_children.empty()) {
        error = "the program's version block has no string table";
        return false;
    }
    // Pairs are applied in order, so a later failure leaves the earlier ones already applied.
    for (const auto& pair : values) {
        bool known = false;
        for (const std::string& name : VersionStringNames())
            known = known || name == pair.first;
        if (!known) {
            std::string list;
            for (const std::string& name : VersionStringNames())
                list += (list.empty() ? "" : ", ") + name;
            error = "--version-info knows no key \"" + pair.first + "\"; it sets " + list;
            return false;
        }
        std::u16string text;
        if (!Utf8ToUtf16(pair.second, text)) {
            error = "--version-info " + pair.first + ": the value is not UTF-8";
            return false;
        }
        if (pair.first == "FileVersion" || pair.first == "ProductVersion") {
            uint32_t numbers[4];
            if (!ParseVersionNumbers(pair.second, numbers)) {
                error = "--version-info " + pair.first +
                        " must begin with numbers such as 2.1.0.7 "
                        "(at most four, each 0 to 65535): " +
                        pair.second;
                return false;
            }
            const size_t at = pair.first == "FileVersion" ? 8 : 16;
            Store32(root.m_value, at, numbers[0] << 16 | numbers[1]);
            Store32(root.m_value, at + 4, numbers[2] << 16 | numbers[3]);
        }
        // Each string table under StringFileInfo gets the same value.
        for (CVersionNode& table : stringInfo->m_children) {
            CVersionNode* entry = Child(table, Units(pair.first));
            if (entry == nullptr) {
                table.m_children.emplace_back();
                entry = &table.m_children.back();
                entry->m_key = Units(pair.first);
                entry->m_isText = true;
            }
            // The value gets its terminating zero, as read-back expects.
            entry->m_value = TextValue(text);
        }
    }
    return true;
}

std::vector<std::pair<std::string, std::string>> ReadVersionStrings(const CVersionNode& root)
{
    std::vector<std::pair<std::string, std::string>> strings;
    for (const CVersionNode& info : root.m_children) {
        if (info.m_key != u"StringFileInfo" || info.m_children.empty())
            continue;
        // Only the first table of each StringFileInfo is read.
        for (const CVersionNode& entry : info.m_children.front().m_children) {
            strings.emplace_back(Utf8Of(entry.m_key), Utf8Of(TextOf(entry.m_value)));
        }
    }
    return strings;
}

std::string FixedFileVersion(const CVersionNode& root)
{
    if (root.m_value.size() != kFixedSize)
        return std::string();
    const uint32_t high = Load32(root.m_value, 8);
    const uint32_t low = Load32(root.m_value, 12);
    return std::to_string(high >> 16) + "." + std::to_string(high & 0xFFFF) + "." +
           std::to_string(low >> 16) + "." + std::to_string(low & 0xFFFF);
}
