/*
 * Turns a 7z next header into a CArchiveCatalog. ReadCatalog wraps ReadCatalogBody and turns the
 * reader's exceptions and flags into S_FALSE plus catalog flags. ReadCatalogBody checks the start
 * header, loads and CRC-checks the next header, decodes an encoded header through
 * DecodeHeaderStreams, and hands the plain header to ParseHeaderBody. That reads the optional
 * sections in order: properties, additional streams, streams info, then items, and finally links
 * items to folders. Every reader works on the top of one shared cursor stack, which
 * CExternalSwitch pushes and pops in scope. Every allocation sized by header data is first charged
 * with Charge against one memory budget.
 */
#include "archive/HeaderReader.h"

#include <cstring>

#include "archive/BufferWriter.h"
#include "archive/Crc32.h"
#include "archive/HeaderExceptions.h"
#include "archive/HeaderFolderDecoding.h"
#include "archive/SevenZipFormat.h"
#include "base/StreamUtils.h"

using NArchive::N7z::CInArchiveException;
using NArchive::N7z::CUnsupportedFeatureException;
using namespace NArchive::N7z;

namespace {

// Limits on one folder's graph: coders, and inputs summed over all its coders. ReadFolderGraph
// sizes its bool tables by them.
constexpr UINT32 kMaxCoders = 64;
constexpr UINT32 kMaxInputs = 64;
constexpr UINT64 kMaxNextHeaderSize = 0x4000000000000000;

// What the catalog holds per element, for the budget: an item's record, its folder link and
// the bits of its empty-stream, empty-file and anti flags; a folder's description offset, its
// first packed stream, first coder, item count, first item and final coder; a folder item's
// size and digest while the streams info is read.
constexpr UINT64 kItemCost = sizeof(CItemRecord) + sizeof(UINT32) + 1;
constexpr UINT64 kFolderCost = sizeof(UINT64) + 4 * sizeof(UINT32) + sizeof(UINT8);
constexpr UINT64 kFolderItemCost = sizeof(UINT64) + sizeof(UINT32) + 1;
// A folder description takes at least two bytes: its coder count and one coder's flags.
constexpr UINT64 kMinFolderBytes = 2;

}  // namespace

// A scoped change of the current cursor: a slice of the cursor below, or a cursor over an
// external buffer chosen by the header. Popping checks that the pushed cursor was read whole.
class CExternalSwitch {
public:
    explicit CExternalSwitch(CHeaderReader& reader) : m_reader(reader) {}
    // Copying is deleted because two copies would each pop the same pushed cursor.
    CExternalSwitch(const CExternalSwitch&) = delete;
    CExternalSwitch& operator=(const CExternalSwitch&) = delete;
    // Popping in the destructor means a throw inside the scope still removes the cursor it pushed.
    ~CExternalSwitch() { Pop(); }

    // Pushes the next `size` bytes of the current cursor.
    void PushSlice(UINT64 size)
    {
        CHeaderCursor& below = m_reader.Cursor();
        // A size that runs past the current cursor is malformed data, not a short read.
        if (size > below.Remaining())
            throw CInArchiveException();
        m_reader.PushCursor(CHeaderCursor(below.data + below.position, size), /*slice=*/true);
        m_active = true;
    }

    // The external-data byte: 0 keeps reading in place, anything else moves to the buffer whose
    // index follows.
    void Apply(const CHeaderReader::CBlockList* buffers)
    {
        // The byte, and the index that may follow it, are taken from the cursor below before
        // anything is pushed.
        if (m_reader.Cursor().TakeByte() == kNotExternal)
            return;
        // buffers is null while the streams info of the header itself is read, and when no
        // additional streams were decoded, so an external reference then is malformed.
        if (buffers == nullptr)
            throw CInArchiveException();
        const UINT32 index = m_reader.Cursor().TakeCount();
        if (index >= buffers->size())
            throw CInArchiveException();
        const CHeaderReader::CBlock& block = (*buffers)[index];
        m_reader.PushCursor(CHeaderCursor(block.data.get(), block.size), /*slice=*/false);
        m_active = true;
    }

    void Pop()
    {
        // Pop may run twice, explicitly and then from the destructor, and a switch that pushed
        // nothing pops nothing.
        if (!m_active)
            return;
        m_active = false;
        m_reader.PopCursor();
    }

private:
    CHeaderReader& m_reader;
    bool m_active = false;
};

CHeaderReader::CHeaderReader(IRandomReader* stream, UINT64 archiveStart, UINT64 fileSize,
                             const BYTE* startHeader)
    : m_stream(stream),
      m_archiveStart(archiveStart),
      m_fileSize(fileSize),
      m_decodeFolder(DecodeHeaderFolder)
{
    // The start header is copied whole, so the reader keeps no pointer to the caller's bytes.
    std::memcpy(m_startHeader, startHeader, sizeof(m_startHeader));
}

void CHeaderReader::Charge(UINT64 count, UINT64 unitSize)
{
    // Every earlier charge passed the test below, so m_charged never exceeds the budget and this
    // cannot wrap.
    const UINT64 left = m_memoryBudget - m_charged;
    // Dividing instead of multiplying keeps huge counts from overflowing. For example, with 100
    // bytes left and unitSize 8, count 12 passes (96 bytes) and count 13 throws. A unitSize of 0
    // always passes.
    if (unitSize != 0 && count > left / unitSize)
        throw CInArchiveException();
    m_charged += count * unitSize;
}

