// Reads a 7z archive's next header (plain or encoded) into a CArchiveCatalog.
#pragma once

#include <windows.h>

#include <memory>
#include <vector>

#include "archive/ArchiveCatalog.h"
#include "archive/HeaderCursor.h"
#include "archive/SevenZipFormat.h"
#include "base/ComPtr.h"
#include "base/Interfaces.h"

// Decodes folder `folderIndex` of `record` whole into `output`, with packed data from
// `dataStart` in `stream`; sets *dataAfterEnd when a coder left input unconsumed. Single-
// threaded, no progress, no requested size; the coders may take at most `memoryLimit` bytes
// (E_OUTOFMEMORY when they would need more). The header reader's way to the folder decoder.
using DecodeHeaderFolderFunction = HRESULT (*)(IRandomReader* stream, UINT64 dataStart,
                                               const CArchiveCatalog& record, UINT32 folderIndex,
                                               ISequentialWriter* output, bool* dataAfterEnd,
                                               UINT64 memoryLimit);

// One per Open of the 7z handler. Holds the archive stream for the reading; malformed data is
// thrown inside and reported by ReadCatalog as S_FALSE with flags. Not reusable after a
// ReadCatalog call. One thread at a time.
//
// The whole read lives on one memory budget: the next header, every decoded header folder, the
// coders that decode them and the catalog it fills are counted against it before they are
// allocated, and a header that would need more is refused with the header-error flag. Counts
// are checked against the header bytes that would have to describe them, so that a few bytes
// cannot ask for millions of items.
class CHeaderReader {
public:
    // The default budget of one read: far above the header of any archive of a few hundred
    // thousand items, and far below what a machine running the program has.
    static constexpr UINT64 kDefaultMemoryBudget = 128 << 20;

    // `stream` stands right behind the start header at `archiveStart`; `fileSize` is the
    // stream's length; `startHeader` holds the 32 bytes found there.
    CHeaderReader(IRandomReader* stream, UINT64 archiveStart, UINT64 fileSize,
                  const BYTE* startHeader);

    // Replaces the folder decoding used for encoded headers and additional streams.
    void SetFolderDecoder(DecodeHeaderFolderFunction decode) { m_decodeFolder = decode; }
    // Replaces the memory budget of the read (kDefaultMemoryBudget); before ReadCatalog.
    void SetMemoryBudget(UINT64 bytes) { m_memoryBudget = bytes; }

    // Clears `catalog` and fills it from the next header. S_OK: read (flags may still tell of
    // defects that did not stop the reading). S_FALSE: not acceptable; the catalog's status flags
    // tell why (no flag at all: a data error while decoding an encoded header). Other results are
    // failures of the stream or of decoding, passed through.
    HRESULT ReadCatalog(CArchiveCatalog& catalog);

private:
    struct CBlock {
        std::unique_ptr<BYTE[]> data;
        UINT64 size = 0;
    };
    using CBlockList = std::vector<CBlock>;

    // What a streams info yields besides the catalog fields it fills.
    struct CStreamsInfo {
        UINT64 packPosition = 0;
        std::vector<UINT64> itemSizes;     // every folder item's unpacked size, in order
        CDefinedList<UINT32> itemDigests;  // aligned with itemSizes, or empty
    };

    friend class CExternalSwitch;

    CHeaderCursor& Cursor() { return m_cursors.Top(); }
    void PushCursor(const CHeaderCursor& cursor, bool slice) { m_cursors.Push(cursor, slice); }
    // Pops the current cursor; one not read to its end is a header defect.
    void PopCursor();

    // Counts `count` elements of `unitSize` bytes against the budget; throws
    // NArchive::N7z::CInArchiveException when they do not fit.
    void Charge(UINT64 count, UINT64 unitSize);

    HRESULT ReadCatalogBody(CArchiveCatalog& catalog);
    // `encodedHeader`: the streams must describe one folder (or none) and nothing besides it.
    HRESULT DecodeHeaderStreams(UINT64 base, bool encodedHeader, CBlockList& blocks);
    HRESULT ParseHeaderBody(CArchiveCatalog& catalog);
    void ReadStreamsInfo(CArchiveCatalog& target, const CBlockList* external, CStreamsInfo& info);
    void ReadPackInfo(CArchiveCatalog& target);
    void ReadUnpackInfo(CArchiveCatalog& target, const CBlockList* external);
    void ReadFolderGraph(UINT32& coderCount, UINT32& packedStreams, UINT32& finalCoder);
    void ReadSubstreamsInfo(CArchiveCatalog& target, CStreamsInfo& info);
    UINT64 ReadItems(CArchiveCatalog& catalog, const CStreamsInfo& info);
    void ReadNames(CArchiveCatalog& catalog, UINT32 itemCount);
    template <class T>
    void ReadDefinedValues(UINT32 count, CDefinedList<T>& list);
    void LinkItemsToFolders(CArchiveCatalog& catalog);

    void FindId(UINT64 id);
    void ReadDigests(UINT64 count, CDefinedList<UINT32>& digests);

    CComPtr<IRandomReader> m_stream;
    UINT64 m_archiveStart;
    UINT64 m_fileSize;
    BYTE m_startHeader[NArchive::N7z::kStartHeaderSize];
    DecodeHeaderFolderFunction m_decodeFolder;
    bool m_headerError = false;    // defects that did not stop the reading
    bool m_unexpectedEnd = false;  // packed streams of the header lie beyond the end of the file
    UINT64 m_memoryBudget = kDefaultMemoryBudget;
    UINT64 m_charged = 0;  // bytes counted against the budget so far, never above it

    CHeaderCursorStack m_cursors;

    CBlockList m_external;       // decoded additional streams, for switched properties
    bool m_hasExternal = false;  // the header had additional streams
};
