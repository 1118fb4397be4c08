// The 7z format's archive handler: opens an archive, keeps its catalog and answers item and
// handler properties.
#pragma once

#include <windows.h>

#include "archive/ArchiveCatalog.h"
#include "archive/ArchiveInterfaces.h"
#include "archive/HeaderReader.h"
#include "archive/StartHeaderSearch.h"
#include "base/ComPtr.h"
#include "base/UnknownImpl.h"

namespace NArchive {
namespace N7z {

// IArchiveHandler (also answered for IUnknown) and IMemoryLimitSetting. Created with a count of
// 0; the creator takes the first reference. Used by one thread at a time; during Extract the
// coder threads read the catalog only through the folder decoder.
class C7zArchiveHandler : public CUnknownImpl<IArchiveHandler, IMemoryLimitSetting> {
public:
    // Takes the thread count and the memory budget of the machine now.
    C7zArchiveHandler();
    // For tests: given figures instead of the machine's.
    C7zArchiveHandler(UINT32 threadCount, UINT64 memoryBudget);

    // Closes, then searches `stream` from its position for the start header (within
    // *searchLimit when given) and reads the catalog. S_OK keeps a reference on the stream.
    // S_FALSE: no start header, or headers not acceptable (kpidErrorFlags tells which). Stream
    // failures are returned; any other exception gives E_OUTOFMEMORY. `openSink` is held for
    // the call but not called.
    STDMETHODIMP Open(IRandomReader* stream, const UINT64* searchLimit,
                      IArchiveOpenSink* openSink) override;
    STDMETHODIMP Close() override;
    STDMETHODIMP GetItemCount(UINT32* count) override;
    // E_OUTOFMEMORY only when a path text cannot be allocated.
    STDMETHODIMP GetItemProperty(UINT32 index, PROPID propId, PROPVARIANT* value) override;
    // In SevenZipExtract.cpp. S_OK, or the first failure of the sink or the decoding; S_FALSE
    // when a folder ended in a data error after each of its items had its result and the sink
    // has no IExtractResultSink to hear it (the other folders are still extracted);
    // E_OUTOFMEMORY when the call's own lists cannot be made. With two or more folders to
    // decode, none holding more than two thirds of the bytes, two or more threads and a sink
    // that offers lanes (IExtractLaneSource), the items without data go first, in their order,
    // and then the folders are decoded side by side, one lane per thread, each lane giving its
    // items to a lane of the sink; their coders' memory counts against one budget together.
    // Otherwise every item goes to the sink in the request's order.
    STDMETHODIMP Extract(const UINT32* indices, UINT32 count, INT32 testMode,
                         IArchiveExtractSink* sink) override;
    STDMETHODIMP GetHandlerProperty(PROPID propId, PROPVARIANT* value) override;
    // 0.
    STDMETHODIMP GetItemPropertyCount(UINT32* count) override;
    // E_NOTIMPL.
    STDMETHODIMP GetItemPropertyInfo(UINT32 index, BSTR* name, PROPID* propId,
                                     VARTYPE* kind) override;
    // 0.
    STDMETHODIMP GetHandlerPropertyCount(UINT32* count) override;
    // E_NOTIMPL.
    STDMETHODIMP GetHandlerPropertyInfo(UINT32 index, BSTR* name, PROPID* propId,
                                        VARTYPE* kind) override;
    // Lowers the memory budget of later Extracts to `bytes` (a budget below it stays); S_OK.
    STDMETHODIMP SetMemoryLimit(UINT64 bytes) override;

    // For tests: replaces the folder decoding of encoded headers in later Opens.
    void SetHeaderFolderDecoder(DecodeHeaderFolderFunction decode)
    {
        m_decodeHeaderFolder = decode;
    }

    // What an open archive offers to the extraction and to tests.
    const CArchiveCatalog& Catalog() const { return m_catalog; }
    IRandomReader* Stream() const { return m_stream; }
    UINT32 ThreadCount() const { return m_threadCount; }
    UINT64 MemoryBudget() const { return m_memoryBudget; }
    UINT32 CrcSize() const { return m_crcSize; }

private:
    ~C7zArchiveHandler() override = default;

    HRESULT OpenStream(IRandomReader* stream, const UINT64* searchLimit);
    // Extract with the sink held and `count` not yet resolved; may throw std::bad_alloc.
    HRESULT ExtractItems(const UINT32* indices, UINT32 count, bool testMode,
                         IArchiveExtractSink* sink);

    CComPtr<IRandomReader> m_stream;  // set by a successful Open
    CArchiveCatalog m_catalog;        // empty until Open; flags survive a failed Open
    UINT32 m_threadCount;             // processors available to the process at creation
    UINT64 m_memoryBudget;            // the coders' memory of one Extract, threads included
    UINT32 m_crcSize = 4;             // item CRCs are verified during extraction
    DecodeHeaderFolderFunction m_decodeHeaderFolder;

    UINT64 m_startPosition = 0;  // where the stream stood when Open began
    UINT64 m_fileSize = 0;
    BYTE m_startHeader[N7z::kStartHeaderSize] = {};
};

// The 7z format's creating function: a new handler with a count of 0. Throws when memory runs
// out.
IArchiveHandler* Create7zArchiveHandler();

}  // namespace N7z
}  // namespace NArchive
