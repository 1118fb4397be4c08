// A reader that delivers at most a given number of bytes of another reader.
#pragma once

#include <windows.h>

#include "base/ComPtr.h"
#include "base/Interfaces.h"
#include "base/UnknownImpl.h"

// Bounds one packed stream to its size. One thread at a time.
class CLimitedReader final : public CUnknownImpl<ISequentialReader> {
public:
    // Holds a reference on `stream`; delivers at most `limit` bytes of it.
    CLimitedReader(ISequentialReader* stream, UINT64 limit);

    // Cuts the request to what the limit leaves; with nothing left returns S_OK and 0 bytes
    // without reading. Otherwise reads once and passes on the stream's result and count.
    STDMETHODIMP Read(void* data, UINT32 size, UINT32* processed) override;

    UINT64 Delivered() const { return m_delivered; }
    // The stream behind delivered 0 bytes before the limit was reached.
    bool EndedEarly() const { return m_endedEarly; }

private:
    ~CLimitedReader() override = default;

    CComPtr<ISequentialReader> m_stream;
    const UINT64 m_limit;
    UINT64 m_delivered = 0;
    bool m_endedEarly = false;
};
