/*
 * Reads the start header of a 7z archive, fetches the next header through IArchiveBytes, and walks
 * it with a byte cursor to fill a CArchiveLayout. When the header is encoded, ReadStreams first
 * parses the description of its packed stream and UnpackHeader decodes it with liblzma (or copies
 * it). The decoded header is then parsed from the start. The main streams give each folder's
 * method names, dictionary size, and packed and unpacked sizes, and the items section gives the
 * counts of files, empty files and directories. Every format error is thrown as a CMalformed and
 * becomes an error string at the single catch in ReadArchiveLayout.
 */
#include "ArchiveLayout.h"

#include <lzma.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "archive/SevenZipFormat.h"

using namespace NArchive::N7z;

namespace {

// Thrown by the cursor on any byte that breaks the format; caught in ReadArchiveLayout.
struct CMalformed {
    // Shown to the caller after the prefix "the archive's header is malformed: ".
    std::string m_reason;
};

// Holds a reference to the byte vector rather than a copy, so the vector must outlive the cursor;
// every read is bounds-checked and throws instead of returning a status.
class CCursor {
public:
    explicit CCursor(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {}

    uint8_t Byte()
    {
        if (m_position >= m_bytes.size())
            throw CMalformed{"the header ends early"};
        return m_bytes[m_position++];
    }
    // 7z variable-length number: each leading one bit of the first byte adds one little-endian
    // byte, and the first byte's remaining low bits become the top bits. Example: 0x81 0x02 reads
    // 0x02, then 0x81 & 0x3F = 1 is shifted up by 8, giving 0x102; a first byte of 0xFF takes all
    // eight following bytes.
    uint64_t Number()
    {
        const uint8_t first = Byte();
        uint8_t mask = 0x80;
        uint64_t value = 0;
        for (int i = 0; i < 8; ++i) {
            if ((first & mask) == 0) {
                return value | (static_cast<uint64_t>(first & (mask - 1)) << (8 * i));
            }
            value |= static_cast<uint64_t>(Byte()) << (8 * i);
            mask >>= 1;
        }
        return value;
    }
    // A count that must be small enough to loop over.
    uint64_t Count(uint64_t limit)
    {
        const uint64_t value = Number();
        if (value > limit)
            throw CMalformed{"a count in the header is out of range"};
        return value;
    }
    void Skip(uint64_t size)
    {
        // Compares against the bytes left rather than adding to the position, so a huge size
        // cannot wrap the sum.
        if (size > m_bytes.size() - m_position)
            throw CMalformed{"the header ends early"};
        m_position += static_cast<size_t>(size);
    }
    void Expect(uint8_t id)
    {
        if (Byte() != id)
            throw CMalformed{"unexpected property in the header"};
    }
    // Bits run from the most significant bit down, with a fresh byte every eight; count 10 reads
    // two bytes and uses only the top two bits of the second.
    std::vector<bool> Bits(uint64_t count)
    {
        std::vector<bool> bits;
        uint8_t byte = 0;
        for (uint64_t i = 0; i < count; ++i) {
            if (i % 8 == 0)
                byte = Byte();
            bits.push_back((byte & (0x80 >> (i % 8))) != 0);
        }
        return bits;
    }
    // A nonzero first byte means every stream has a CRC; otherwise a bit vector marks the ones
    // that do. Each CRC takes four bytes, so count 3 with bits 101 skips 8 bytes.
    void SkipDigests(uint64_t count)
    {
        const uint8_t allDefined = Byte();
        uint64_t defined = count;
        if (allDefined == 0) {
            defined = 0;
            for (bool bit : Bits(count))
                defined += bit ? 1 : 0;
        }
        Skip(4 * defined);
    }

private:
    const std::vector<uint8_t>& m_bytes;
    size_t m_position = 0;
};

constexpr uint64_t kCountLimit = 1 << 24;

// m_outStreams stays 1 unless the coder's flags mark it complex.
struct CCoder {
    std::vector<uint8_t> m_id;
    std::vector<uint8_t> m_properties;
    uint64_t m_outStreams = 1;
};

// m_boundOutputs keeps the output index of each bind pair; m_unpackSizes has one size per coder
// output; m_unpackStreams stays 1 when the header gives no item counts.
struct CFolderRecord {
    std::vector<CCoder> m_coders;
    std::vector<uint64_t> m_boundOutputs;
    uint64_t m_packedStreams = 1;
    std::vector<uint64_t> m_unpackSizes;
    uint64_t m_unpackStreams = 1;
};

struct CStreams {
    uint64_t m_packPosition = 0;
    std::vector<uint64_t> m_packSizes;
    std::vector<CFolderRecord> m_folders;
};

// The low flag bits give the ID length. Bind pairs number outputs - 1, and only each pair's output
// index is kept. Packed inputs are the inputs no pair feeds. Example: three one-in coders plus a
// four-in coder give 7 inputs and 4 outputs, so 3 pairs and 4 packed streams.
CFolderRecord ReadFolder(CCursor& cursor)
{
    CFolderRecord folder;
    uint64_t inputs = 0;
    uint64_t outputs = 0;
    const uint64_t coders = cursor.Count(64);
    for (uint64_t i = 0; i < coders; ++i) {
        CCoder coder;
        const uint8_t flags = cursor.Byte();
        for (int k = 0; k < (flags & kCoderIdSizeMask); ++k)
            coder.m_id.push_back(cursor.Byte());
        uint64_t in = 1;
        if (flags & kCoderIsComplex) {
            in = cursor.Count(64);
            coder.m_outStreams = cursor.Count(64);
        }
        if (flags & kCoderHasProperties) {
            const uint64_t size = cursor.Count(1 << 16);
            for (uint64_t k = 0; k < size; ++k)
                coder.m_properties.push_back(cursor.Byte());
        }
        inputs += in;
        outputs += coder.m_outStreams;
        folder.m_coders.push_back(coder);
    }
    // Also keeps outputs - 1 below from wrapping around to a huge count.
    if (outputs == 0)
        throw CMalformed{"a folder without output"};
    for (uint64_t i = 0; i + 1 < outputs; ++i) {
        cursor.Number();
        folder.m_boundOutputs.push_back(cursor.Number());
    }
    if (inputs < outputs - 1)
        throw CMalformed{"a folder with too few inputs"};
    folder.m_packedStreams = inputs - (outputs - 1);
    // A single packed stream's input index is implied; only with several are their indices listed,
    // and they are skipped here.
    if (folder.m_packedStreams > 1) {
        for (uint64_t i = 0; i < folder.m_packedStreams; ++i)
            cursor.Number();
    }
    return folder;
}

// The final output is the first one that no bind pair consumes. With two outputs and output 1
// bound, size 0 is returned; 0 if every output is bound.
uint64_t FolderUnpackSize(const CFolderRecord& folder)
{
    for (size_t i = 0; i < folder.m_unpackSizes.size(); ++i) {
        bool bound = false;
        for (uint64_t output : folder.m_boundOutputs)
            bound = bound || output == i;
        if (!bound)
            return folder.m_unpackSizes[i];
    }
    return 0;
}

// Optional sections come in a fixed order (pack info, unpack info, substreams), each closed by
// kEnd, with a last kEnd after them. Only pack sizes, folders and item counts are kept; CRCs and
// item sizes are skipped.
CStreams ReadStreams(CCursor& cursor)
{
    CStreams streams;
    uint8_t id = cursor.Byte();
    if (id == kPackInfo) {
        streams.m_packPosition = cursor.Number();
        const uint64_t count = cursor.Count(kCountLimit);
        for (id = cursor.Byte(); id != kEnd; id = cursor.Byte()) {
            if (id == kSizes) {
                for (uint64_t i = 0; i < count; ++i)
                    streams.m_packSizes.push_back(cursor.Number());
            } else if (id == kCrcs) {
                cursor.SkipDigests(count);
            } else {
                throw CMalformed{"unexpected property in the pack information"};
            }
        }
        id = cursor.Byte();
    }
    if (id == kUnpackInfo) {
        cursor.Expect(kFolders);
        const uint64_t count = cursor.Count(kCountLimit);
        // The byte after the folder count must be zero: folder records inline in the header.
        if (cursor.Byte() != 0)
            throw CMalformed{"external folders are not supported"};
        for (uint64_t i = 0; i < count; ++i)
            streams.m_folders.push_back(ReadFolder(cursor));
        // Output sizes come after all folders are read, since each folder's count of outputs must
        // already be known.
        cursor.Expect(kCoderOutputSizes);
        for (CFolderRecord& folder : streams.m_folders) {
            uint64_t outputs = 0;
            for (const CCoder& coder : folder.m_coders)
                outputs += coder.m_outStreams;
            for (uint64_t i = 0; i < outputs; ++i)
                folder.m_unpackSizes.push_back(cursor.Number());
        }
        for (id = cursor.Byte(); id != kEnd; id = cursor.Byte()) {
            if (id != kCrcs)
                throw CMalformed{"unexpected property in the folder information"};
            cursor.SkipDigests(count);
        }
        id = cursor.Byte();
    }
    if (id == kSubstreamsInfo) {
        id = cursor.Byte();
        // Without this property every folder keeps one item.
        if (id == kFolderItemCounts) {
            for (CFolderRecord& folder : streams.m_folders) {
                folder.m_unpackStreams = cursor.Count(kCountLimit);
            }
            id = cursor.Byte();
        }
        if (id == kSizes) {
            for (const CFolderRecord& folder : streams.m_folders) {
                // A folder of n items lists n - 1 sizes, the last being implied, so a folder of
                // zero or one item lists none.
                for (uint64_t i = 1; i < folder.m_unpackStreams; ++i)
                    cursor.Number();
            }
            id = cursor.Byte();
        }
        while (id != kEnd) {
            if (id != kCrcs)
                throw CMalformed{"unexpected property in the stream information"};
            uint64_t streamsWithoutCrc = 0;
            for (const CFolderRecord& folder : streams.m_folders) {
                streamsWithoutCrc += folder.m_unpackStreams;
            }
            cursor.SkipDigests(streamsWithoutCrc);
            id = cursor.Byte();
        }
        id = cursor.Byte();
    }
    if (id != kEnd)
        throw CMalformed{"unexpected property in the stream information"};
    return streams;
}

// The first pass reads each property's type and size. Empty-stream bits cover every file, and
// empty-file bits cover only the empty-stream files; all other properties are skipped by size.
void ReadFiles(CCursor& cursor, CArchiveLayout& layout)
{
    const uint64_t files = cursor.Count(kCountLimit);
    std::vector<bool> emptyStream(files, false);
    std::vector<bool> emptyFile;
    for (;;) {
        const uint64_t type = cursor.Number();
        if (type == kEnd)
            break;
        const uint64_t size = cursor.Number();
        if (type == kEmptyStreams) {
            emptyStream = cursor.Bits(files);
        } else if (type == kEmptyFiles) {
            // The empty-file count is taken from the empty-stream bits read so far, so it is right
            // only when that property comes first.
            uint64_t empties = 0;
            for (bool bit : emptyStream)
                empties += bit ? 1 : 0;
            emptyFile = cursor.Bits(empties);
        } else {
            cursor.Skip(size);
        }
    }
    size_t emptyIndex = 0;
    // Example: four entries, empty-stream bits 0110, empty-file bits 10: entries 0 and 3 are
    // files, entry 1 is an empty file, entry 2 is a directory, giving 3 files, 1 empty file and 1
    // directory.
    for (uint64_t i = 0; i < files; ++i) {
        if (!emptyStream[i]) {
            ++layout.m_files;
            continue;
        }
        // An empty-stream entry with no empty-file bit counts as a directory.
        const bool isFile = emptyIndex < emptyFile.size() && emptyFile[emptyIndex];
        ++emptyIndex;
        if (isFile) {
            ++layout.m_files;
            ++layout.m_emptyFiles;
        } else {
            ++layout.m_directories;
        }
    }
}

// Unpacks a header folder of one LZMA, LZMA2 or copy coder.
std::vector<uint8_t> UnpackHeader(IArchiveBytes& file, uint64_t start, const CStreams& streams)
{
    // Only the simplest packing is accepted: one folder with one packed stream and one coder.
    if (streams.m_folders.size() != 1 || streams.m_packSizes.size() != 1 ||
        streams.m_folders[0].m_coders.size() != 1) {
        throw CMalformed{"the header is packed in a way inspect does not read"};
    }
    const CFolderRecord& folder = streams.m_folders[0];
    const CCoder& coder = folder.m_coders[0];
    const uint64_t packedSize = streams.m_packSizes[0];
    const uint64_t unpackedSize = FolderUnpackSize(folder);
    // Caps of 64 MiB packed and 256 MiB unpacked bound both buffer allocations.
    if (packedSize > (64u << 20) || unpackedSize > (256u << 20)) {
        throw CMalformed{"the packed header is implausibly large"};
    }
    std::vector<uint8_t> packed(packedSize);
    // The pack position counts from the end of the start header, as the next-header offset does.
    if (!file.ReadAt(start + kStartHeaderSize + streams.m_packPosition, packed.data(),
                     packed.size())) {
        throw CMalformed{"the packed header lies beyond the end of the file"};
    }
    const std::string name = MethodName(coder.m_id);
    if (name == "Copy")
        return packed;
    // liblzma reads filter arrays up to an entry whose id is LZMA_VLI_UNKNOWN, so the second entry
    // ends the chain.
    lzma_filter filters[2] = {{LZMA_VLI_UNKNOWN, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (name == "LZMA") {
        filters[0].id = LZMA_FILTER_LZMA1;
    } else if (name == "LZMA2") {
        filters[0].id = LZMA_FILTER_LZMA2;
    } else {
        throw CMalformed{"the header is packed with " + name + ", which inspect does not read"};
    }
    if (lzma_properties_decode(&filters[0], nullptr, coder.m_properties.data(),
                               coder.m_properties.size()) != LZMA_OK) {
        throw CMalformed{"the header's coder properties are malformed"};
    }
    lzma_stream stream = LZMA_STREAM_INIT;
    const lzma_ret started = lzma_raw_decoder(&stream, filters);
    // The options that lzma_properties_decode allocated are freed right after the decoder is set
    // up, whether that succeeded or not.
    free(filters[0].options);
    if (started != LZMA_OK)
        throw CMalformed{"liblzma cannot decode the header"};
    std::vector<uint8_t> header(unpackedSize);
    stream.next_in = packed.data();
    stream.avail_in = packed.size();
    stream.next_out = header.data();
    stream.avail_out = header.size();
    // The header's size is known and LZMA streams here carry no end marker: decoding stops once
    // the output is full.
    for (;;) {
        // The loop ends on any return other than LZMA_OK, on a full buffer, or on a call that
        // produced no output, so truncated input cannot spin forever.
        const size_t before = stream.avail_out;
        const lzma_ret result = lzma_code(&stream, LZMA_RUN);
        if (result != LZMA_OK || stream.avail_out == 0 || stream.avail_out == before)
            break;
    }
    const bool complete = stream.avail_out == 0;
    lzma_end(&stream);
    if (!complete)
        throw CMalformed{"the packed header does not decode"};
    return header;
}

}  // namespace

// Builds the hex text and the big-endian value of the ID in one pass. A known value maps to its
// name; otherwise the ID is reported as "method " followed by its hex, e.g. {0x03, 0x01} gives
// "method 0301" if no entry matches.
std::string MethodName(const std::vector<uint8_t>& id)
{
    static const struct {
        uint64_t m_id;
        const char* m_name;
    } kMethods[] = {
        {kMethodCopy, "Copy"},     {kMethodLzma, "LZMA"},   {kMethodLzma2, "LZMA2"},
        {kMethodDelta, "Delta"},   {kMethodBcj, "BCJ"},     {kMethodBcj2, "BCJ2"},
        {kMethodPpc, "PPC"},       {kMethodIa64, "IA64"},   {kMethodArm, "ARM"},
        {kMethodArmThumb, "ARMT"}, {kMethodSparc, "SPARC"}, {kMethodDeflate, "Deflate"},
        {kMethodBzip2, "BZip2"},   {kMethodPpmd, "PPMD"},   {kMethodAes256, "AES-256"},
        {kMethodArm64, "ARM64"},
    };
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    uint64_t value = 0;
    for (uint8_t byte : id) {
        hex.push_back(kDigits[byte >> 4]);
        hex.push_back(kDigits[byte & 15]);
        value = value << 8 | byte;
    }
    // An ID of more than eight bytes, or none, names nothing.
    if (!id.empty() && id.size() <= kMaxMethodIdSize) {
        for (const auto& method : kMethods) {
            if (value == method.m_id)
                return method.m_name;
        }
    }
    return "method " + (hex.empty() ? std::string("(none)") : hex);
}

// LZMA's first property byte is skipped, and the next four hold the dictionary size little-endian.
// Example for LZMA2: property 18 gives 2 << 20 (2 MiB), 19 gives 3 << 20, and 0 gives 4096.
uint64_t CoderDictionarySize(const std::vector<uint8_t>& id, const std::vector<uint8_t>& properties)
{
    uint64_t value = 0;
    for (uint8_t byte : id)
        value = value << 8 | byte;
    // Longer IDs would have shifted their first bytes out of the value, so they name no method.
    if (id.size() > kMaxMethodIdSize)
        return 0;
    if (value == kMethodLzma && properties.size() == 5) {
        return static_cast<uint64_t>(properties[1]) | static_cast<uint64_t>(properties[2]) << 8 |
               static_cast<uint64_t>(properties[3]) << 16 |
               static_cast<uint64_t>(properties[4]) << 24;
    }
    if (value == kMethodLzma2 && properties.size() == 1 && properties[0] <= 40) {
        // Property 40 stands for 4 GiB - 1; below it, 2 or 3 times a power of two.
        const uint8_t property = properties[0];
        if (property == 40)
            return 0xFFFFFFFFULL;
        return static_cast<uint64_t>(2 | (property & 1)) << (property / 2 + 11);
    }
    return 0;
}

// A file that fails to open only shows up later, when every ReadAt returns false.
CFileArchiveBytes::CFileArchiveBytes(const std::filesystem::path& path)
    : m_file(path, std::ios::binary)
{
}

bool CFileArchiveBytes::ReadAt(uint64_t offset, uint8_t* out, size_t size)
{
    // Clears the eof and fail bits left by an earlier short read, which would otherwise make the
    // seek and read fail.
    m_file.clear();
    m_file.seekg(static_cast<std::streamoff>(offset));
    m_file.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(size));
    // A read that runs past the end of the file returns fewer bytes and so counts as a failure.
    return static_cast<size_t>(m_file.gcount()) == size;
}

bool ReadArchiveLayoutOfFile(const std::filesystem::path& path, uint64_t start,
                             CArchiveLayout& layout, std::string& error)
{
    CFileArchiveBytes bytes(path);
    return ReadArchiveLayout(bytes, start, layout, error);
}

bool ReadArchiveLayout(IArchiveBytes& file, uint64_t start, CArchiveLayout& layout,
                       std::string& error)
{
    // Resets the layout first; on failure it may still hold whatever was filled before the error.
    layout = CArchiveLayout();
    uint8_t startHeader[kStartHeaderSize];
    if (!file.ReadAt(start, startHeader, sizeof(startHeader))) {
        error = "the start header lies beyond the end of the file";
        return false;
    }
    uint64_t nextOffset = 0;
    uint64_t nextSize = 0;
    // Both fields are 8-byte little-endian, so the loop starts at the last byte and shifts each
    // one down.
    for (int i = 7; i >= 0; --i) {
        nextOffset = nextOffset << 8 | startHeader[kNextHeaderOffsetAt + i];
        nextSize = nextSize << 8 | startHeader[kNextHeaderSizeAt + i];
    }
    layout.m_archiveSize = kStartHeaderSize + nextOffset + nextSize;
    // A next header of size zero is an empty archive; only m_archiveSize is set.
    if (nextSize == 0)
        return true;
    if (nextSize > (64u << 20)) {
        error = "the archive's header is implausibly large";
        return false;
    }
    std::vector<uint8_t> header(nextSize);
    if (!file.ReadAt(start + kStartHeaderSize + nextOffset, header.data(), header.size())) {
        error = "the archive's header lies beyond the end of the file";
        return false;
    }
    try {
        {
            // The probe only peeks at the first byte. The block ends it before the second cursor
            // parses the header, which by then may hold the decoded bytes.
            CCursor probe(header);
            if (probe.Byte() == kEncodedHeader) {
                layout.m_encodedHeader = true;
                header = UnpackHeader(file, start, ReadStreams(probe));
            }
        }
        CCursor cursor(header);
        // The header is decoded only once, so a decoded header that is itself encoded fails here.
        cursor.Expect(kHeader);
        uint8_t id = cursor.Byte();
        if (id == kArchiveProperties) {
            // Each archive property is a type, then a size, then that many bytes, all skipped.
            for (uint64_t type = cursor.Number(); type != kEnd; type = cursor.Number()) {
                cursor.Skip(cursor.Number());
            }
            id = cursor.Byte();
        }
        if (id == kAdditionalStreams) {
            // Additional streams are parsed only to move the cursor past them.
            ReadStreams(cursor);
            id = cursor.Byte();
        }
        if (id == kMainStreams) {
            const CStreams streams = ReadStreams(cursor);
            // The pack sizes are shared by all folders in order: each folder takes the next
            // m_packedStreams of them, and the guard stops at the end of the list.
            size_t packIndex = 0;
            for (const CFolderRecord& record : streams.m_folders) {
                CArchiveFolder folder;
                for (const CCoder& coder : record.m_coders) {
                    folder.m_methods.push_back(MethodName(coder.m_id));
                    folder.m_largestDictionary = std::max(folder.m_largestDictionary,
                                                          CoderDictionarySize(coder.m_id,
                                                                              coder.m_properties));
                }
                layout.m_largestDictionary = std::max(layout.m_largestDictionary,
                                                      folder.m_largestDictionary);
                for (uint64_t i = 0;
                     i < record.m_packedStreams && packIndex < streams.m_packSizes.size(); ++i) {
                    folder.m_packedSize += streams.m_packSizes[packIndex++];
                }
                folder.m_unpackedSize = FolderUnpackSize(record);
                layout.m_unpackedSize += folder.m_unpackedSize;
                layout.m_folders.push_back(folder);
            }
            id = cursor.Byte();
        }
        if (id == kItems) {
            ReadFiles(cursor, layout);
            id = cursor.Byte();
        }
        // After the items only the closing kEnd may follow.
        if (id != kEnd)
            throw CMalformed{"unexpected property in the header"};
    } catch (const CMalformed& malformed) {
        error = "the archive's header is malformed: " + malformed.m_reason;
        return false;
    }
    return true;
}
