/*
 * Builds the list of payload entries. ScanPayload walks the root folder recursively and passes
 * each entry to DescribeItem, which checks its name and type and fills in its size, time and
 * attributes. The finished list is sorted by relative path. The first entry that fails a check
 * stops the scan, with a message that names its relative path.
 */
#include "PayloadScanner.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "Platform.h"
#include "Utf.h"
#include "WindowsNames.h"

namespace fs = std::filesystem;

namespace {

// The relative path's parts are separated by slashes; every other unit must suit Windows.
bool IsValidWindowsName(const std::u16string& name)
{
    for (char16_t unit : name) {
        if (unit != u'/' && !IsWindowsNameUnit(unit))
            return false;
    }
    return true;
}

bool DescribeItem(const fs::path& root, const fs::directory_entry& entry, CPayloadItem& item,
                  std::string& error)
{
    item.m_fullPath = entry.path();
    // Made relative to root and written with '/' separators, so the stored names do not depend on
    // the host's separator.
    item.m_relativePath = entry.path().lexically_relative(root).generic_u8string();
    const std::string shown = item.m_relativePath;
    if (!Utf8ToUtf16(item.m_relativePath, item.m_name)) {
        error = "name is not valid UTF-8: " + shown;
        return false;
    }
    if (!IsValidWindowsName(item.m_name)) {
        error = "name cannot be used on Windows (\\ : * ? \" < > | or control character): " + shown;
        return false;
    }
    std::error_code code;
    // symlink_status describes the entry itself, while status follows a link, so a link to a
    // regular file is treated as that file.
    const fs::file_status linkStatus = entry.symlink_status(code);
    const fs::file_status status = entry.status(code);
    if (code) {
        error = "cannot read " + shown + ": " + code.message();
        return false;
    }
    // A link to a folder is refused here, whereas a link to a regular file passes through the next
    // branch like any other file.
    if (fs::is_directory(status)) {
        if (fs::is_symlink(linkStatus)) {
            error = "links to folders are not supported: " + shown;
            return false;
        }
        item.m_isDirectory = true;
    } else if (fs::is_regular_file(status)) {
        item.m_size = fs::file_size(entry.path(), code);
        if (code) {
            error = "cannot read " + shown + ": " + code.message();
            return false;
        }
        // The stream is only opened, never read, and it closes when probe goes out of scope.
        std::ifstream probe(entry.path(), std::ios::binary);
        if (!probe) {
            error = "cannot read " + shown + ": the file does not open";
            return false;
        }
    } else {
        error = "not a regular file or folder: " + shown;
        return false;
    }
    std::string reason;
    if (!ReadEntryTimeAndAttributes(entry.path(), item.m_modificationTime, item.m_attributes,
                                    reason)) {
        error = "cannot read " + shown + ": " + reason;
        return false;
    }
    return true;
}

}  // namespace

bool ScanPayload(const fs::path& root, std::vector<CPayloadItem>& items, std::string& error)
{
    // Filled as the walk goes, so on a false return items holds the entries described before the
    // failure.
    items.clear();
    std::error_code code;
    if (!fs::is_directory(root, code)) {
        error = "payload folder not found: " + root.u8string();
        return false;
    }
    fs::recursive_directory_iterator it(root, code);
    if (code) {
        error = "cannot read folder " + root.u8string() + ": " + code.message();
        return false;
    }
    // increment(code) reports errors through code instead of throwing. The loop stops at the first
    // error, and the check after the loop turns it into a message.
    for (; it != fs::recursive_directory_iterator(); it.increment(code)) {
        if (code)
            break;
        CPayloadItem item;
        if (!DescribeItem(root, *it, item, error))
            return false;
        items.push_back(std::move(item));
    }
    if (code) {
        error = "cannot read folder below " + root.u8string() + ": " + code.message();
        return false;
    }
    // Byte order of the UTF-8 paths: a folder sorts before its contents because its path is a
    // prefix of theirs. "a b" sorts before "a/b" because ' ' is below '/', and "B" sorts before
    // "a".
    std::sort(items.begin(), items.end(), [](const CPayloadItem& a, const CPayloadItem& b) {
        return a.m_relativePath < b.m_relativePath;
    });
    return true;
}
