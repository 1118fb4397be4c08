#include "platform/FolderQueries.h"

#include <vector>

#include "platform/LongPath.h"
#include "platform/PathForms.h"

namespace {

constexpr DWORD kFirstBufferLength = MAX_PATH + 1;
// Texts of the system are at most 32767 characters, which doubling from the first buffer reaches
// within these growths; a query that keeps asking for more fails rather than loops.
constexpr int kMaxGrowths = 8;

// Runs `query(size, buffer)`, which returns the length of the text without its terminator when
// it fit, the size needed (terminator included) when it did not, and 0 on failure, growing the
// buffer until the text fits.
template <typename Query>
bool QueryText(Query query, CWideString& text)
{
    std::vector<wchar_t> buffer(kFirstBufferLength);
    for (int attempt = 0; attempt <= kMaxGrowths; attempt++) {
        const DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD length = query(size, buffer.data());
        if (length == 0)
            return false;
        if (length < size) {
            text = CWideString(buffer.data(), length);
            return true;
        }
        buffer.resize(length);
    }
    ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
}

}  // namespace

bool GetCurrentFolder(CWideString& folder)
{
    return QueryText(
        [](DWORD size, wchar_t* buffer) { return ::GetCurrentDirectoryW(size, buffer); }, folder);
}

bool SetCurrentFolder(const CWideString& folder)
{
    return ::SetCurrentDirectoryW(folder) != FALSE;
}

bool GetTempFolder(CWideString& folder)
{
    return QueryText([](DWORD size, wchar_t* buffer) { return ::GetTempPathW(size, buffer); },
                     folder);
}

bool GetSystemFolder(CWideString& folder)
{
    return QueryText(
        [](DWORD size, wchar_t* buffer) { return ::GetSystemDirectoryW(buffer, size); }, folder);
}

bool GetWindowsFolder(CWideString& folder)
{
    return QueryText(
        [](DWORD size, wchar_t* buffer) { return ::GetWindowsDirectoryW(buffer, size); }, folder);
}

bool GetModulePath(HMODULE module, CWideString& path)
{
    // A path that does not fit comes back cut to the buffer's size instead of the size needed.
    return QueryText(
        [module](DWORD size, wchar_t* buffer) {
            const DWORD length = ::GetModuleFileNameW(module, buffer, size);
            return length >= size ? size * 2 : length;
        },
        path);
}

bool GetEnvironmentText(const wchar_t* name, CWideString& value)
{
    return QueryText(
        [name](DWORD size, wchar_t* buffer) {
            return ::GetEnvironmentVariableW(name, buffer, size);
        },
        value);
}

bool GetShortFormPath(const CWideString& path, CWideString& shortPath)
{
    const CWideString systemPath = ToSystemPath(path);
    CWideString result;
    if (!QueryText(
            [&systemPath](DWORD size, wchar_t* buffer) {
                return ::GetShortPathNameW(systemPath, buffer, size);
            },
            result))
        return false;
    // The extended prefix goes again when the short form no longer needs it.
    if (IsExtendedPath(result) && !IsExtendedPath(path) && result.Len() - 4 < kLongPathThreshold) {
        if (IsExtendedUncPath(result))
            shortPath = CWideString(L"\\") + CWideString(result.Ptr() + 7, result.Len() - 7);
        else
            shortPath = CWideString(result.Ptr() + 4, result.Len() - 4);
        return true;
    }
    shortPath = result;
    return true;
}