void CHeaderReader::PopCursor()
{
    // A failed pop of the stack flags the header instead of refusing it, so reading goes on.
    if (!m_cursors.Pop())
        m_headerError = true;
}

HRESULT CHeaderReader::ReadCatalog(CArchiveCatalog& catalog)
{
    try {
        const HRESULT result = ReadCatalogBody(catalog);
        // The flags are copied before the E_NOTIMPL check, so they survive the rethrow below.
        if (m_headerError)
            catalog.headerError = true;
        if (m_unexpectedEnd)
            catalog.unexpectedEnd = true;
        // A method without a codec in an encoded header is a feature this program lacks.
        if (result == E_NOTIMPL)
            throw CUnsupportedFeatureException();
        return result;
    } catch (const CUnsupportedFeatureException&) {
        catalog.unsupportedFeatureError = true;
        return S_FALSE;
    } catch (const CInArchiveException&) {
        catalog.headerError = true;
        return S_FALSE;
    }
}

HRESULT CHeaderReader::ReadCatalogBody(CArchiveCatalog& catalog)
{
    // A reused catalog keeps nothing from a previous read. dataStart defaults to just after the
    // start header unless main streams move it.
    catalog.Clear();
    catalog.archiveStart = m_archiveStart;
    const UINT64 afterStartHeader = m_archiveStart + sizeof(m_startHeader);
    catalog.dataStart = afterStartHeader;

    // Another major version is not this format: S_FALSE with no flag set, and isArchive stays
    // false.
    if (m_startHeader[kMajorVersionAt] != kMajorVersion)
        return S_FALSE;
    const INT64 offset = static_cast<INT64>(LoadU64(m_startHeader + kNextHeaderOffsetAt));
    const UINT64 size = LoadU64(m_startHeader + kNextHeaderSizeAt);
    const UINT32 crc = LoadU32(m_startHeader + kNextHeaderCrcAt);
    // The offset is stored unsigned and cast to signed, so stored values of 2^63 or more turn
    // negative and are refused.
    if (offset < 0 || size > kMaxNextHeaderSize)
        return S_FALSE;
    // An empty next header is a valid empty archive only when it also points nowhere.
    if (size == 0) {
        if (offset != 0)
            return S_FALSE;
        catalog.isArchive = true;
        return S_OK;
    }
    catalog.isArchive = true;
    // Both terms stay below 2^63 + 2^62, so the sum cannot wrap.
    const UINT64 needed = static_cast<UINT64>(offset) + size;
    // The bytes left after the start header are compared with needed, so no end position is
    // computed that could wrap. For example, a file of 1000 bytes with the start header ending at
    // 32, offset 900 and size 100 needs 1000 bytes but has only 968, so it ends as unexpectedEnd.
    if (m_fileSize < afterStartHeader || m_fileSize - afterStartHeader < needed) {
        catalog.unexpectedEnd = true;
        return S_FALSE;
    }

    // The charge comes before new[], so an oversized next header is refused as malformed before
    // any allocation.
    Charge(size, 1);
    // Origin 1 counts the offset from the stream's current position, which therefore has to be the
    // end of the start header.
    RETURN_IF_NOT_OK(m_stream->Seek(offset, /*origin=*/1, nullptr));
    CBlock nextHeader;
    nextHeader.data.reset(new BYTE[size]);
    nextHeader.size = size;
    RETURN_IF_NOT_OK(ReadExactly(m_stream, nextHeader.data.get(), size));
    if (Crc32(nextHeader.data.get(), size) != crc)
        throw CInArchiveException();

    // nextHeader owns these bytes and lives until this function returns, which covers all parsing
    // done through ParseHeaderBody.
    PushCursor(CHeaderCursor(nextHeader.data.get(), size), /*slice=*/false);
    const UINT64 id = Cursor().TakeNumber();
    CBlockList decoded;
    if (id == kEncodedHeader) {
        // The encoded header is a streams info whose one folder unpacks to the real header. Its
        // packed data is placed after the start header, just like archive data.
        RETURN_IF_NOT_OK(DecodeHeaderStreams(afterStartHeader, /*encodedHeader=*/true, decoded));
        // A streams info with no folder yields no header: the archive is accepted with an empty
        // catalog.
        if (decoded.empty())
            return S_OK;
        // The next header's cursor is popped before its bytes are released. decoded then lives
        // until the end of the function, below ParseHeaderBody.
        PopCursor();
        // Only the decoded header is read from here on.
        nextHeader.data.reset();
        PushCursor(CHeaderCursor(decoded[0].data.get(), decoded[0].size), /*slice=*/false);
        if (Cursor().TakeNumber() != kHeader)
            throw CInArchiveException();
    } else if (id != kHeader) {
        throw CInArchiveException();
    }
    catalog.isArchive = true;
    return ParseHeaderBody(catalog);
}

