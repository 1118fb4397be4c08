// Several coders reading different packed streams of one archive file at the same time.
#pragma once

#include <windows.h>

#include "base/ComPtr.h"
#include "base/Interfaces.h"
#include "base/UnknownImpl.h"
#include "platform/WinHandle.h"

// The archive file shared by the views of one folder, or by folders decoded side by side: the
// stream, where it currently stands and the lock every view takes around its seek and read. Answers
// only IUnknown. Made and released on the folder decoder's thread; the views use it from the
// coders' threads.
class CSharedPackInput final : public CUnknownOnlyImpl<> {
public:
    // Holds a reference on `stream`, which stands at `position`.
    CSharedPackInput(IRandomReader* stream, UINT64 position);

    // Under the lock: seeks the stream to `position` when another view moved it, reads once and
    // advances. *processed gets the count (0 on failure). The seek's failure, else the read's
    // result.
    HRESULT ReadAt(UINT64 position, void* data, UINT32 size, UINT32* processed);
    // Under the lock: the stream's size (its end), leaving the stream where the reads expect it.
    HRESULT Size(UINT64* size);

private:
    ~CSharedPackInput() override = default;

    CComPtr<IRandomReader> m_stream;
    UINT64 m_position;  // where m_stream stands
    CCriticalSection m_lock;
};

// One packed stream of a folder with two or more: a reader with its own position over the shared
// archive file. One thread at a time.
class CPackInputView final : public CUnknownImpl<ISequentialReader> {
public:
    // Holds a reference on `shared`; starts at the absolute offset `start`.
    CPackInputView(CSharedPackInput* shared, UINT64 start);

    // Reads once at the view's position (seeking the shared stream first when needed) and
    // advances by what came. The seek's failure, else the read's result.
    STDMETHODIMP Read(void* data, UINT32 size, UINT32* processed) override;

private:
    ~CPackInputView() override = default;

    CComPtr<CSharedPackInput> m_shared;
    UINT64 m_position;
};

// The archive file for one of several folders decoded side by side: a seekable reader with its
// own position over the shared file. One thread at a time.
class CPackInputReader final : public CUnknownImpl<IRandomReader> {
public:
    // Holds a reference on `shared`; starts at offset 0.
    explicit CPackInputReader(CSharedPackInput* shared) : m_shared(shared) {}

    // Reads once at the reader's position and advances by what came; the result as ReadAt's.
    STDMETHODIMP Read(void* data, UINT32 size, UINT32* processed) override;
    // Moves the reader's own position (origin 0 start, 1 current, 2 end of the file); nothing
    // is read. STG_E_INVALIDFUNCTION for another origin, HRESULT_FROM_WIN32(ERROR_NEGATIVE_SEEK)
    // before the start; the size's failure as it came.
    STDMETHODIMP Seek(INT64 offset, UINT32 origin, UINT64* newPosition) override;

private:
    ~CPackInputReader() override = default;

    CComPtr<CSharedPackInput> m_shared;
    UINT64 m_position = 0;
};
