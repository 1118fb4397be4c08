/*
 * Walks a 7z header, or an encoded header, and records every field it reads as a CHeaderField with
 * its offset, length and kind, along with the streams, folders and coders it describes. CMapper
 * keeps one read position and an end limit; each read helper checks the bytes left, appends a
 * field and advances the position, and throws CMapEnd when a read would pass the limit. MapHeader
 * catches that and returns what was mapped so far, marked incomplete. In the files section each
 * property is read with the limit narrowed to its own declared length, so a property that does not
 * parse is skipped and mapping goes on after it.
 */
#include "fuzz/HeaderMap.h"

#include "fuzz/SevenZipBytes.h"

namespace {

// Thrown when a read runs past the bytes that hold it.
struct CMapEnd {};

// Section and property IDs of the 7z header, each read as a 7z number through Id().
enum : uint64_t {
    kEnd = 0,
    kHeader = 1,
    kArchiveProperties = 2,
    kAdditionalStreams = 3,
    kMainStreams = 4,
    kFilesInfo = 5,
    kPackInfo = 6,
    kUnpackInfo = 7,
    kSubStreamsInfo = 8,
    kSize = 9,
    kCrc = 10,
    kFolder = 11,
    kCoderOutputSizes = 12,
    kItemCounts = 13,
    kEmptyStream = 14,
    kEmptyFile = 15,
    kAnti = 16,
    kNames = 17,
    kCreated = 18,
    kAccessed = 19,
    kModified = 20,
    kAttributes = 21,
    kEncodedHeader = 23,
    kStartPositions = 24,
    kFiller = 25,
};

class CMapper {
public:
    CMapper(const uint8_t* data, size_t size, CHeaderMap& map)
        : m_data(data), m_end(size), m_map(map)
    {
    }

    // An encoded header holds only a streams info that says where the real header is packed, so
    // reaching its end makes the map complete. A plain header goes through the optional sections
    // in the fixed order properties, additional streams, main streams, files, and is complete only
    // if an end ID follows them. Any other first ID leaves just that one field, with the map
    // incomplete.
    void Run()
    {
        const uint64_t first = Id();
        if (first == kEncodedHeader) {
            m_map.encoded = true;
            StreamsInfo(m_map.streams);
            m_map.complete = true;
            return;
        }
        if (first != kHeader)
            return;
        uint64_t id = Id();
        if (id == kArchiveProperties) {
            for (;;) {
                if (Id() == kEnd)
                    break;
                // Archive properties are not looked into: each is an ID, a length and that many
                // skipped bytes, until an end ID.
                Raw(EFieldKind::Skipped, static_cast<size_t>(Length()));
            }
            id = Id();
        }
        if (id == kAdditionalStreams) {
            // Additional streams are mapped into a local so that their fields are recorded without
            // overwriting the main streams.
            CMappedStreams additional;
            StreamsInfo(additional);
            id = Id();
        }
        if (id == kMainStreams) {
            StreamsInfo(m_map.streams);
            id = Id();
        }
        if (id == kFilesInfo) {
            Items();
            id = Id();
        }
        m_map.complete = id == kEnd;
    }

private:
    // Inside an items property the limit is that property's end, not the header's.
    size_t Left() const { return m_end - m_position; }

    void Need(uint64_t bytes) const
    {
        if (bytes > Left())
            throw CMapEnd();
    }

    // Records a field starting at the current position and moves past it, so the field list always
    // follows the read order and offsets only grow.
    size_t Add(EFieldKind kind, bool number, size_t length, uint64_t value)
    {
        CHeaderField field;
        field.kind = kind;
        field.number = number;
        field.offset = m_position;
        field.length = length;
        field.value = value;
        field.enclosingLength = m_enclosing;
        m_map.fields.push_back(field);
        m_position += length;
        return m_map.fields.size() - 1;
    }

    uint64_t Number(EFieldKind kind)
    {
        uint64_t value = 0;
        size_t length = 0;
        if (!NSevenZipBytes::ReadNumber(m_data + m_position, Left(), value, length))
            throw CMapEnd();
        Add(kind, /*number=*/true, length, value);
        return value;
    }

