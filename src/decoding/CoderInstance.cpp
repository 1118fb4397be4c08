#include "decoding/CoderInstance.h"

#include "decoding/CodecTable.h"
#include "decoding/FilterStreamCoder.h"

HRESULT CreateDecoderForMethod(UINT64 methodId, CCoderInstance& instance)
{
    instance = CCoderInstance();
    const int index = FindCodec(methodId, /*decoding=*/true);
    if (index < 0)
        return S_OK;
    const CCodecEntry& entry = CodecAt(static_cast<UINT32>(index));
    // The creating function hands over an object without references; holding it here makes
    // sure it is deleted when no interface below takes it.
    const CComPtr<IUnknown> object(entry.createDecoder());
    if (!object)
        return E_OUTOFMEMORY;
    if (entry.isFilter) {
        CComPtr<IBufferFilter> filter;
        if (object.QueryInterface(filter) != S_OK)
            return S_OK;
        const CComPtr<IStreamCoder> adapter(CreateFilterStreamCoder(filter));
        if (!adapter)
            return E_OUTOFMEMORY;
        instance.streamCoder = adapter;
        instance.isFilter = true;
        instance.streamCount = 1;
        return S_OK;
    }
    if (entry.streamCount == 1) {
        if (object.QueryInterface(instance.streamCoder) == S_OK)
            instance.streamCount = 1;
        return S_OK;
    }
    if (object.QueryInterface(instance.multiStreamCoder) == S_OK)
        instance.streamCount = entry.streamCount;
    return S_OK;
}