// Reads a streams info at the cursor into a scratch record and decodes each folder whole into a
// new buffer appended to blocks. base is where packed positions count from. It serves both the
// encoded header and the additional streams that later descriptions and properties can point into.
HRESULT CHeaderReader::DecodeHeaderStreams(UINT64 base, bool encodedHeader, CBlockList& blocks)
{
    CArchiveCatalog record;
    CStreamsInfo info;
    ReadStreamsInfo(record, /*external=*/nullptr, info);
    const UINT32 folderCount = record.folderCount;
    // An encoded header is one folder whose output is the header: further folders, packed
    // streams the folder does not read or more than one item in it describe something else.
    const UINT32 packedStreamsRead = folderCount == 0 ? 0
                                                      : record.folderFirstPackedStream[folderCount];
    if (encodedHeader && (folderCount > 1 || record.packedStreamCount != packedStreamsRead ||
                          (folderCount == 1 && record.folderItemCounts[0] != 1)))
        throw CInArchiveException();

    // Like the next header itself, its packed streams must lie within the file.
    const UINT64 dataEnd = record.packedStreamPositions.empty()
                               ? 0
                               : record.packedStreamPositions.back();
    // Three tests in this order keep every subtraction non-negative: base within the file, then
    // the pack position within what follows base, then the packed data within what follows that.
    if (base > m_fileSize || info.packPosition > m_fileSize - base ||
        dataEnd > m_fileSize - base - info.packPosition) {
        m_unexpectedEnd = true;
        return S_FALSE;
    }

    // Every buffer is counted before the first folder is decoded.
    for (UINT32 folder = 0; folder < folderCount; folder++)
        Charge(record.FolderOutputSize(folder), 1);
    blocks.reserve(folderCount);
    for (UINT32 folder = 0; folder < folderCount; folder++) {
        const UINT64 size = record.FolderOutputSize(folder);
        CBlock block;
        // An empty folder still gets a one-byte allocation instead of new BYTE[0], while its
        // recorded size stays 0.
        block.data.reset(new BYTE[size == 0 ? 1 : size]);
        block.size = size;
        CComPtr<CBufferWriter> writer = new CBufferWriter(block.data.get(), size);
        bool dataAfterEnd = false;
        // The coders may use only what is left of the budget after every output buffer was
        // charged.
        const HRESULT result = m_decodeFolder(m_stream, base + info.packPosition, record, folder,
                                              writer, &dataAfterEnd,
                                              /*memoryLimit=*/m_memoryBudget - m_charged);
        // Coders that would need more than the budget leaves refuse the header like any
        // other excess.
        if (result == E_OUTOFMEMORY)
            throw CInArchiveException();
        // Other failures, such as E_NOTIMPL for a method without codec, go back to ReadCatalog.
        RETURN_IF_NOT_OK(result);
        // Input left over after the output is complete is tolerated but flagged.
        if (dataAfterEnd)
            m_headerError = true;
        // A decoder that stopped short would leave bytes of the buffer unset.
        if (writer->Position() != size)
            throw CInArchiveException();
        // A folder CRC is checked only when the streams info defines one.
        if (record.folderCrcs.IsDefined(folder) &&
            Crc32(block.data.get(), size) != record.folderCrcs.values[folder])
            throw CInArchiveException();
        blocks.push_back(std::move(block));
    }
    return S_OK;
}

// Reads the header's sections in a fixed order, each optional. An id that does not match one
// section is carried on to the next test. Items are linked to folders even when no items section
// was read, so the folder bookkeeping is always filled.
HRESULT CHeaderReader::ParseHeaderBody(CArchiveCatalog& catalog)
{
    const UINT64 afterStartHeader = m_archiveStart + sizeof(m_startHeader);
    UINT64 id = Cursor().TakeNumber();
    if (id == kArchiveProperties) {
        // Each archive property is an id followed by sized data, skipped whole.
        while (Cursor().TakeNumber() != kEnd)
            Cursor().SkipSized();
        id = Cursor().TakeNumber();
    }
    if (id == kAdditionalStreams) {
        // Additional streams are decoded before the main streams info, so folder descriptions and
        // item properties further on can name their buffers.
        RETURN_IF_NOT_OK(
            DecodeHeaderStreams(afterStartHeader, /*encodedHeader=*/false, m_external));
        m_hasExternal = true;
        id = Cursor().TakeNumber();
    }
    CStreamsInfo info;
    if (id == kMainStreams) {
        ReadStreamsInfo(catalog, m_hasExternal ? &m_external : nullptr, info);
        // Packed data of the main streams begins packPosition bytes past the start header.
        catalog.dataStart = afterStartHeader + info.packPosition;
        id = Cursor().TakeNumber();
    }
    if (id == kItems)
        id = ReadItems(catalog, info);
    LinkItemsToFolders(catalog);
    // Trailing ids or bytes do not fail the read; they only raise a warning.
    if (id != kEnd || !Cursor().AtEnd())
        catalog.unsupportedFeatureWarning = true;
    return S_OK;
}

