// Cuts the decoded output of a 7z folder into its items for the extract sink.
#pragma once

#include <windows.h>

#include "archive/ArchiveCatalog.h"
#include "archive/ArchiveInterfaces.h"
#include "base/ComPtr.h"
#include "base/UnknownImpl.h"

// The ISequentialWriter a folder is decoded into during Extract. It opens the catalog's items one
// after another at the sink (OpenItemOutput, PrepareItem), passes each item's bytes to the stream
// the sink gave, checks the item's CRC-32 and reports one result per item (ReportItemResult).
// Items between requested ones go to the sink in Skip mode. One per Extract call, created with
// `new` (count 0); written to by one thread at a time (the one running the folder's final coder),
// so it locks nothing. The catalog is borrowed and must outlive it.
class CFolderSplitter : public CUnknownImpl<ISequentialWriter> {
public:
    // `sink` is held. `testMode`: requested items are opened in Test mode instead of Extract.
    // `checkCrc`: items with a defined CRC (directories aside) are checked.
    CFolderSplitter(const CArchiveCatalog& catalog, IArchiveExtractSink* sink, bool testMode,
                    bool checkCrc);

    // Prepares a group: the next item to open is `startItem`; `requested` points at the group's
    // first requested index in the caller's list (which must outlive the group), or is null when
    // every item is requested; `itemCount` requested items are to be finished.
    void StartGroup(UINT32 startItem, const UINT32* requested, UINT32 itemCount);

    // Opens and closes, without data, every following item of size 0 while requested items are
    // left. The first failure of the sink is returned.
    HRESULT PassEmptyItems();

    // Ends every requested item left with `result`: an open item is closed with it, the others
    // are opened as corrupted (Test instead of Extract unless directory or anti-item) and closed
    // with it. The first failure of the sink is returned.
    HRESULT Flush(EItemResult result);

    // Passes `data` to the open items. S_OK also when the item's stream accepted less (then
    // *processed tells how much went); RESULT_WRITE_STOPPED once all requested items are done,
    // with the rest refused; a failure of the sink or of an item's stream as it came.
    STDMETHODIMP Write(const void* data, UINT32 size, UINT32* processed) override;

    // Requested items of the group not yet finished.
    UINT32 ItemsLeft() const { return m_itemsLeft; }
    // Data arrived after the group's last item.
    bool OutputStopped() const { return m_outputStopped; }

private:
    ~CFolderSplitter() override = default;

    HRESULT OpenItem(bool isCorrupted);
    // Closes the open item with Ok, or CrcError when its computed CRC differs.
    HRESULT CloseItem();
    HRESULT CloseItemWithResult(EItemResult result);

    const CArchiveCatalog& m_catalog;
    CComPtr<IArchiveExtractSink> m_sink;
    CComPtr<ISequentialWriter> m_currentStream;  // the sink's stream for the open item, or null
    bool m_testMode;
    bool m_checkCrc;
    bool m_itemOpen = false;
    bool m_computingCrc = false;  // m_checkCrc, a CRC defined for the open item, not a directory
    UINT32 m_crc = 0;             // of the open item's bytes so far (finished form, chained)
    UINT64 m_remaining = 0;       // bytes of the open item still to come
    const UINT32* m_requested = nullptr;  // next requested index; null: every item is requested
    UINT32 m_itemsLeft = 0;
    UINT32 m_currentItem = 0;  // catalog index of the item to open next
    bool m_outputStopped = false;
};