    uint64_t Id() { return Number(EFieldKind::Id); }

    // A count that the remaining bytes could possibly describe, so that loops stay bounded.
    uint64_t Count(EFieldKind kind = EFieldKind::Count)
    {
        // Each counted element takes at least one bit of the header, so with 10 bytes left any
        // count above 88 is rejected before a loop or allocation uses it.
        const uint64_t value = Number(kind);
        if (value > static_cast<uint64_t>(Left()) * 8 + 8)
            throw CMapEnd();
        return value;
    }

    uint64_t Length() { return Number(EFieldKind::PropertyLength); }

    uint8_t Byte(EFieldKind kind)
    {
        Need(1);
        const uint8_t value = m_data[m_position];
        Add(kind, /*number=*/false, 1, value);
        return value;
    }

    // A zero-length span adds no field, so an empty property body leaves nothing in the map.
    void Raw(EFieldKind kind, size_t length)
    {
        Need(length);
        if (length != 0)
            Add(kind, /*number=*/false, length, 0);
    }

    uint32_t RawU32(EFieldKind kind)
    {
        Need(4);
        const uint32_t value = static_cast<uint32_t>(
            NSevenZipBytes::LoadLe(m_data + m_position, 4));
        Add(kind, /*number=*/false, 4, value);
        return value;
    }

    // Bits are packed most significant first: bit i sits in byte i/8 under mask 0x80 >> (i % 8).
    // For a count of 10, two bytes are read and bit 8 is the top bit of the second. The bytes are
    // recorded as a single raw field.
    std::vector<bool> Bits(uint64_t count, EFieldKind kind)
    {
        const size_t bytes = static_cast<size_t>((count + 7) / 8);
        Need(bytes);
        std::vector<bool> bits(static_cast<size_t>(count));
        for (uint64_t i = 0; i < count; i++)
            bits[static_cast<size_t>(i)] = (m_data[m_position + i / 8] & (0x80 >> (i % 8))) != 0;
        Raw(kind, bytes);
        return bits;
    }

    // A nonzero first byte means every entry is defined and no bitmap follows; zero means a bitmap
    // of count bits follows.
    std::vector<bool> DefinedVector(uint64_t count)
    {
        if (Byte(EFieldKind::Defined) != 0)
            return std::vector<bool>(static_cast<size_t>(count), true);
        return Bits(count, EFieldKind::Defined);
    }

    void External()
    {
        // Data kept in additional streams is not followed: the map ends there.
        if (Byte(EFieldKind::External) != 0)
            throw CMapEnd();
    }

    // Each optional section is entered only if its ID comes next, in the order pack info, unpack
    // info, substreams; the ID read after the last section present is consumed as the streams
    // info's end marker.
    void StreamsInfo(CMappedStreams& streams)
    {
        streams.present = true;
        uint64_t id = Id();
        if (id == kPackInfo) {
            streams.packPosition = Number(EFieldKind::Position);
            // The number of packed streams; both the sizes and the CRC vector repeat per stream.
            const uint64_t count = Count();
            for (;;) {
                id = Id();
                if (id == kEnd)
                    break;
                if (id == kSize) {
                    for (uint64_t i = 0; i < count; i++)
                        streams.packSizes.push_back(Number(EFieldKind::Size));
                } else if (id == kCrc) {
                    const std::vector<bool> defined = DefinedVector(count);
                    for (bool one : defined) {
                        if (one)
                            RawU32(EFieldKind::Crc);
                    }
                } else {
                    Raw(EFieldKind::Skipped, static_cast<size_t>(Length()));
                }
            }
            id = Id();
        }
        if (id == kUnpackInfo) {
            UnpackInfo(streams);
            id = Id();
        }
        if (id == kSubStreamsInfo) {
            SubStreams(streams);
            id = Id();
        }
    }

