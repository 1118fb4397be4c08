/*
 * Answers what a path names by trying cases in order: a named data stream in the last component,
 * then roots that a plain search does not answer (drive root, lone separator, UNC share root), and
 * otherwise FindFirstFileW. Each special step reports through `handled` whether it owns the
 * answer, so a miss falls through to the next case. Search handles live in CFindHandle, whose
 * destructor keeps the last error that the failing call set.
 */
#include "platform/FindFileInfo.h"

#include "platform/FindHandle.h"
#include "platform/LongPath.h"
#include "platform/PathForms.h"
#include "platform/StreamFunctions.h"

namespace {

constexpr uint32_t kDataSuffixLength = 6;  // ":$DATA", the type of every named data stream

bool BeginsWithDrive(const wchar_t* path)
{
    const wchar_t c = path[0];
    return ((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z')) && path[1] == L':';
}

// The ':' that starts a stream name in the last component, or -1. A leading drive is skipped.
int FindStreamColon(const CWideString& path)
{
    int colon = -1;
    // The scan starts after a drive so that "C:" is not taken for a stream colon. Each separator
    // resets the result, so only the first colon of the last component counts: "C:\a:b\f:s" gives
    // 8.
    for (uint32_t i = BeginsWithDrive(path) ? 2 : 0; i < path.Len(); i++) {
        if (IsPathSeparator(path[i]))
            colon = -1;
        else if (path[i] == L':' && colon < 0)
            colon = static_cast<int>(i);
    }
    return colon;
}

bool ReportsFolder(DWORD attributes)
{
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Looks for `streamPart` (":name:$DATA") among the streams of `filePart` and completes `info`.
bool FindNamedStream(const CWideString& filePart, const CWideString& streamPart, CEntryInfo& info)
{
    if (g_streamFunctions.findFirst == nullptr || g_streamFunctions.findNext == nullptr) {
        ::SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return false;
    }
    WIN32_FIND_STREAM_DATA data;
    CFindHandle find(
        g_streamFunctions.findFirst(ToSystemPath(filePart), FindStreamInfoStandard, &data, 0));
    bool more = find.IsOpen();
    while (more) {
        // Windows reports stream names as ":name:$DATA", which is why the caller appends that type
        // before this case-insensitive comparison.
        if (EqualsNoCase(data.cStreamName, streamPart)) {
            CWideString name(data.cStreamName);
            // Strips the type, so ":ads:$DATA" (10 characters) becomes ":ads" and a file named
            // "file" gives "file:ads"; a name of seven characters or fewer, such as "::$DATA", is
            // kept whole.
            if (name.Len() > kDataSuffixLength + 1)
                name.Delete(name.Len() - kDataSuffixLength, kDataSuffixLength);
            info.name += name;
            info.size = static_cast<uint64_t>(data.StreamSize.QuadPart);
            info.isAltStream = true;
            return true;
        }
        more = g_streamFunctions.findNext(find.Get(), &data) != FALSE;
    }
    // Running out of streams ends with ERROR_HANDLE_EOF, which becomes not-found; a failing first
    // call keeps its own error.
    if (::GetLastError() == ERROR_HANDLE_EOF)
        ::SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
}

// Steps for a path with a stream name after its last colon. `handled` is false when the file
// part does not exist, so that the whole path is looked up as an ordinary name.
bool FindStreamInfo(const CWideString& path, uint32_t colon, CEntryInfo& info, bool& handled)
{
    const CWideString filePart(path.Ptr(), colon);
    CWideString streamPart(path.Ptr() + colon, path.Len() - colon);
    // Appends the type unless it is already there: ":s" becomes ":s:$DATA", while ":s:$DATA" stays
    // as it is.
    if (streamPart.Len() <= kDataSuffixLength ||
        !EqualsAsciiNoCase(streamPart.Ptr() + streamPart.Len() - kDataSuffixLength, ":$DATA"))
        streamPart += L":$DATA";

    handled = true;
    const bool bareDrive = filePart.Len() == 2 && BeginsWithDrive(filePart);
    const bool driveRoot = filePart.Len() == 3 && BeginsWithDrive(filePart) &&
                           IsPathSeparator(filePart[2]);
    // A drive or its root is answered without a lookup. Only the bare form carries the drive as
    // its name, so "C:\:s" ends up named ":s".
    if (bareDrive || driveRoot) {
        info.Clear();
        if (bareDrive)
            info.name = filePart;
    } else if (!FindFileInfo(filePart, info)) {
        handled = false;
        return false;
    }
    // The answer is a stream, so its owner's folder and reparse flags are dropped and the size
    // waits for the stream's own.
    info.attributes &= ~static_cast<uint32_t>(FILE_ATTRIBUTE_DIRECTORY |
                                              FILE_ATTRIBUTE_REPARSE_POINT);
    info.size = 0;
    return FindNamedStream(filePart, streamPart, info);
}

// A share root answers as a folder even when it cannot be listed.
bool FindShareRootInfo(const CWideString& path, uint32_t serverLength, CEntryInfo& info)
{
    const CWideString shareName(path.Ptr() + serverLength, path.Len() - serverLength);
    WIN32_FIND_DATAW data;
    CFindHandle find(::FindFirstFileW(path + L"\\*", &data));
    // A share that can be listed yields "." first, and that entry describes the share itself.
    if (find.IsOpen() && EqualsAscii(data.cFileName, ".")) {
        info.SetFrom(data);
        info.name = shareName;
        return true;
    }
    const DWORD attributes = ::GetFileAttributesW(path);
    // Either a search that opened or folder attributes are enough to report the share; unreadable
    // attributes then become a plain folder flag.
    if (!find.IsOpen() && !ReportsFolder(attributes))
        return false;
    info.Clear();
    info.attributes = attributes == INVALID_FILE_ATTRIBUTES ? FILE_ATTRIBUTE_DIRECTORY : attributes;
    info.name = shareName;
    return true;
}

bool IsShareRoot(const CWideString& path, uint32_t serverLength)
{
    // Something must follow the server part, and it may contain no separator.
    if (serverLength == 0 || serverLength >= path.Len())
        return false;
    for (uint32_t i = serverLength; i < path.Len(); i++) {
        if (IsPathSeparator(path[i]))
            return false;
    }
    return true;
}

bool FindSpecialRootInfo(const CWideString& path, CEntryInfo& info, bool& handled)
{
    handled = true;
    if (IsDriveRoot(path)) {
        const DWORD attributes = ::GetFileAttributesW(path);
        if (ReportsFolder(attributes)) {
            const uint32_t drive = IsExtendedPath(path) ? 4 : 0;
            info.Clear();
            info.attributes = attributes;
            info.name = CWideString(path.Ptr() + drive, 2);
            return true;
        }
    } else if (path.Len() == 1 && IsPathSeparator(path[0])) {
        const DWORD attributes = ::GetFileAttributesW(path);
        if (ReportsFolder(attributes)) {
            info.Clear();
            info.attributes = attributes;
            return true;
        }
    } else {
        const uint32_t serverLength = GetServerPartLength(path);
        if (IsShareRoot(path, serverLength) && FindShareRootInfo(path, serverLength, info))
            return true;
    }
    handled = false;
    return false;
}

}  // namespace

bool FindFileInfo(const CWideString& path, CEntryInfo& info)
{
    info.Clear();
    const int colon = FindStreamColon(path);
    // A colon that ends the path names no stream, so the path goes to the ordinary lookup.
    if (colon >= 0 && static_cast<uint32_t>(colon) + 1 < path.Len()) {
        bool handled = false;
        const bool found = FindStreamInfo(path, static_cast<uint32_t>(colon), info, handled);
        if (handled)
            return found;
    }

    bool handled = false;
    const bool found = FindSpecialRootInfo(path, info, handled);
    if (handled)
        return found;

    WIN32_FIND_DATAW data;
    // FindFirstFileW does not answer for roots, which is why roots were handled above; here it
    // takes the long-path form of the name.
    CFindHandle find(::FindFirstFileW(ToSystemPath(path), &data));
    if (!find.IsOpen())
        return false;
    info.SetFrom(data);
    return true;
}

bool FileExists(const CWideString& path)
{
    CEntryInfo info;
    // A folder counts as absent here.
    return FindFileInfo(path, info) && !info.IsFolder();
}

bool FileOrFolderExists(const CWideString& path)
{
    CEntryInfo info;
    return FindFileInfo(path, info);
}

bool FindOpenFileInfo(const CFileHandle& file, CEntryInfo& info)
{
    BY_HANDLE_FILE_INFORMATION data;
    if (!file.GetInformation(data))
        return false;
    info.SetFrom(data);
    return true;
}
