#include "launcher/LibraryHardening.h"

#include <windows.h>

#include "platform/WideString.h"

namespace {

using SetDefaultDllDirectoriesFunc = BOOL(WINAPI*)(DWORD);

bool IsWindowsVista()
{
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof(info);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (!::GetVersionExW(&info))
        return false;
#pragma GCC diagnostic pop
    return info.dwMajorVersion == 6 && info.dwMinorVersion == 0;
}

bool RestrictSearchPath()
{
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr)
        return false;
    const auto setDirectories = reinterpret_cast<SetDefaultDllDirectoriesFunc>(
        reinterpret_cast<void*>(::GetProcAddress(kernel, "SetDefaultDllDirectories")));
    return setDirectories != nullptr &&
           setDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS) != 0;
}

}  // namespace

void HardenLibraryLoading()
{
    static_assert(sizeof(OSVERSIONINFOW) == 276, "the version query takes the 276-byte record");
    if (!IsWindowsVista() && RestrictSearchPath())
        return;
    // Without the default-directories restriction (Vista, or Windows 7 without its update) the
    // current folder would still be searched for every library loaded by name; an empty DLL
    // directory takes it out of the search. The program's own folder stays in it: that is what
    // the libraries preloaded below by full path are for.
    ::SetDllDirectoryW(L"");

    wchar_t buffer[262];
    const UINT length = ::GetSystemDirectoryW(buffer, 262);
    if (length == 0 || length > 260)
        return;
    CWideString folder(buffer, length);
    if (folder.Back() != L'\\')
        folder += L'\\';
    static const wchar_t* const kPreloaded[] = {L"UXTHEME", L"USERENV", L"SETUPAPI",  L"APPHELP",
                                                L"PROPSYS", L"DWMAPI",  L"CRYPTBASE", L"OLEACC",
                                                L"CLBCATQ", L"VERSION"};
    for (const wchar_t* name : kPreloaded) {
        const CWideString path = folder + name + L".dll";
        // Loaded for good: the point is that later loads by name find these copies.
        ::LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
}
