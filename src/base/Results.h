// Result codes of the pipeline, in the Windows convention (negative values fail).
#pragma once

#include <windows.h>

#include <cstdint>

// The consumer takes no more output; the coder mixer treats it as success.
constexpr HRESULT RESULT_WRITE_STOPPED = static_cast<HRESULT>(0x20000010);

// Integer exception thrown when a coder graph is inconsistent inside the coder mixer.
constexpr int GRAPH_ERROR_CODE = 20150213;

// A Windows error as a result: E_FAIL for 0, the value itself when it already is a failing
// result, else 0x80070000 plus its low 16 bits.
inline HRESULT ResultFromWindowsError(DWORD error)
{
    if (error == 0)
        return E_FAIL;
    if (static_cast<int32_t>(error) < 0)
        return static_cast<HRESULT>(error);
    return static_cast<HRESULT>(0x80070000u | (error & 0xFFFFu));
}

// GetLastError() as a result; read at once, before anything else can change it.
inline HRESULT ResultFromLastError()
{
    return ResultFromWindowsError(::GetLastError());
}

// Returns from the enclosing function when `expr` is not S_OK; evaluates it once.
#define RETURN_IF_NOT_OK(expr)                                                                     \
    do {                                                                                           \
        const HRESULT result_ = (expr);                                                            \
        if (result_ != S_OK)                                                                       \
            return result_;                                                                        \
    } while (0)

// Returns from the enclosing function when `expr` fails (negative); evaluates it once.
#define RETURN_IF_FAILED(expr)                                                                     \
    do {                                                                                           \
        const HRESULT result_ = (expr);                                                            \
        if (FAILED(result_))                                                                       \
            return result_;                                                                        \
    } while (0)