    void UnpackInfo(CMappedStreams& streams)
    {
        // The unpack info must open with the folder list, and its external byte must be zero, or
        // mapping stops.
        if (Id() != kFolder)
            throw CMapEnd();
        const uint64_t folderCount = Count();
        External();
        // folderCount went through Count, so this allocation stays in proportion to the header
        // bytes left.
        streams.folders.resize(static_cast<size_t>(folderCount));
        for (CMappedFolder& folder : streams.folders)
            Folder(folder);
        if (Id() != kCoderOutputSizes)
            throw CMapEnd();
        // One output size is read per coder, so a coder with several outputs is mapped as if it
        // had one.
        for (CMappedFolder& folder : streams.folders) {
            for (size_t i = 0; i < folder.coders.size(); i++)
                folder.outputSizes.push_back(Number(EFieldKind::Size));
        }
        for (;;) {
            const uint64_t id = Id();
            if (id == kEnd)
                break;
            if (id == kCrc) {
                // Folder CRCs are stored on the folders so that SubStreams can leave out
                // single-stream folders whose CRC is already known.
                const std::vector<bool> defined = DefinedVector(folderCount);
                for (size_t i = 0; i < defined.size(); i++) {
                    if (defined[i]) {
                        streams.folders[i].crcDefined = true;
                        streams.folders[i].crc = RawU32(EFieldKind::Crc);
                    }
                }
            } else {
                Raw(EFieldKind::Skipped, static_cast<size_t>(Length()));
            }
        }
    }

    // The flags byte carries the method ID length in its low nibble, 0x10 for a coder with its own
    // stream counts and 0x20 for properties that follow. The ID bytes are folded in big-endian
    // order, so bytes 03 01 01 give 0x030101.
    void Folder(CMappedFolder& folder)
    {
        const uint64_t coderCount = Count();
        uint64_t inputs = 0;
        for (uint64_t c = 0; c < coderCount; c++) {
            const uint8_t flags = Byte(EFieldKind::CoderFlags);
            const size_t idLength = flags & 0x0F;
            Need(idLength);
            CMappedCoder coder;
            for (size_t i = 0; i < idLength; i++)
                coder.methodId = (coder.methodId << 8) | m_data[m_position + i];
            Raw(EFieldKind::MethodId, idLength);
            uint64_t coderInputs = 1;
            if ((flags & 0x10) != 0) {
                coderInputs = Count(EFieldKind::StreamCount);
                // The output count is recorded but not used: bonds are counted as one fewer than
                // coders.
                Count(EFieldKind::StreamCount);
            }
            inputs += coderInputs;
            if ((flags & 0x20) != 0) {
                const uint64_t size = Number(EFieldKind::PropertySize);
                Need(size);
                coder.propertiesOffset = m_position;
                coder.propertiesLength = static_cast<size_t>(size);
                Raw(EFieldKind::Properties, static_cast<size_t>(size));
            }
            folder.coders.push_back(coder);
        }
        const uint64_t bonds = coderCount == 0 ? 0 : coderCount - 1;
        for (uint64_t b = 0; b < bonds; b++) {
            Number(EFieldKind::BondIndex);
            Number(EFieldKind::BondIndex);
        }
        if (inputs < bonds)
            throw CMapEnd();
        // Packed streams are the inputs that no bond feeds, and a single one has an implied index.
        // For example, two one-input coders and one bond leave one packed stream and no index to
        // read.
        const uint64_t packed = inputs - bonds;
        if (packed > 1) {
            for (uint64_t p = 0; p < packed; p++)
                Number(EFieldKind::BondIndex);
        }
    }