// Reads pack info, unpack info and substreams info, each optional but in that order, into target.
// The per-item sizes and digests are left in info for ReadItems. Without a substreams section,
// each folder holds one item as large as its output, and no item digest is collected.
void CHeaderReader::ReadStreamsInfo(CArchiveCatalog& target, const CBlockList* external,
                                    CStreamsInfo& info)
{
    UINT64 id = Cursor().TakeNumber();
    if (id == kPackInfo) {
        info.packPosition = Cursor().TakeNumber();
        ReadPackInfo(target);
        id = Cursor().TakeNumber();
    }
    if (id == kUnpackInfo) {
        ReadUnpackInfo(target, external);
        id = Cursor().TakeNumber();
    }
    // Keeps the leading 0 of the positions present whenever folders exist, even without pack info.
    if (target.folderCount != 0 && target.packedStreamPositions.empty())
        target.packedStreamPositions.push_back(0);
    if (id == kSubstreamsInfo) {
        ReadSubstreamsInfo(target, info);
        id = Cursor().TakeNumber();
    } else {
        target.folderItemCounts.assign(target.folderCount, 1);
        Charge(target.folderCount, kFolderItemCost);
        for (UINT32 folder = 0; folder < target.folderCount; folder++)
            info.itemSizes.push_back(target.FolderOutputSize(folder));
    }
    if (id != kEnd)
        throw CInArchiveException();
}

// Reads the packed streams' count and sizes as running positions; for example, sizes 5 and 7 give
// 0, 5, 12. Properties before the sizes are skipped by FindId. Packed-stream digests are parsed
// and charged, then dropped.
void CHeaderReader::ReadPackInfo(CArchiveCatalog& target)
{
    CHeaderCursor& cursor = Cursor();
    const UINT32 count = cursor.TakeCount();
    FindId(kSizes);
    // Every size takes at least one byte: a larger count cannot be real.
    if (count > cursor.Remaining())
        throw CInArchiveException();
    // The extra entry is the leading 0 position.
    Charge(static_cast<UINT64>(count) + 1, sizeof(UINT64));
    target.packedStreamPositions.reserve(static_cast<size_t>(count) + 1);
    target.packedStreamPositions.push_back(0);
    UINT64 position = 0;
    for (UINT32 i = 0; i < count; i++) {
        const UINT64 size = cursor.TakeNumber();
        // The total of all sizes must stay representable, so later end checks see true positions.
        if (size > UINT64_MAX - position)
            throw CInArchiveException();
        position += size;
        target.packedStreamPositions.push_back(position);
    }
    target.packedStreamCount = count;
    for (UINT64 id = cursor.TakeNumber(); id != kEnd; id = cursor.TakeNumber()) {
        if (id == kCrcs) {
            CDefinedList<UINT32> dropped;
            ReadDigests(count, dropped);
        } else {
            cursor.SkipSized();
        }
    }
}

// Reads the folder count and then the folder descriptions, possibly from an external buffer.
// ReadFolderGraph validates each description, and all of them are kept verbatim in
// folderCoderData, with per-folder offsets and first indices. Coder output sizes and folder CRCs
// are then read from the main cursor.
void CHeaderReader::ReadUnpackInfo(CArchiveCatalog& target, const CBlockList* external)
{
    FindId(kFolders);
    const UINT32 folderCount = Cursor().TakeCount();
    // The external byte follows the folder count, so the count itself is always read in place.
    CExternalSwitch external_switch(*this);
    external_switch.Apply(external);
    CHeaderCursor& cursor = Cursor();
    // Description offsets count from here, so they stay valid in the copied folderCoderData
    // whichever buffer held them.
    const UINT64 start = cursor.position;
    // For example, 10 bytes left allow at most 5 folders of 2 bytes each.
    if (folderCount > cursor.Remaining() / kMinFolderBytes)
        throw CInArchiveException();
    Charge(folderCount, kFolderCost);

    UINT32 coderTotal = 0;
    UINT32 packedTotal = 0;
    for (UINT32 folder = 0; folder < folderCount; folder++) {
        target.folderCoderDataOffsets.push_back(cursor.position - start);
        target.folderFirstCoderSize.push_back(coderTotal);
        target.folderFirstPackedStream.push_back(packedTotal);
        UINT32 coderCount = 0;
        UINT32 packedStreams = 0;
        UINT32 finalCoder = 0;
        ReadFolderGraph(coderCount, packedStreams, finalCoder);
        // finalCoder is below kMaxCoders, so it fits in a byte.
        target.folderFinalCoder.push_back(static_cast<UINT8>(finalCoder));
        // Like any count, the total of coders stays within 0x7FFFFFFF.
        if (coderTotal + coderCount > 0x7FFFFFFF)
            throw CUnsupportedFeatureException();
        coderTotal += coderCount;
        // Folders may not consume more packed streams than the pack info listed; the widening
        // keeps the sum from wrapping.
        if (static_cast<UINT64>(packedTotal) + packedStreams > target.packedStreamCount)
            throw CInArchiveException();
        packedTotal += packedStreams;
    }
    // The trailing entries close the last folder's ranges, so folder f spans entries f to f+1 of
    // each array.
    target.folderCoderDataOffsets.push_back(cursor.position - start);
    target.folderFirstCoderSize.push_back(coderTotal);
    target.folderFirstPackedStream.push_back(packedTotal);
    Charge(cursor.position - start, 1);
    target.folderCoderData.assign(cursor.data + start, cursor.data + cursor.position);
    target.folderCount = folderCount;
    // The cursor is popped here because coder sizes always follow in the main cursor, even when
    // the descriptions were external.
    external_switch.Pop();

    FindId(kCoderOutputSizes);
    CHeaderCursor& sizes = Cursor();
    // Each size takes at least one byte, so a larger total cannot be real.
    if (coderTotal > sizes.Remaining())
        throw CInArchiveException();
    Charge(coderTotal, sizeof(UINT64));
    target.coderOutputSizes.reserve(coderTotal);
    for (UINT32 i = 0; i < coderTotal; i++)
        target.coderOutputSizes.push_back(sizes.TakeNumber());
    for (UINT64 id = sizes.TakeNumber(); id != kEnd; id = sizes.TakeNumber()) {
        if (id == kCrcs)
            ReadDigests(folderCount, target.folderCrcs);
        else
            sizes.SkipSized();
    }
}

