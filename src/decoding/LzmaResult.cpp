/*
 * Translates between liblzma's return codes, the cores' ESzResult codes and HRESULTs, so that a
 * failure crossing a core keeps its kind.
 */
#include "decoding/LzmaResult.h"

ESzResult SzResultFromLzma(lzma_ret ret)
{
    switch (ret) {
    case LZMA_OK:
    case LZMA_STREAM_END:
        return SZ_OK;
    case LZMA_DATA_ERROR:
    case LZMA_FORMAT_ERROR:
    case LZMA_BUF_ERROR:
        return SZ_ERROR_DATA;
    case LZMA_MEM_ERROR:
    case LZMA_MEMLIMIT_ERROR:
        return SZ_ERROR_MEM;
    case LZMA_OPTIONS_ERROR:
    case LZMA_UNSUPPORTED_CHECK:
        return SZ_ERROR_UNSUPPORTED;
    case LZMA_PROG_ERROR:
        return SZ_ERROR_PARAM;
    default:
        return SZ_ERROR_FAIL;
    }
}

HRESULT ResultFromLzma(lzma_ret ret)
{
    return FromSdkResult(SzResultFromLzma(ret));
}

ESzResult ToSdkResult(HRESULT result, ESzResult otherwise)
{
    // Round trip: a progress returning E_ABORT becomes SZ_ERROR_PROGRESS inside a core and E_ABORT
    // again through FromSdkResult; an unlisted HRESULT loses its identity to `otherwise`.
    switch (result) {
    case S_OK:
        return SZ_OK;
    case S_FALSE:
        return SZ_ERROR_DATA;
    case E_NOTIMPL:
        return SZ_ERROR_UNSUPPORTED;
    case E_ABORT:
        return SZ_ERROR_PROGRESS;
    case E_OUTOFMEMORY:
        return SZ_ERROR_MEM;
    case E_INVALIDARG:
        return SZ_ERROR_PARAM;
    default:
        return otherwise;
    }
}

HRESULT FromSdkResult(int sdkResult)
{
    switch (sdkResult) {
    case SZ_OK:
        return S_OK;
    case SZ_ERROR_DATA:
    case SZ_ERROR_CRC:
    case SZ_ERROR_INPUT_EOF:
        return S_FALSE;
    case SZ_ERROR_MEM:
        return E_OUTOFMEMORY;
    case SZ_ERROR_UNSUPPORTED:
        return E_NOTIMPL;
    case SZ_ERROR_PARAM:
        return E_INVALIDARG;
    case SZ_ERROR_PROGRESS:
        return E_ABORT;
    default:
        // A negative value already has an HRESULT's failure bit, so it passes as it is; a positive
        // unlisted code becomes E_FAIL.
        return sdkResult < 0 ? static_cast<HRESULT>(sdkResult) : E_FAIL;
    }
}
