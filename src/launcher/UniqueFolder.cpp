#include "launcher/UniqueFolder.h"

#include <windows.h>

#include "platform/FileSystemCalls.h"
#include "platform/FindFileInfo.h"

namespace {

constexpr int kMaxCandidates = 100;

}  // namespace

CWideString FormatUniqueSuffix(uint32_t seed)
{
    static const char kDigits[] = "0123456789ABCDEF";
    CWideString suffix;
    for (int i = 0; i < 8; i++) {
        suffix += static_cast<wchar_t>(kDigits[seed & 0xF]);
        seed >>= 4;
    }
    return suffix;
}

bool MakeUniqueFolder(const CWideString& base, CWideString& path)
{
    // Two launchers started in the same tick still differ by their process ids.
    uint32_t seed = ::GetCurrentProcessId() ^
                    (((::GetCurrentThreadId() << 2) ^ ::GetTickCount()) << 12);
    for (int attempt = 0; attempt < kMaxCandidates; attempt++) {
        const CWideString candidate = base + FormatUniqueSuffix(seed);
        uint32_t step = ::GetTickCount() + 2;
        if (step == 0)
            step = 1;
        seed += step;
        if (FileOrFolderExists(candidate))
            continue;
        if (CreateFolder(candidate)) {
            path = candidate;
            return true;
        }
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            break;
    }
    path.Empty();
    return false;
}
