#include "platform/RandomBytes.h"

#include <windows.h>

namespace {

using GenRandomFunction = BOOLEAN(WINAPI*)(PVOID buffer, ULONG length);

GenRandomFunction FindGenerator()
{
    HMODULE advapi = ::GetModuleHandleW(L"advapi32.dll");
    // A known system library: Windows loads it from the system folder whatever the search path.
    if (advapi == nullptr)
        advapi = ::LoadLibraryW(L"advapi32.dll");
    if (advapi == nullptr)
        return nullptr;
    return reinterpret_cast<GenRandomFunction>(
        reinterpret_cast<void (*)()>(::GetProcAddress(advapi, "SystemFunction036")));
}

}  // namespace

bool FillRandomBytes(void* data, uint32_t size)
{
    // Looked up at the first call, which comes after the start-up hardening.
    static const GenRandomFunction generator = FindGenerator();
    if (generator == nullptr) {
        ::SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return false;
    }
    if (!generator(data, size)) {
        ::SetLastError(ERROR_GEN_FAILURE);
        return false;
    }
    return true;
}
