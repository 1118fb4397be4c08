/*
 * Classifies the start of a path (drive, device, extended, extended UNC, network) and measures the
 * root it forms, taking the backslash and the slash alike as separators. Each function reads a
 * zero-terminated string and tests characters in order, so a shorter string fails a test at its
 * terminator before anything past it is read.
 */
#include "platform/PathForms.h"

namespace {

constexpr uint32_t kDevicePrefixLength = 4;       // two separators, a dot, a separator
constexpr uint32_t kExtendedPrefixLength = 4;     // two separators, "?", a separator
constexpr uint32_t kExtendedUncPrefixLength = 8;  // the extended prefix, "UNC", a separator

bool IsAsciiLetter(wchar_t c)
{
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

bool EqualsLetterNoCase(wchar_t c, wchar_t upper)
{
    // Adding the ASCII case distance to an uppercase letter gives its lowercase form; `upper` must
    // be uppercase.
    return c == upper || c == upper + (L'a' - L'A');
}

// Index just behind the first separator at or after `from`, or 0 when there is none.
uint32_t SkipPastSeparator(const wchar_t* path, uint32_t from)
{
    // A found separator yields at least from + 1, so 0 can stand for none.
    for (uint32_t i = from; path[i] != 0; i++) {
        if (IsPathSeparator(path[i]))
            return i + 1;
    }
    return 0;
}

}  // namespace

bool IsDrivePath(const wchar_t* path)
{
    return IsAsciiLetter(path[0]) && path[1] == L':' && IsPathSeparator(path[2]);
}

bool IsDevicePath(const wchar_t* path)
{
    return IsPathSeparator(path[0]) && IsPathSeparator(path[1]) && path[2] == L'.' &&
           IsPathSeparator(path[3]);
}

bool IsExtendedPath(const wchar_t* path)
{
    return IsPathSeparator(path[0]) && IsPathSeparator(path[1]) && path[2] == L'?' &&
           IsPathSeparator(path[3]);
}

bool IsExtendedUncPath(const wchar_t* path)
{
    return IsExtendedPath(path) && EqualsLetterNoCase(path[4], L'U') &&
           EqualsLetterNoCase(path[5], L'N') && EqualsLetterNoCase(path[6], L'C') &&
           IsPathSeparator(path[7]);
}

uint32_t GetServerSharePrefixLength(const wchar_t* afterSeparators)
{
    // Example: "server\share\dir" gives share = 7 and a result of 13; "server\share" with no
    // separator after the share gives 0.
    const uint32_t share = SkipPastSeparator(afterSeparators, 0);
    if (share == 0)
        return 0;
    return SkipPastSeparator(afterSeparators, share);
}

uint32_t GetServerPartLength(const wchar_t* path)
{
    if (!IsPathSeparator(path[0]) || !IsPathSeparator(path[1]))
        return 0;
    // For \\?\UNC\server\... the server starts right after the 8-character prefix.
    if (IsExtendedUncPath(path))
        return SkipPastSeparator(path, kExtendedUncPrefixLength);
    if (IsDevicePath(path) || IsExtendedPath(path))
        return 0;
    return SkipPastSeparator(path, 2);
}

uint32_t GetRootPrefixLength(const wchar_t* path)
{
    if (IsDevicePath(path))
        return kDevicePrefixLength;
    if (IsExtendedUncPath(path)) {
        // Example: "\\?\UNC\srv\sh\x" gives 8 + 7 = 15.
        const uint32_t length = GetServerSharePrefixLength(path + kExtendedUncPrefixLength);
        return length == 0 ? 0 : kExtendedUncPrefixLength + length;
    }
    if (IsExtendedPath(path))
        return SkipPastSeparator(path, kExtendedPrefixLength);
    if (IsDrivePath(path))
        return 3;
    if (!IsPathSeparator(path[0]))
        return 0;
    // A single leading separator roots the path on the current drive, as in "\dir".
    if (!IsPathSeparator(path[1]))
        return 1;
    const uint32_t length = GetServerSharePrefixLength(path + 2);
    return length == 0 ? 0 : 2 + length;
}

bool IsDriveRoot(const wchar_t* path)
{
    // "\\?\C:\" counts as a drive root too; an extended UNC path is left as it is and then fails
    // IsDrivePath.
    if (IsExtendedPath(path) && !IsExtendedUncPath(path))
        path += kExtendedPrefixLength;
    return IsDrivePath(path) && path[3] == 0;
}

void AddTrailingSeparator(CWideString& path)
{
    // Appends a backslash only, whichever separator the rest of the path uses.
    if (!path.IsEmpty() && !IsPathSeparator(path.Back()))
        path += L'\\';
}