// Walks one folder description, skipping method ids and properties, and checks that its bonds form
// a graph the decoder supports. Each coder has one output; bonds join distinct inputs to distinct
// coders; the final coder is the one whose output no bond takes. It returns the coder count, the
// number of inputs fed from packed streams, and the final coder's index. Anything else is an
// unsupported feature.
void CHeaderReader::ReadFolderGraph(UINT32& coderCount, UINT32& packedStreams, UINT32& finalCoder)
{
    CHeaderCursor& cursor = Cursor();
    coderCount = cursor.TakeCount();
    if (coderCount == 0 || coderCount > kMaxCoders)
        throw CUnsupportedFeatureException();
    UINT32 inputTotal = 0;
    for (UINT32 coder = 0; coder < coderCount; coder++) {
        const BYTE flags = cursor.TakeByte();
        if ((flags & kCoderReservedBits) != 0 || (flags & kCoderIdSizeMask) > kMaxMethodIdSize)
            throw CUnsupportedFeatureException();
        cursor.Skip(flags & kCoderIdSizeMask);
        UINT32 inputs = 1;
        if ((flags & kCoderIsComplex) != 0) {
            inputs = cursor.TakeCount();
            if (inputs > kMaxInputs)
                throw CUnsupportedFeatureException();
            // A complex coder must still declare exactly one output.
            if (cursor.TakeCount() != 1)
                throw CUnsupportedFeatureException();
        }
        inputTotal += inputs;
        // The running total stays at most 64, so every input index below fits inputUsed.
        if (inputTotal > kMaxInputs)
            throw CUnsupportedFeatureException();
        if ((flags & kCoderHasProperties) != 0)
            cursor.Skip(cursor.TakeCount());
    }

    // A single simple coder stores neither bonds nor packed-stream indices and reads its one
    // packed stream.
    if (coderCount == 1 && inputTotal == 1) {
        packedStreams = 1;
        finalCoder = 0;
        return;
    }
    // With one output per coder, every coder but the final one feeds its output into some input
    // through a bond.
    const UINT32 bondCount = coderCount - 1;
    if (inputTotal < bondCount)
        throw CUnsupportedFeatureException();
    bool inputUsed[kMaxInputs] = {};
    bool coderUsed[kMaxCoders] = {};
    for (UINT32 bond = 0; bond < bondCount; bond++) {
        const UINT32 input = cursor.TakeCount();
        if (input >= inputTotal || inputUsed[input])
            throw CUnsupportedFeatureException();
        inputUsed[input] = true;
        const UINT32 coder = cursor.TakeCount();
        if (coder >= coderCount || coderUsed[coder])
            throw CUnsupportedFeatureException();
        coderUsed[coder] = true;
    }
    // Inputs not fed by a bond come from packed streams. For example, coders with 1 and 4 inputs
    // give 5 inputs, 1 bond and 4 packed streams.
    packedStreams = inputTotal - bondCount;
    // A lone packed stream's input index is implied, not stored.
    if (packedStreams != 1) {
        for (UINT32 i = 0; i < packedStreams; i++) {
            const UINT32 input = cursor.TakeCount();
            if (input >= inputTotal || inputUsed[input])
                throw CUnsupportedFeatureException();
            inputUsed[input] = true;
        }
    }
    // The bonds mark bondCount distinct coders, so the first unmarked coder is the final one.
    for (finalCoder = 0; finalCoder < coderCount; finalCoder++) {
        if (!coderUsed[finalCoder])
            return;
    }
    throw CUnsupportedFeatureException();
}

