/*
 * Checks archive item paths and splits them into the folder and file names below the output
 * folder, joins accepted names with backslashes, and rewrites '/' as '\' for manifest lookups.
 * SplitItemPath sends each part through IsAcceptedName, which refuses empty parts, parts ending in
 * a dot or space, refused units and device names. IsDeviceName cuts a part at its first dot and
 * drops trailing spaces before comparing it with each reserved word.
 */
#include "output/ItemPath.h"

#include <initializer_list>

namespace {

wchar_t AsciiUpper(wchar_t c)
{
    // Only a-z is shifted; every other unit, non-ASCII letters included, passes unchanged.
    return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 0x20) : c;
}

bool IsRefusedUnit(wchar_t c)
{
    return c < 32 || c == L':' || c == L'<' || c == L'>' || c == L'"' || c == L'|' || c == L'?' ||
           c == L'*';
}

// `length` units of `name` equal `word` (upper-case ASCII), ASCII letters in either case.
bool SameAsciiWord(const wchar_t* name, uint32_t length, const char* word)
{
    uint32_t i = 0;
    for (; i < length && word[i] != 0; i++) {
        if (AsciiUpper(name[i]) != static_cast<unsigned char>(word[i]))
            return false;
    }
    // The name and the word must end together: "con" matches "CON" at length 3, but "cons" and
    // "co" do not.
    return i == length && word[i] == 0;
}

bool IsPortDigit(wchar_t c)
{
    return (c >= L'0' && c <= L'9') || c == 0x00B9 || c == 0x00B2 || c == 0x00B3;
}

// Windows opens the device for such a name in any folder, whatever follows its first dot.
bool IsDeviceName(const CWideString& part)
{
    uint32_t length = 0;
    while (length < part.Len() && part[length] != L'.')
        length++;
    // For "nul .txt" the scan stops at the dot with length 4, and dropping the trailing space
    // leaves 3, which matches NUL.
    while (length > 0 && part[length - 1] == L' ')
        length--;
    const wchar_t* name = part.Ptr();
    for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
        if (SameAsciiWord(name, length, device))
            return true;
    }
    // Port names need exactly four units, so "COM1" and "lpt²" match but "COM10" does not.
    return length == 4 && (SameAsciiWord(name, 3, "COM") || SameAsciiWord(name, 3, "LPT")) &&
           IsPortDigit(name[3]);
}

bool IsAcceptedName(const CWideString& part)
{
    // This also refuses "..", whose last unit is a dot. A lone "." never arrives here because
    // SplitItemPath skips it.
    if (part.IsEmpty() || part.Back() == L'.' || part.Back() == L' ')
        return false;
    for (uint32_t i = 0; i < part.Len(); i++) {
        if (IsRefusedUnit(part[i]))
            return false;
    }
    return !IsDeviceName(part);
}

bool IsDot(const CWideString& part)
{
    return part.Len() == 1 && part[0] == L'.';
}

}  // namespace

bool SplitItemPath(const CWideString& itemPath, bool isDirectory, CWideStringVector& parts)
{
    CWideStringVector split;
    itemPath.SplitIntoParts(split);
    uint32_t count = split.Size();
    if (count == 0)
        return false;
    // A folder path such as "a/b/" leaves one trailing empty part, and only that one is dropped.
    if (isDirectory && count > 1 && split[count - 1].IsEmpty())
        count--;
    // A file whose last part is "." would name a folder, so it is refused before the loop.
    if (!isDirectory && IsDot(split[count - 1]))
        return false;
    parts.Clear();
    for (uint32_t i = 0; i < count; i++) {
        if (IsDot(split[i]))
            continue;
        if (!IsAcceptedName(split[i]))
            return false;
        parts.Add(split[i]);
    }
    // A file path must leave at least one name. A folder path made only of "." parts gives no
    // parts, which means the output folder.
    return isDirectory || parts.Size() != 0;
}

CWideString ManifestPathOf(const CWideString& itemPath)
{
    CWideString listed;
    for (uint32_t i = 0; i < itemPath.Len(); i++)
        listed += itemPath[i] == L'/' ? L'\\' : itemPath[i];
    return listed;
}

CWideString JoinItemPath(const CWideStringVector& parts)
{
    CWideString joined;
    for (uint32_t i = 0; i < parts.Size(); i++) {
        // There is no leading or trailing separator, and an empty vector gives an empty string.
        if (i != 0)
            joined += L'\\';
        joined += parts[i];
    }
    return joined;
}