    void SubStreams(CMappedStreams& streams)
    {
        // Each folder holds one unpacked stream unless item counts follow. With counts, a folder
        // stores count - 1 sizes, because the last size follows from the folder's output.
        std::vector<uint64_t> counts(streams.folders.size(), 1);
        uint64_t id = Id();
        if (id == kItemCounts) {
            for (uint64_t& count : counts)
                count = Count();
            id = Id();
        }
        if (id == kSize) {
            for (uint64_t count : counts) {
                for (uint64_t i = 1; i < count; i++)
                    Number(EFieldKind::Size);
            }
            id = Id();
        }
        // Streams that need a digest here are all of them, except the single stream of a folder
        // whose CRC the unpack info already gave. For counts {1, 3} with folder 0 CRC-defined,
        // that gives 3.
        uint64_t digests = 0;
        for (size_t f = 0; f < counts.size(); f++) {
            if (!(counts[f] == 1 && streams.folders[f].crcDefined))
                digests += counts[f];
        }
        while (id != kEnd) {
            if (id == kCrc) {
                // digests is a sum and did not pass through Count, so it gets the same bound here
                // before the vector is built.
                if (digests > static_cast<uint64_t>(Left()) * 8 + 8)
                    throw CMapEnd();
                const std::vector<bool> defined = DefinedVector(digests);
                for (bool one : defined) {
                    if (one)
                        RawU32(EFieldKind::Crc);
                }
            } else {
                Raw(EFieldKind::Skipped, static_cast<size_t>(Length()));
            }
            id = Id();
        }
    }

    // Each property is an ID, a length and a body. The body is read with m_end narrowed to its end
    // and m_enclosing pointing at its length field, so every field inside knows which length
    // covers it. Afterwards the position jumps to the body's end, whatever the property read, and
    // the outer limit is restored.
    void Items()
    {
        const uint64_t itemCount = Count();
        // Count has already limited the value by the header size before it is narrowed to 32 bits.
        m_map.itemCount = static_cast<uint32_t>(itemCount);
        uint64_t emptyStreams = 0;
        for (;;) {
            const uint64_t type = Id();
            if (type == kEnd)
                break;
            const uint64_t size = Length();
            Need(size);
            const size_t sliceEnd = m_position + static_cast<size_t>(size);
            const size_t outerEnd = m_end;
            const int outerEnclosing = m_enclosing;
            m_end = sliceEnd;
            // The field added last is the PropertyLength just read by Length().
            m_enclosing = static_cast<int>(m_map.fields.size()) - 1;
            try {
                ItemProperty(type, itemCount, emptyStreams);
            } catch (const CMapEnd&) {
                // A property the map cannot follow is skipped as a whole; the rest still maps.
            }
            m_position = sliceEnd;
            m_end = outerEnd;
            m_enclosing = outerEnclosing;
        }
    }

    void ItemProperty(uint64_t type, uint64_t itemCount, uint64_t& emptyStreams)
    {
        switch (type) {
        case kEmptyStream: {
            const std::vector<bool> bits = Bits(itemCount, EFieldKind::Bits);
            // The empty-file and anti vectors have one bit per empty stream, so this count sets
            // their length; if they come before this property they read zero bits.
            emptyStreams = 0;
            for (bool one : bits)
                emptyStreams += one ? 1 : 0;
            break;
        }
        case kEmptyFile:
        case kAnti:
            Bits(emptyStreams, EFieldKind::Bits);
            break;
        case kNames:
            External();
            // All names take the rest of the property as one raw field, not one field per item.
            Raw(EFieldKind::Names, Left());
            break;
        case kCreated:
        case kAccessed:
        case kModified:
        case kStartPositions:
        case kAttributes: {
            // A defined vector, the external byte, then 8 bytes for each defined time or start
            // position, or 4 for each defined attribute word.
            const std::vector<bool> defined = DefinedVector(itemCount);
            External();
            const bool attributes = type == kAttributes;
            for (bool one : defined) {
                if (one)
                    Raw(attributes ? EFieldKind::Attributes : EFieldKind::Time, attributes ? 4 : 8);
            }
            break;
        }
        default:
            Raw(EFieldKind::Skipped, Left());
            break;
        }
    }

    const uint8_t* m_data;
    size_t m_position = 0;
    size_t m_end;          // reads stop here: the header's end or the property's
    int m_enclosing = -1;  // the PropertyLength field of the property being read
    CHeaderMap& m_map;
};

}  // namespace

// Fields recorded before the throw stay in the map; only complete is cleared.
CHeaderMap MapHeader(const uint8_t* data, size_t size)
{
    CHeaderMap map;
    CMapper mapper(data, size, map);
    try {
        mapper.Run();
    } catch (const CMapEnd&) {
        map.complete = false;
    }
    return map;
}