// Splits each folder's output into items in three steps. First come the per-folder item counts,
// defaulting to 1. Then come the sizes: all but the last are stored, and the last takes the rest.
// Last come the digests. For example, an output of 100 split into 3 items with stored sizes 30 and
// 50 gives 30, 50, 20.
void CHeaderReader::ReadSubstreamsInfo(CArchiveCatalog& target, CStreamsInfo& info)
{
    CHeaderCursor& cursor = Cursor();
    const UINT32 folderCount = target.folderCount;
    target.folderItemCounts.assign(folderCount, 1);

    UINT64 id = cursor.TakeNumber();
    // Properties before sizes or digests are skipped. The item counts themselves are bounded only
    // later, by the sizes.
    while (id != kEnd && id != kSizes && id != kCrcs) {
        if (id == kFolderItemCounts) {
            for (UINT32 folder = 0; folder < folderCount; folder++)
                target.folderItemCounts[folder] = cursor.TakeCount();
        } else {
            cursor.SkipSized();
        }
        id = cursor.TakeNumber();
    }

    if (id == kSizes) {
        for (UINT32 folder = 0; folder < folderCount; folder++) {
            const UINT32 count = target.folderItemCounts[folder];
            if (count == 0)
                continue;
            // Every size but the last is stored, in one byte at least.
            if (count - 1 > cursor.Remaining())
                throw CInArchiveException();
            Charge(count, kFolderItemCost);
            const UINT64 folderSize = target.FolderOutputSize(folder);
            UINT64 sum = 0;
            for (UINT32 i = 1; i < count; i++) {
                const UINT64 size = cursor.TakeNumber();
                if (size > UINT64_MAX - sum)
                    throw CInArchiveException();
                sum += size;
                // Keeping the running sum within the folder's output leaves the last size
                // non-negative.
                if (sum > folderSize)
                    throw CInArchiveException();
                info.itemSizes.push_back(size);
            }
            info.itemSizes.push_back(folderSize - sum);
        }
        id = cursor.TakeNumber();
    } else {
        // Without stored sizes, a folder can hold at most one item, which then takes the whole
        // output.
        Charge(folderCount, kFolderItemCost);
        for (UINT32 folder = 0; folder < folderCount; folder++) {
            const UINT32 count = target.folderItemCounts[folder];
            if (count > 1)
                throw CInArchiveException();
            if (count == 1)
                info.itemSizes.push_back(target.FolderOutputSize(folder));
        }
    }

    // A single item whose folder has a CRC takes that CRC; it is not stored again.
    auto takesFolderCrc = [&target](UINT32 folder) {
        return target.folderItemCounts[folder] == 1 && target.folderCrcs.IsDefined(folder);
    };
    // Counts only the digests actually stored. For example, folders of 1 item with a CRC and of 3
    // items store 3.
    UINT64 digestCount = 0;
    for (UINT32 folder = 0; folder < folderCount; folder++) {
        if (!takesFolderCrc(folder))
            digestCount += target.folderItemCounts[folder];
    }

    // Every item's digest in folder order: the folder's own for a single item that takes it,
    // else the next stored one where `defined` (null: none stored) says there is one. The item
    // count is bounded by the sizes read above.
    auto collectDigests = [&](const CDefinedVector* defined) {
        info.itemDigests.Clear();
        UINT64 next = 0;
        for (UINT32 folder = 0; folder < folderCount; folder++) {
            if (takesFolderCrc(folder)) {
                info.itemDigests.defined.push_back(true);
                info.itemDigests.values.push_back(target.folderCrcs.values[folder]);
                continue;
            }
            for (UINT32 i = 0; i < target.folderItemCounts[folder]; i++) {
                // next advances only over items without the folder's CRC, matching the digestCount
                // used for the defined vector.
                const bool isDefined = defined != nullptr && defined->IsSet(next++);
                info.itemDigests.defined.push_back(isDefined);
                info.itemDigests.values.push_back(isDefined ? cursor.TakeU32() : 0);
            }
        }
    };
    bool produced = false;
    // A later digest section replaces an earlier one, since collectDigests starts from a cleared
    // list.
    for (; id != kEnd; id = cursor.TakeNumber()) {
        if (id != kCrcs) {
            cursor.SkipSized();
            continue;
        }
        const CDefinedVector defined = cursor.TakeDefinedVector(digestCount);
        // Each defined digest takes 4 bytes, which bounds the vector before anything is read.
        if (defined.definedCount > cursor.Remaining() / 4)
            throw CInArchiveException();
        collectDigests(&defined);
        produced = true;
    }
    // With no digest section, the items still get their entries: those taking a folder CRC are
    // defined, all others are not.
    if (!produced)
        collectDigests(nullptr);
}

