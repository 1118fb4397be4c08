/*
 * Cuts a folder's decoded bytes into catalog items. StartGroup sets the item cursor and the
 * requested list; each Write then opens items at the sink as needed, feeds the open item's stream
 * and CRC, and closes the item when its size is used up. PassEmptyItems handles items of size 0,
 * which never receive bytes. Flush ends the requested items left with one result when decoding
 * stops short. Unrequested items in between are opened in Skip mode but still consume their bytes,
 * so the item cursor stays aligned with the folder's output.
 */
#include "archive/FolderSplitter.h"

#include "archive/Crc32.h"

namespace {

// Items whose CRC is computed reach their stream in pieces of at most this size.
constexpr UINT32 kCrcPieceSize = 0x100000;

}  // namespace

CFolderSplitter::CFolderSplitter(const CArchiveCatalog& catalog, IArchiveExtractSink* sink,
                                 bool testMode, bool checkCrc)
    : m_catalog(catalog), m_sink(sink), m_testMode(testMode), m_checkCrc(checkCrc)
{
}

void CFolderSplitter::StartGroup(UINT32 startItem, const UINT32* requested, UINT32 itemCount)
{
    m_currentItem = startItem;
    m_requested = requested;
    m_itemsLeft = itemCount;
    m_itemOpen = false;
    m_outputStopped = false;
    m_currentStream.Release();
}

HRESULT CFolderSplitter::OpenItem(bool isCorrupted)
{
    const UINT32 index = m_currentItem;
    const CItemRecord& item = m_catalog.items[index];
    const bool isAnti = m_catalog.IsAntiItem(index);
    EExtractMode mode = m_testMode ? EExtractMode::Test : EExtractMode::Extract;
    // An item that is not the next requested index still gets opened and closed, so that its bytes
    // are consumed; only the mode the sink hears changes.
    if (m_requested != nullptr && index != *m_requested)
        mode = EExtractMode::Skip;
    // Data from a corrupted folder is not extracted: Extract is lowered to Test, except for
    // anti-items and directories.
    if (isCorrupted && mode == EExtractMode::Extract && !isAnti && !item.isDirectory)
        mode = EExtractMode::Test;

    m_currentStream.Release();
    RETURN_IF_FAILED(m_sink->OpenItemOutput(index, m_currentStream.Receive(), mode));

    m_crc = 0;
    m_computingCrc = m_checkCrc && item.crcDefined && !item.isDirectory;
    m_itemOpen = true;
    m_remaining = item.size;
    // The mode is checked again after the sink answered. If Extract was asked but no stream came
    // back, the bytes go nowhere, so the sink is told Skip.
    if (mode == EExtractMode::Extract && !m_currentStream && !isAnti && !item.isDirectory)
        mode = EExtractMode::Skip;
    return m_sink->PrepareItem(mode);
}

HRESULT CFolderSplitter::CloseItem()
{
    const CItemRecord& item = m_catalog.items[m_currentItem];
    const bool crcBad = m_computingCrc && item.crc != m_crc;
    return CloseItemWithResult(crcBad ? EItemResult::CrcError : EItemResult::Ok);
}

HRESULT CFolderSplitter::CloseItemWithResult(EItemResult result)
{
    m_currentStream.Release();
    m_itemOpen = false;
    // Only closing a requested item counts down m_itemsLeft. With requested {3, 5} and m_itemsLeft
    // 2, closing 3 gives 1, closing 4 keeps 1, and closing 5 gives 0.
    if (m_requested == nullptr) {
        m_itemsLeft--;
    } else if (m_currentItem == *m_requested) {
        m_requested++;
        m_itemsLeft--;
    }
    m_currentItem++;
    return m_sink->ReportItemResult(result);
}

HRESULT CFolderSplitter::PassEmptyItems()
{
    while (m_itemsLeft != 0 && m_catalog.items[m_currentItem].size == 0) {
        RETURN_IF_FAILED(OpenItem(/*isCorrupted=*/false));
        RETURN_IF_FAILED(CloseItem());
    }
    return S_OK;
}

HRESULT CFolderSplitter::Flush(EItemResult result)
{
    // Each requested item left takes two passes: one opens it as corrupted, the next closes it
    // with `result`.
    while (m_itemsLeft != 0) {
        if (m_itemOpen)
            RETURN_IF_FAILED(CloseItemWithResult(result));
        else
            RETURN_IF_FAILED(OpenItem(/*isCorrupted=*/true));
    }
    return S_OK;
}

STDMETHODIMP CFolderSplitter::Write(const void* data, UINT32 size, UINT32* processed)
{
    if (processed != nullptr)
        *processed = 0;
    const BYTE* bytes = static_cast<const BYTE*>(data);
    while (size != 0) {
        if (!m_itemOpen) {
            RETURN_IF_FAILED(PassEmptyItems());
            if (m_itemsLeft == 0) {
                m_outputStopped = true;
                return RESULT_WRITE_STOPPED;
            }
            RETURN_IF_FAILED(OpenItem(/*isCorrupted=*/false));
            continue;
        }
        UINT32 count = size;
        if (count > m_remaining)
            count = static_cast<UINT32>(m_remaining);
        if (m_computingCrc && count > kCrcPieceSize)
            count = kCrcPieceSize;
        HRESULT writeResult = S_OK;
        if (m_currentStream) {
            UINT32 accepted = 0;
            writeResult = m_currentStream->Write(bytes, count, &accepted);
            // A stream may accept fewer bytes than offered. Only those count toward the CRC and
            // the item; *processed tells the caller where to resume.
            count = accepted;
        }
        if (m_computingCrc)
            m_crc = Crc32Update(m_crc, bytes, count);
        if (processed != nullptr)
            *processed += count;
        bytes += count;
        size -= count;
        m_remaining -= count;
        // The item is closed and the following empty items are passed before a write error is
        // returned, so the sink hears the item's result first.
        if (m_remaining == 0) {
            RETURN_IF_FAILED(CloseItem());
            RETURN_IF_FAILED(PassEmptyItems());
        }
        if (FAILED(writeResult))
            return writeResult;
        // A stream that accepted nothing ends the call with S_OK instead of looping forever on the
        // same bytes.
        if (count == 0)
            return S_OK;
    }
    return S_OK;
}
