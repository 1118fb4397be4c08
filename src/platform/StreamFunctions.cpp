#include "platform/StreamFunctions.h"

namespace {

template <class TFunc>
TFunc LookUp(HMODULE module, const char* name)
{
    // Through a plain function type: GCC warns about casts between unrelated function types.
    return reinterpret_cast<TFunc>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

CStreamFunctions LookUpStreamFunctions()
{
    CStreamFunctions functions;
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr)
        return functions;
    functions.findFirst = LookUp<FindFirstStreamFunc>(kernel, "FindFirstStreamW");
    functions.findNext = LookUp<FindNextStreamFunc>(kernel, "FindNextStreamW");
    return functions;
}

}  // namespace

CStreamFunctions g_streamFunctions = LookUpStreamFunctions();
