// The one place where liblzma's return codes and the codec cores' ESzResult codes meet the
// pipeline's results. Nothing else looks at lzma_ret.
#pragma once

#include <windows.h>

#include <lzma.h>

#include "decoding/codecs/SzResult.h"

// lzma_ret as a core result: LZMA_OK and LZMA_STREAM_END give SZ_OK (the caller tells the two
// apart itself), LZMA_DATA_ERROR, LZMA_FORMAT_ERROR and LZMA_BUF_ERROR give SZ_ERROR_DATA,
// LZMA_MEM_ERROR and LZMA_MEMLIMIT_ERROR give SZ_ERROR_MEM, LZMA_OPTIONS_ERROR and
// LZMA_UNSUPPORTED_CHECK give SZ_ERROR_UNSUPPORTED, LZMA_PROG_ERROR gives SZ_ERROR_PARAM, and
// anything else (the informational codes included) SZ_ERROR_FAIL.
ESzResult SzResultFromLzma(lzma_ret ret);

// lzma_ret as a pipeline result: FromSdkResult(SzResultFromLzma(ret)), so S_OK, S_FALSE (data
// error), E_OUTOFMEMORY, E_NOTIMPL, E_INVALIDARG or E_FAIL.
HRESULT ResultFromLzma(lzma_ret ret);

// A pipeline result as a core result, for callbacks that a core calls: S_OK gives SZ_OK, S_FALSE
// SZ_ERROR_DATA, E_NOTIMPL SZ_ERROR_UNSUPPORTED, E_ABORT SZ_ERROR_PROGRESS, E_OUTOFMEMORY
// SZ_ERROR_MEM, E_INVALIDARG SZ_ERROR_PARAM; anything else gives `otherwise`.
ESzResult ToSdkResult(HRESULT result, ESzResult otherwise);

// A core result as a pipeline result: SZ_OK gives S_OK; SZ_ERROR_DATA, SZ_ERROR_CRC and
// SZ_ERROR_INPUT_EOF give S_FALSE; SZ_ERROR_MEM E_OUTOFMEMORY; SZ_ERROR_UNSUPPORTED E_NOTIMPL;
// SZ_ERROR_PARAM E_INVALIDARG; SZ_ERROR_PROGRESS E_ABORT; a negative value is passed on
// unchanged; anything else gives E_FAIL.
HRESULT FromSdkResult(int sdkResult);