// Reads the item count and then every item property, each as a slice of exactly its stored size,
// into catalog.items. Items marked in the empty-stream bits have no data and are directories
// unless marked as empty files. All other items take, in order, the sizes and digests collected in
// info. The returned value is the id after the property list, for the caller's final check.
UINT64 CHeaderReader::ReadItems(CArchiveCatalog& catalog, const CStreamsInfo& info)
{
    const UINT32 itemCount = Cursor().TakeCount();
    // Items beyond those with data have none, and each of them needs a bit of the empty-stream
    // property, which lies in place in what is left of this header.
    const UINT64 dataItems = info.itemSizes.size();
    // For example, 20 items with 4 data items need 16 bits, which is 2 bytes.
    if (itemCount > dataItems && (itemCount - dataItems + 7) / 8 > Cursor().Remaining())
        throw CInArchiveException();
    Charge(itemCount, kItemCost);
    std::vector<bool> emptyStreams;
    std::vector<bool> emptyFiles;
    std::vector<bool> antiBits;
    UINT64 emptyStreamCount = 0;

    for (;;) {
        const UINT64 propertyId = Cursor().TakeNumber();
        if (propertyId == kEnd)
            break;
        const UINT64 size = Cursor().TakeNumber();
        CExternalSwitch property(*this);
        property.PushSlice(size);
        switch (propertyId) {
        case kEmptyStreams:
            // A new empty-stream vector changes the count that empty-file and anti bits are sized
            // by, so the old ones are dropped; those properties must follow this one.
            emptyStreams = Cursor().TakeBitVector(itemCount);
            emptyStreamCount = 0;
            for (bool isEmpty : emptyStreams)
                emptyStreamCount += isEmpty ? 1 : 0;
            emptyFiles.clear();
            antiBits.clear();
            break;
        case kEmptyFiles:
            emptyFiles = Cursor().TakeBitVector(emptyStreamCount);
            break;
        case kAntiItems:
            antiBits = Cursor().TakeBitVector(emptyStreamCount);
            break;
        case kNames:
            ReadNames(catalog, itemCount);
            break;
        case kCreatedTimes:
            ReadDefinedValues(itemCount, catalog.createdTimes);
            break;
        case kAccessedTimes:
            ReadDefinedValues(itemCount, catalog.accessedTimes);
            break;
        case kModifiedTimes:
            ReadDefinedValues(itemCount, catalog.modifiedTimes);
            break;
        case kStartPositions:
            ReadDefinedValues(itemCount, catalog.startPositions);
            break;
        case kAttributes:
            ReadDefinedValues(itemCount, catalog.attributes);
            break;
        case kFiller:
            // Filler should be all zero bytes; other bytes are flagged, not refused.
            while (!Cursor().AtEnd()) {
                if (Cursor().TakeByte() != 0)
                    m_headerError = true;
            }
            break;
        default:
            catalog.unsupportedFeatureWarning = true;
            Cursor().Skip(Cursor().Remaining());
            break;
        }
        // Bytes of a property that its reader did not take make the header malformed.
        if (!Cursor().AtEnd())
            throw CInArchiveException();
        property.Pop();
    }
    const UINT64 nextId = Cursor().TakeNumber();

    // Each item with data must match one stored size. For example, 10 items with 3 empty streams
    // need 7 sizes.
    if (itemCount - emptyStreamCount != info.itemSizes.size())
        throw CUnsupportedFeatureException();

    // The count is bounded now: items with data match the sizes read, and the empty ones were
    // each a stored bit.
    catalog.items.resize(itemCount);
    bool anyAnti = false;
    UINT64 emptyIndex = 0;
    UINT64 dataIndex = 0;
    for (UINT32 i = 0; i < itemCount; i++) {
        CItemRecord& item = catalog.items[i];
        // Without an empty-stream property, every item has data.
        if (!emptyStreams.empty() && emptyStreams[i]) {
            const bool isFile = emptyIndex < emptyFiles.size() && emptyFiles[emptyIndex];
            const bool isAnti = emptyIndex < antiBits.size() && antiBits[emptyIndex];
            item.isDirectory = !isFile;
            anyAnti = anyAnti || isAnti;
            emptyIndex++;
            continue;
        }
        item.hasData = true;
        item.size = info.itemSizes[dataIndex];
        if (info.itemDigests.IsDefined(dataIndex)) {
            item.crcDefined = true;
            item.crc = info.itemDigests.values[dataIndex];
        }
        dataIndex++;
    }
    // Per-item anti flags are kept only when some item is anti. Each empty-stream item takes the
    // next anti bit.
    if (anyAnti) {
        catalog.antiFlags.assign(itemCount, false);
        emptyIndex = 0;
        for (UINT32 i = 0; i < itemCount; i++) {
            if (!emptyStreams[i])
                continue;
            catalog.antiFlags[i] = emptyIndex < antiBits.size() && antiBits[emptyIndex];
            emptyIndex++;
        }
    }
    return nextId;
}

// Reads the names as little-endian 16-bit units, each name ended by a zero unit and stored back to
// back. names keeps all units, terminators included, and nameOffsets holds the start of each name
// plus an end entry. For example, "a" then "bc" give offsets 0, 2, 5.
void CHeaderReader::ReadNames(CArchiveCatalog& catalog, UINT32 itemCount)
{
    CExternalSwitch external_switch(*this);
    external_switch.Apply(m_hasExternal ? &m_external : nullptr);
    CHeaderCursor& cursor = Cursor();
    const UINT64 bytes = cursor.Remaining();
    // Every name needs at least its terminating unit.
    if (static_cast<UINT64>(itemCount) * 2 > bytes)
        throw CInArchiveException();
    const BYTE* p = cursor.data + cursor.position;
    // An odd trailing byte is left out of the units and then shows up in the length check below.
    const UINT64 units = bytes / 2;
    Charge(units, sizeof(wchar_t));
    Charge(static_cast<UINT64>(itemCount) + 1, sizeof(UINT64));
    catalog.names.clear();
    catalog.nameOffsets.clear();
    catalog.nameOffsets.reserve(static_cast<size_t>(itemCount) + 1);
    UINT64 unit = 0;
    for (UINT32 i = 0; i < itemCount; i++) {
        catalog.nameOffsets.push_back(unit);
        for (;;) {
            if (unit >= units)
                throw CInArchiveException();
            const wchar_t c = static_cast<wchar_t>(p[2 * unit] | (p[2 * unit + 1] << 8));
            catalog.names.push_back(c);
            unit++;
            if (c == 0)
                break;
        }
    }
    catalog.nameOffsets.push_back(unit);
    // Bytes left after the last name are flagged, not refused.
    if (unit * 2 != bytes)
        m_headerError = true;
    // The cursor is marked as read whole, so the pops that follow see it consumed.
    cursor.position = cursor.size;
    external_switch.Pop();
}

