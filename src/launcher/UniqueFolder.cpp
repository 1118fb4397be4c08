/*
 * Picks random eight-digit hexadecimal suffixes for a base path and creates the first candidate
 * folder that neither exists nor is taken by another process, up to 100 tries.
 */
#include "launcher/UniqueFolder.h"

#include "platform/FileSystemCalls.h"
#include "platform/FindFileInfo.h"
#include "platform/RandomBytes.h"

namespace {

constexpr int kMaxCandidates = 100;

bool NextRandomValue(uint32_t& value)
{
    return FillRandomBytes(&value, sizeof(value));
}

}  // namespace

CWideString FormatUniqueSuffix(uint32_t value)
{
    static const char kDigits[] = "0123456789ABCDEF";
    CWideString suffix;
    for (int i = 0; i < 8; i++) {
        // The low nibble goes first, so the digits come out reversed.
        suffix += static_cast<wchar_t>(kDigits[value & 0xF]);
        value >>= 4;
    }
    return suffix;
}

bool MakeUniqueFolder(const CWideString& base, CWideString& path, SECURITY_ATTRIBUTES* security,
                      const CUniqueValueSource& source)
{
    // Emptied first, so every failing return leaves path empty.
    path.Empty();
    for (int attempt = 0; attempt < kMaxCandidates; attempt++) {
        uint32_t value = 0;
        // An empty source falls back to the system's cryptographic generator.
        if (!(source ? source(value) : NextRandomValue(value)))
            return false;
        const CWideString candidate = base + FormatUniqueSuffix(value);
        if (FileOrFolderExists(candidate))
            continue;
        // CreateDirectoryW never reuses what exists, so a folder made by someone else between
        // the look-up and here is refused rather than taken over.
        if (CreateFolder(candidate, security)) {
            path = candidate;
            return true;
        }
        const DWORD error = ::GetLastError();
        // Only a name taken meanwhile moves on to the next candidate.
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            return false;
    }
    ::SetLastError(ERROR_ALREADY_EXISTS);
    // All 100 candidates were taken.
    return false;
}
