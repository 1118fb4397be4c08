// Making one coder of a folder from the codec table.
#pragma once

#include <windows.h>

#include "base/ComPtr.h"
#include "base/Interfaces.h"

// What making one coder yields: a single-stream or a multi-stream coder (at most one of the two),
// whether it is a filter adapter around an IBufferFilter, and its number of input streams.
struct CCoderInstance {
    CComPtr<IStreamCoder> streamCoder;
    CComPtr<IMultiStreamCoder> multiStreamCoder;
    bool isFilter = false;
    UINT32 streamCount = 0;  // 1 for single-stream coders, the codec's count for multi-stream ones
};

// Makes the decoder of the first codec in the table with `methodId` and a decoder. A filter is
// wrapped in a new filter adapter in decoding mode. Results: S_OK, with `instance` empty when no
// codec decodes that method or the object made lacks the interface its entry promises (the
// caller reports the method as unsupported); E_OUTOFMEMORY when a creating function fails.
HRESULT CreateDecoderForMethod(UINT64 methodId, CCoderInstance& instance);