// Reads a defined vector of count bits in place, then one value per defined item from the cursor
// or an external buffer: 8 bytes when T is 8 bytes wide, otherwise 4. Undefined entries stay 0.
template <class T>
void CHeaderReader::ReadDefinedValues(UINT32 count, CDefinedList<T>& list)
{
    const CDefinedVector defined = Cursor().TakeDefinedVector(count);
    CExternalSwitch external_switch(*this);
    external_switch.Apply(m_hasExternal ? &m_external : nullptr);
    CHeaderCursor& cursor = Cursor();
    // The values are bounded by the bytes present before anything is allocated or charged.
    if (defined.definedCount > cursor.Remaining() / sizeof(T))
        throw CInArchiveException();
    list.Clear();
    // No defined value leaves the list empty, which says the same for much less memory.
    if (defined.definedCount == 0) {
        external_switch.Pop();
        return;
    }
    Charge(count, sizeof(T) + 1);
    list.defined.assign(count, false);
    list.values.assign(count, 0);
    for (UINT32 i = 0; i < count; i++) {
        if (!defined.IsSet(i))
            continue;
        list.defined[i] = true;
        list.values[i] = sizeof(T) == 8 ? static_cast<T>(cursor.TakeU64())
                                        : static_cast<T>(cursor.TakeU32());
    }
    external_switch.Pop();
}

// Assigns items to folders in order. Each item with data fills the next slot of the current
// folder, and folders with no items are passed over. Empty items before a folder's first item get
// no folder; those inside a folder's run get its index. For example, folder counts 2, 0, 1 and
// items with data, empty, data, data give folders 0, 0, 0, 2, and folders 1 and 2 both start at
// item 3.
void CHeaderReader::LinkItemsToFolders(CArchiveCatalog& catalog)
{
    const UINT32 folderCount = catalog.folderCount;
    const UINT32 itemCount = catalog.ItemCount();
    catalog.folderFirstItem.assign(folderCount, 0);
    catalog.itemFolder.assign(itemCount, CArchiveCatalog::kNoFolder);
    const auto itemsIn = [&catalog](UINT32 folder) { return catalog.folderItemCounts[folder]; };

    UINT32 folder = 0;
    UINT32 positionInFolder = 0;
    for (UINT32 i = 0; i < itemCount; i++) {
        const bool hasData = catalog.items[i].hasData;
        if (positionInFolder == 0) {
            if (!hasData)
                continue;
            for (;;) {
                // More items with data than the folders hold is malformed.
                if (folder >= folderCount)
                    throw CInArchiveException();
                catalog.folderFirstItem[folder] = i;
                if (itemsIn(folder) != 0)
                    break;
                folder++;
            }
        }
        catalog.itemFolder[i] = folder;
        if (!hasData)
            continue;
        if (++positionInFolder == itemsIn(folder)) {
            folder++;
            positionInFolder = 0;
        }
    }
    // A partly filled last folder is flagged, and the loop below starts after it.
    if (positionInFolder != 0) {
        m_headerError = true;
        folder++;
    }
    // Folders left without items start at itemCount. Any of them that expected items is flagged.
    for (; folder < folderCount; folder++) {
        catalog.folderFirstItem[folder] = itemCount;
        if (itemsIn(folder) != 0)
            m_headerError = true;
    }
}

// Skips sized properties until id appears. Reaching the end id first makes the header malformed.
void CHeaderReader::FindId(UINT64 id)
{
    for (;;) {
        const UINT64 found = Cursor().TakeNumber();
        if (found == id)
            return;
        if (found == kEnd)
            throw CInArchiveException();
        Cursor().SkipSized();
    }
}

// Reads a defined vector of count bits and then one 4-byte digest per defined entry. Undefined
// entries stay 0 in values, so the list always has count entries.
void CHeaderReader::ReadDigests(UINT64 count, CDefinedList<UINT32>& digests)
{
    const CDefinedVector defined = Cursor().TakeDefinedVector(count);
    CHeaderCursor& cursor = Cursor();
    if (defined.definedCount > cursor.Remaining() / 4)
        throw CInArchiveException();
    Charge(count, sizeof(UINT32) + 1);
    digests.defined.assign(static_cast<size_t>(count), false);
    digests.values.assign(static_cast<size_t>(count), 0);
    for (UINT64 i = 0; i < count; i++) {
        if (!defined.IsSet(static_cast<size_t>(i)))
            continue;
        digests.defined[static_cast<size_t>(i)] = true;
        digests.values[static_cast<size_t>(i)] = cursor.TakeU32();
    }
}
