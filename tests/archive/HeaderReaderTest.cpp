#include "archive/HeaderReader.h"

#include <gtest/gtest.h>

#include <functional>

#include "HeaderTestSupport.h"
#include "archive/7zArchiveHandler.h"
#include "archive/PropertyIds.h"
#include "platform/PropertyValue.h"
#include "support/FakeRandomReader.h"

using namespace NArchive::N7z;

namespace {

using header_test::CBytes;
using header_test::CHeaderPieces;
using header_test::CopyFolderDecoder;
using header_test::CopyStreamsInfo;
using header_test::StandardPacked;
using sevenzip_image::Archive;
using sevenzip_image::CrcOf;
using sevenzip_image::StartHeader;

// Short aliases, so the table rows stay on a few lines.
constexpr UINT32 kNotArchive = kErrorFlagIsNotArchive;
constexpr UINT32 kHeaders = kErrorFlagHeadersError;
constexpr UINT32 kUnexpectedEnd = kErrorFlagUnexpectedEnd;
constexpr UINT32 kUnsupported = kErrorFlagUnsupportedFeature;

// Starts from the default header pieces, lets change replace some of them, and puts the result
// behind the standard packed data.
std::vector<uint8_t> WithPieces(const std::function<void(CHeaderPieces&)>& change)
{
    CHeaderPieces pieces;
    change(pieces);
    return Archive(StandardPacked(), pieces.Build());
}

// An archive whose next header is an encoded header over the given plain header bytes, stored
// with Copy behind the standard packed data.
std::vector<uint8_t> Encoded(const std::vector<uint8_t>& plain, bool withCrc = true,
                             std::vector<uint8_t> extraPacked = {})
{
    // The plain header, followed by any extra bytes, is stored right behind the standard packed
    // data; this is why the pack position below is StandardPacked().size().
    std::vector<uint8_t> packed = StandardPacked();
    packed.insert(packed.end(), plain.begin(), plain.end());
    packed.insert(packed.end(), extraPacked.begin(), extraPacked.end());
    CBytes next;
    next.Byte(kEncodedHeader);
    std::vector<uint32_t> crcs;
    // Without a digest, the decoded header cannot be checked against a CRC.
    if (withCrc)
        crcs.push_back(CrcOf(plain));
    next.Append(
        CopyStreamsInfo(StandardPacked().size(), {plain.size() + extraPacked.size()}, crcs));
    // The hand-built streams info gives a packed size of plain plus extra bytes but a coder output
    // size of only plain.size(), along with the CRC of plain. The reader therefore finds data left
    // after the folder's end.
    if (!extraPacked.empty()) {
        // The folder's output is the plain header; the packed stream is longer.
        CBytes fixed;
        fixed.Byte(kEncodedHeader).Byte(kPackInfo).Number(StandardPacked().size()).Number(1);
        fixed.Byte(kSizes).Number(plain.size() + extraPacked.size()).Byte(kEnd);
        fixed.Byte(kUnpackInfo).Byte(kFolders).Number(1).Byte(kNotExternal);
        fixed.Number(/*coders=*/1).SimpleCoder(kMethodCopy);
        fixed.Byte(kCoderOutputSizes).Number(plain.size());
        // The first kEnd closes the unpack info and the second closes the streams info.
        fixed.Byte(kCrcs).Byte(kAllDefined).U32(CrcOf(plain)).Byte(kEnd).Byte(kEnd);
        next = fixed;
    }
    return Archive(packed, next.Vector());
}

struct CFailureRow {
    const char* name;
    // Builds the archive image this row reads.
    std::function<std::vector<uint8_t>()> build;
    bool copyDecoder;  // read with the stand-in folder decoder instead of through the handler
    // The expected result, error flags and warning are compared exactly, so any extra flag bit
    // fails the row.
    HRESULT result;
    UINT32 errorFlags;
    bool warning;
};

// Lets gtest print a failing row by its name rather than as raw struct bytes.
void PrintTo(const CFailureRow& row, std::ostream* out)
{
    *out << row.name;
}

struct COutcome {
    HRESULT result;
    UINT32 errorFlags;
    bool warning;
};

// The handler is released when this function returns, before the caller checks reader.Balanced().
COutcome OpenThroughHandler(const std::vector<uint8_t>& bytes, CFakeRandomReader& reader)
{
    CComPtr<IArchiveHandler> handler = NArchive::N7z::Create7zArchiveHandler();
    COutcome outcome{};
    outcome.result = handler->Open(&reader, nullptr, nullptr);
    CPropertyValue flags;
    EXPECT_EQ(S_OK, handler->GetHandlerProperty(kpidErrorFlags, &flags));
    EXPECT_EQ(VT_UI4, flags.vt);
    outcome.errorFlags = flags.ulVal;
    CPropertyValue warnings;
    EXPECT_EQ(S_OK, handler->GetHandlerProperty(kpidWarningFlags, &warnings));
    // Counts as a warning only when the warning flags are exactly kErrorFlagUnsupportedFeature.
    // The next line fails on any other warning value.
    outcome.warning = warnings.vt == VT_UI4 && warnings.ulVal == kErrorFlagUnsupportedFeature;
    EXPECT_TRUE(warnings.vt == VT_EMPTY || outcome.warning);
    (void)bytes;
    return outcome;
}

COutcome ReadWithCopyDecoder(const std::vector<uint8_t>& bytes, CFakeRandomReader& reader)
{
    // Positions the stream at 32, right behind the start header, where ReadCatalog expects to find
    // it; archive start is 0 and the whole image is passed as bytes.
    EXPECT_EQ(S_OK, reader.Seek(32, 0, nullptr));
    CHeaderReader headerReader(&reader, 0, bytes.size(), bytes.data());
    headerReader.SetFolderDecoder(CopyFolderDecoder);
    CArchiveCatalog catalog;
    COutcome outcome{};
    outcome.result = headerReader.ReadCatalog(catalog);
    outcome.errorFlags = catalog.ErrorFlags();
    outcome.warning = catalog.unsupportedFeatureWarning;
    return outcome;
}

class HeaderReaderFailureTest : public ::testing::TestWithParam<CFailureRow> {};

// Each damaged or unsupported header gives its result and exactly its flags.
TEST_P(HeaderReaderFailureTest, ResultAndFlags)
{
    // Each row builds its own bytes and reader, so no row shares state with another.
    const CFailureRow& row = GetParam();
    const std::vector<uint8_t> bytes = row.build();
    CFakeRandomReader reader(bytes);
    const COutcome outcome = row.copyDecoder ? ReadWithCopyDecoder(bytes, reader)
                                             : OpenThroughHandler(bytes, reader);
    EXPECT_EQ(row.result, outcome.result);
    EXPECT_EQ(row.errorFlags, outcome.errorFlags);
    EXPECT_EQ(row.warning, outcome.warning);
    EXPECT_TRUE(reader.Balanced());
}

// A folder description: `coderBytes` after the coder count `coders`, for a folder whose
// packed-stream count the pack info must cover.
std::vector<uint8_t> WithFolder(uint64_t packedStreams, const CBytes& folder)
{
    // Pack info at position 0 with packedStreams streams, where the first is 5 bytes and the rest
    // are 0. It is followed by a single folder that is not external, made of the given folder
    // bytes.
    return WithPieces([&](CHeaderPieces& p) {
        p.packInfo = CBytes{kPackInfo, /*position=*/0};
        p.packInfo.Number(packedStreams).Byte(kSizes);
        for (uint64_t i = 0; i < packedStreams; i++)
            p.packInfo.Number(i == 0 ? 5 : 0);
        p.packInfo.Byte(kEnd);
        p.unpackInfo = CBytes{kUnpackInfo, kFolders, /*count=*/1, kNotExternal};
        p.unpackInfo.Append(folder);
    });
}

// The flags of a Copy coder that states its input and output counts.
constexpr uint8_t kComplexCopy = kCoderIsComplex | 1;

// The coder count, followed by that many one-byte Copy coders with no input or output counts.
CBytes CodersOfOneInput(uint64_t count)
{
    CBytes folder;
    folder.Number(count);
    for (uint64_t i = 0; i < count; i++)
        folder.SimpleCoder(kMethodCopy);
    return folder;
}

const CFailureRow kRows[] = {
    // Not an archive of this format: the opening may try the ".dat" sibling.
    {"MajorVersionNotZero",
     [] {
         CHeaderPieces pieces;
         const std::vector<uint8_t> header = pieces.Build();
         // A major version of 1 marks the image as not this format, even though the header and its
         // CRC are sound.
         std::vector<uint8_t> bytes = StartHeader(5, header.size(), CrcOf(header), /*major=*/1);
         bytes.insert(bytes.end(), {'a', 'b', 'c', 'd', 'e'});
         bytes.insert(bytes.end(), header.begin(), header.end());
         return bytes;
     },
     false, S_FALSE, kNotArchive, false},
    {"NegativeNextHeaderOffset", [] { return StartHeader(UINT64_MAX - 4, 1, 0); }, false, S_FALSE,
     kNotArchive, false},
    {"NextHeaderSizeTooLarge", [] { return StartHeader(0, 0x4000000000000001, 0); }, false, S_FALSE,
     kNotArchive, false},
    {"EmptyNextHeaderWithOffset", [] { return StartHeader(1, 0, 0); }, false, S_FALSE, kNotArchive,
     false},
    {"EmptyArchive", [] { return StartHeader(0, 0, 0); }, false, S_OK, 0, false},
    // Recognised but damaged or unsupported.
    {"NextHeaderBeyondTheEnd",
     [] {
         std::vector<uint8_t> bytes = header_test::StandardArchive();
         // Removing the last byte leaves the next header ending one byte past the end of the file.
         bytes.pop_back();
         return bytes;
     },
     false, S_FALSE, kUnexpectedEnd, false},
    {"NextHeaderCrcMismatch",
     [] {
         std::vector<uint8_t> bytes = header_test::StandardArchive();
         // The CRC in the start header was computed over the unflipped bytes, so it no longer
         // matches.
         bytes.back() ^= 1;
         return bytes;
     },
     false, S_FALSE, kHeaders, false},
    {"HeaderCutShort",
     [] {
         std::vector<uint8_t> header = CHeaderPieces().Build();
         // The CRC covers the shortened bytes, so the damage is found while parsing rather than as
         // an unexpected end of file.
         header.resize(header.size() - 3);
         return Archive(StandardPacked(), header);
     },
     false, S_FALSE, kHeaders, false},
    {"EndWhereFindIdExpectsSizes",
     [] {
         // Pack info with one stream whose kSizes is replaced by kEnd.
         return WithPieces([](CHeaderPieces& p) { p.packInfo = CBytes{kPackInfo, 0, 1, kEnd}; });
     },
     false, S_FALSE, kHeaders, false},
    {"FirstIdNeitherHeaderNorEncoded",
     [] { return WithPieces([](CHeaderPieces& p) { p.start = CBytes{kArchiveProperties}; }); },
     false, S_FALSE, kHeaders, false},
    {"StreamsInfoNotEndingWithZero",
     [] { return WithPieces([](CHeaderPieces& p) { p.streamsEnd = CBytes{kSizes}; }); }, false,
     S_FALSE, kHeaders, false},
    {"PackedSizesOverflow",
     [] {
         return WithPieces([](CHeaderPieces& p) {
             p.packInfo = CBytes{kPackInfo, /*position=*/0, /*count=*/2, kSizes};
             // Two sizes of 2^63 add up to 2^64, which wraps to 0 in 64 bits.
             p.packInfo.Number(0x8000000000000000).Number(0x8000000000000000).Byte(kEnd);
         });
     },
     false, S_FALSE, kHeaders, false},
    {"SubstreamSizesLargerThanFolder",
     [] {
         return WithPieces([](CHeaderPieces& p) {
             // Two items with a first size of 6 already exceed the folder's output, so the second
             // would have a negative size.
             p.substreams = CBytes{kSubstreamsInfo, kFolderItemCounts, 2, kSizes, 6, kEnd};
         });
     },
     false, S_FALSE, kHeaders, false},
    {"TwoItemsInAFolderWithoutSizes",
     [] {
         return WithPieces([](CHeaderPieces& p) {
             // Two items need explicit sizes, and none are given.
             p.substreams = CBytes{kSubstreamsInfo, kFolderItemCounts, 2, kEnd};
         });
     },
     false, S_FALSE, kHeaders, false},
    {"FolderWithMorePackedStreamsThanPackInfo",
     [] {
         return WithPieces([](CHeaderPieces& p) {
             // Zero packed streams, while the default folder reads one.
             p.packInfo = CBytes{kPackInfo, 0, 0, kSizes, kEnd};
         });
     },
     false, S_FALSE, kHeaders, false},
    {"ExternalNamesWithoutAdditionalStreams",
     [] {
         return WithPieces([](CHeaderPieces& p) {
             p.items = CBytes{};
             p.items.Byte(kItems).Number(4).Property(kEmptyStreams, CBytes{0x50});
             // The names are marked external, but there are no additional streams to read them
             // from.
             p.items.Property(kNames, CBytes{0x01, 0x00}).Byte(kEnd);
         });
     },
     false, S_FALSE, kHeaders, false},
    {"PropertyLargerThanItsSection",
     [] {
         return WithPieces([](CHeaderPieces& p) {
             p.items = CBytes{};
             p.items.Byte(kItems).Number(4).Property(kEmptyStreams, CBytes{0x50});
             // Declares a names property of 200 bytes where far fewer remain.
             p.items.Byte(kNames).Number(200).Byte(kEnd);
         });
     },
     false, S_FALSE, kHeaders, false},
    {"PropertyNotReadToItsEnd",
     [] {
         return WithPieces([](CHeaderPieces& p) {
             p.items = CBytes{};
             // Four items need only one byte of empty-stream bits; the second byte is left unread.
             p.items.Byte(kItems).Number(4).Property(kEmptyStreams, CBytes{0x50, 0x00}).Byte(kEnd);
         });
     },
     false, S_FALSE, kHeaders, false},
    {"UnterminatedName",
     [] {
         return WithPieces([](CHeaderPieces& p) {
             p.items = CBytes{};
             CBytes names = CHeaderPieces::NamesBody({L"a", L"b", L"c"});
             // 'd' followed by 0 is the UTF-16 character d, and the two-byte terminator after it
             // is missing.
             names.Byte('d').Byte(0);
             p.items.Byte(kItems).Number(4).Property(kEmptyStreams, CBytes{0x50});
             p.items.Property(kNames, names).Byte(kEnd);
         });
     },
     false, S_FALSE, kHeaders, false},
    {"EncodedHeaderWithTwoFolders",
     [] {
         const std::vector<uint8_t> plain = CHeaderPieces().Build();
         std::vector<uint8_t> packed = StandardPacked();
         packed.insert(packed.end(), plain.begin(), plain.end());
         packed.insert(packed.end(), plain.begin(), plain.end());
         CBytes next;
         // The encoded header describes two folders, while an encoded header may have only one.
         next.Byte(kEncodedHeader).Append(CopyStreamsInfo(5, {plain.size(), plain.size()}));
         return Archive(packed, next.Vector());
     },
     true, S_FALSE, kHeaders, false},
    {"DecodedHeaderNotStartingWithHeaderId",
     [] {
         CHeaderPieces pieces;
         // After decoding, the header starts with archive properties instead of the header id.
         pieces.start = CBytes{kArchiveProperties, kEnd, kHeader};
         return Encoded(pieces.Build());
     },
     true, S_FALSE, kHeaders, false},
    {"DecodedHeaderCrcMismatch",
     [] {
         std::vector<uint8_t> bytes = Encoded(CHeaderPieces().Build());
         bytes[32 + 5] ^= 0x01;  // the first byte of the stored plain header
         return bytes;
     },
     true, S_FALSE, kHeaders, false},
    {"EncodedHeaderWithUnknownMethod",
     [] {
         const std::vector<uint8_t> plain = CHeaderPieces().Build();
         std::vector<uint8_t> packed = StandardPacked();
         packed.insert(packed.end(), plain.begin(), plain.end());
         CBytes next;
         next.Byte(kEncodedHeader).Byte(kPackInfo).Number(5).Number(1);
         next.Byte(kSizes).Number(plain.size()).Byte(kEnd);
         next.Byte(kUnpackInfo).Byte(kFolders).Number(1).Byte(kNotExternal);
         // The encoded header's single coder is AES-256, which cannot be decoded here, so the
         // result is an unsupported feature rather than a header error.
         next.Number(/*coders=*/1).SimpleCoder(kMethodAes256);
         next.Byte(kCoderOutputSizes).Number(plain.size()).Byte(kEnd).Byte(kEnd);
         return Archive(packed, next.Vector());
     },
     false, S_FALSE, kUnsupported, false},
    // Limits of the reader.
    {"ItemCountAboveLimit",
     [] {
         return WithPieces([](CHeaderPieces& p) {
             p.items = CBytes{};
             // 0x80000000 is one above the largest item count the reader accepts.
             p.items.Byte(kItems).Number(0x80000000).Byte(kEnd);
         });
     },
     false, S_FALSE, kUnsupported, false},
    {"FolderWithoutCoders", [] { return WithFolder(1, CBytes{0x00}); }, false, S_FALSE,
     kUnsupported, false},
    {"FolderWith65Coders", [] { return WithFolder(1, CodersOfOneInput(65)); }, false, S_FALSE,
     kUnsupported, false},
    {"CoderWith65Inputs",
     [] {
         // One complex Copy coder with 0x41 = 65 inputs and one output.
         return WithFolder(1, CBytes{0x01, kComplexCopy, 0x00, 0x41, 0x01});
     },
     false, S_FALSE, kUnsupported, false},
    {"CoderWithTwoOutputs",
     [] {
         return WithFolder(1, CBytes{0x01, kComplexCopy, 0x00, 0x01, 0x02});
     },
     false, S_FALSE, kUnsupported, false},
    {"FolderWith65Inputs",
     [] {
         // Two complex coders with 0x21 and 0x20 inputs, 65 inputs in the folder as a whole.
         return WithFolder(1, CBytes{0x02, kComplexCopy, 0x00, 0x21, 0x01, kComplexCopy, 0x00, 0x20,
                                     0x01});
     },
     false, S_FALSE, kUnsupported, false},
    {"CoderFlagBits0xC0",
     [] {
         // Flag byte 0x41 sets the 0x40 bit next to an id length of 1.
         return WithFolder(1, CBytes{0x01, 0x41, 0x00});
     },
     false, S_FALSE, kUnsupported, false},
    {"MethodIdLongerThan8Bytes",
     [] {
         // The low bits of the flag byte give an id length of 9.
         return WithFolder(1, CBytes{0x01, 0x09, 1, 2, 3, 4, 5, 6, 7, 8, 9});
     },
     false, S_FALSE, kUnsupported, false},
    {"BondInputOutOfRange",
     [] {
         // Two one-byte Copy coders give inputs 0 and 1; the single bond names input 2 and output
         // 1.
         return WithFolder(1, CBytes{0x02, 0x01, 0x00, 0x01, 0x00, 0x02, 0x01});
     },
     false, S_FALSE, kUnsupported, false},
    {"BondsSharingACoder",
     [] {
         // Three Copy coders and two bonds, (input 0, output 1) and (input 1, output 1), so one
         // output is bonded twice.
         return WithFolder(1, CBytes{0x03, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x01, 0x01,
                                     0x01});
     },
     false, S_FALSE, kUnsupported, false},
    {"PackedStreamIndexAlreadyBonded",
     [] {
         // BCJ2-like: coder 0 has 4 inputs, coder 1 one; input 0 bonded, then packed 0 again.
         return WithFolder(4, CBytes{0x02, kComplexCopy, 0x00, 0x04, 0x01, 0x01, 0x00, 0x00, 0x01,
                                     0x00, 0x01, 0x02, 0x03});
     },
     false, S_FALSE, kUnsupported, false},
    {"ItemsWithDataNotMatchingSizes",
     [] {
         return WithPieces([](CHeaderPieces& p) {
             p.items = CBytes{};
             // The single item has data because there is no empty-stream property, which does not
             // match the item count the default streams declare.
             p.items.Byte(kItems).Number(1).Byte(kEnd);
         });
     },
     false, S_FALSE, kUnsupported, false},
    // Defects that do not stop the reading.
    {"NamesLeaveTwoBytes",
     [] {
         return WithPieces([](CHeaderPieces& p) {
             CBytes names = CHeaderPieces::NamesBody(p.names);
             // Two extra zero bytes follow the last terminated name.
             names.Byte(0).Byte(0);
             p.items = CBytes{};
             p.items.Byte(kItems).Number(4).Property(kEmptyStreams, CBytes{0x50});
             p.items.Property(kNames, names).Byte(kEnd);
         });
     },
     false, S_OK, kHeaders, false},
    {"NonZeroFillerByte",
     [] {
         return WithPieces([](CHeaderPieces& p) {
             p.items = CBytes{};
             p.items.Byte(kItems).Number(4).Property(kEmptyStreams, CBytes{0x50});
             // Filler must be all zeros; a single 0x01 sets the headers flag but reading
             // continues.
             p.items.Property(kFiller, CBytes{0x00, 0x01, 0x00}).Byte(kEnd);
         });
     },
     false, S_OK, kHeaders, false},
    {"ZeroFillerIsFine",
     [] {
         return WithPieces([](CHeaderPieces& p) {
             p.items = CBytes{};
             p.items.Byte(kItems).Number(4).Property(kEmptyStreams, CBytes{0x50});
             p.items.Property(kFiller, CBytes{0x00, 0x00}).Byte(kEnd);
         });
     },
     false, S_OK, 0, false},
    {"FolderItemsLeftWithoutItemsSection",
     [] { return WithPieces([](CHeaderPieces& p) { p.items = CBytes{}; }); }, false, S_OK, kHeaders,
     false},
    {"DataAfterTheEndOfADecodedHeader",
     [] {
         // The packed stream runs two bytes past the decoded header.
         return Encoded(CHeaderPieces().Build(), true, {0x00, 0x00});
     },
     true, S_OK, kHeaders, false},
    {"ExternalBufferNotReadToItsEnd",
     [] {
         // Additional streams: one Copy folder of 4 attributes plus 4 spare bytes.
         CBytes attributes;
         // Five 32-bit values, 20 bytes in all, form the additional stream.
         for (uint32_t i = 0; i < 4; i++)
             attributes.U32(0x20 + i);
         attributes.U32(0);
         std::vector<uint8_t> packed = StandardPacked();
         packed.insert(packed.end(), attributes.Vector().begin(), attributes.Vector().end());
         CHeaderPieces pieces;
         pieces.beforeStreams.Byte(kAdditionalStreams)
             .Append(CopyStreamsInfo(5, {attributes.Size()}));
         pieces.items = CBytes{};
         pieces.items.Byte(kItems).Number(4).Property(kEmptyStreams, CBytes{0x50});
         // The attributes body is: all defined, external, stream 0. Four items consume 16 bytes,
         // leaving the last 4 unread.
         pieces.items.Property(kAttributes, CBytes{0x01, 0x01, 0x00}).Byte(kEnd);
         return Archive(packed, pieces.Build());
     },
     true, S_OK, kHeaders, false},
    // Features the reader skips with a warning.
    {"UnknownItemProperty",
     [] {
         return WithPieces([](CHeaderPieces& p) {
             p.items = CBytes{};
             p.items.Byte(kItems).Number(4).Property(kEmptyStreams, CBytes{0x50});
             // The comment property is skipped with a warning rather than an error.
             p.items.Property(kComment, CBytes{0x01, 0x02, 0x03}).Byte(kEnd);
         });
     },
     false, S_OK, 0, true},
    {"BytesAfterTheHeaderEnd",
     [] { return WithPieces([](CHeaderPieces& p) {
              // A second kEnd after the header's own end.
              p.end = CBytes{kEnd, kEnd};
          }); }, false, S_OK,
     0, true},
    {"HeaderNotEndingWithZero",
     [] { return WithPieces([](CHeaderPieces& p) { p.end = CBytes{kUnpackInfo}; }); }, false, S_OK,
     0, true},
    // Plain and encoded forms that must be accepted.
    {"StandardHeader", [] { return header_test::StandardArchive(); }, false, S_OK, 0, false},
    {"EncodedHeader", [] { return Encoded(CHeaderPieces().Build()); }, true, S_OK, 0, false},
    {"EncodedHeaderWithoutFolders",
     [] {
         // Two bytes of next header with no folders and no packed data.
         return Archive({}, std::vector<uint8_t>{0x17, 0x00});
     },
     true, S_OK, 0, false},
};

INSTANTIATE_TEST_SUITE_P(Rows, HeaderReaderFailureTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<CFailureRow>& info) {
                             // Each instance is named after its row, so a failing case shows up by
                             // name.
                             return std::string(info.param.name);
                         });

// Reads the catalog of an archive at offset 0 with the stand-in folder decoder.
HRESULT ReadArchive(const std::vector<uint8_t>& bytes, CArchiveCatalog& catalog)
{
    // Same setup as ReadWithCopyDecoder, but the reader is scoped so it is destroyed before
    // Balanced() is checked here.
    CFakeRandomReader reader(bytes);
    EXPECT_EQ(S_OK, reader.Seek(32, 0, nullptr));
    HRESULT result = E_FAIL;
    {
        CHeaderReader headerReader(&reader, 0, bytes.size(), bytes.data());
        headerReader.SetFolderDecoder(CopyFolderDecoder);
        result = headerReader.ReadCatalog(catalog);
    }
    EXPECT_TRUE(reader.Balanced());
    return result;
}

// Items 0 to 2 fill a folder of three; item 3 without data belongs to no folder.
TEST(HeaderReaderTest, LinksAFullFolderAndAnEmptyItem)
{
    // Six packed bytes and one Copy folder holding three items. Sizes 1 and 2 are stored; the
    // third is the rest, 6 - 1 - 2 = 3.
    CBytes header{kHeader, kMainStreams, kPackInfo, 0, 1, kSizes, 6, kEnd};
    header.Append(CBytes{kUnpackInfo, kFolders, 1, kNotExternal, 1});
    header.SimpleCoder(kMethodCopy).Append(CBytes{kCoderOutputSizes, 6, kEnd});
    header.Append(CBytes{kSubstreamsInfo, kFolderItemCounts, 3, kSizes, 1, 2, kEnd, kEnd});
    // Empty-stream bits 0x10 (00010000) mark only item 3 as having no data.
    header.Byte(kItems).Number(4).Property(kEmptyStreams, CBytes{0x10}).Byte(kEnd).Byte(kEnd);
    CArchiveCatalog catalog;
    ASSERT_EQ(S_OK,
              ReadArchive(Archive(sevenzip_image::Bytes("abcdef"), header.Vector()), catalog));
    EXPECT_EQ(0u, catalog.ErrorFlags());
    EXPECT_EQ((std::vector<UINT32>{0, 0, 0, CArchiveCatalog::kNoFolder}), catalog.itemFolder);
    EXPECT_EQ(std::vector<UINT32>{0}, catalog.folderFirstItem);
    EXPECT_EQ(1u, catalog.items[0].size);
    EXPECT_EQ(2u, catalog.items[1].size);
    EXPECT_EQ(3u, catalog.items[2].size);
    EXPECT_FALSE(catalog.items[0].crcDefined);  // no digests stored, no folder CRC
}

// A folder with item count 0 is skipped; its first item is the next item with data.
TEST(HeaderReaderTest, SkipsFolderWithoutItems)
{
    // Two packed streams of 3 and 5 bytes, each read by its own Copy folder with a defined CRC.
    CBytes header{kHeader, kMainStreams, kPackInfo, 0, 2, kSizes, 3, 5, kEnd};
    header.Append(CBytes{kUnpackInfo, kFolders, 2, kNotExternal});
    header.Number(1).SimpleCoder(kMethodCopy).Number(1).SimpleCoder(kMethodCopy);
    header.Append(CBytes{kCoderOutputSizes, 3, 5, kCrcs, kAllDefined});
    header.U32(0x11111111).U32(0x22222222);
    header.Byte(kEnd);
    // Folder 0 holds no items. Folder 1 holds two items: the first is 3 bytes and the second takes
    // the remaining 5 - 3 = 2.
    header.Append(CBytes{kSubstreamsInfo, kFolderItemCounts, 0, 2, kSizes, 3, kEnd, kEnd});
    // Empty-stream bits 0x80 mark item 0, so items 1 and 2 are the ones with data, and both land
    // in folder 1.
    header.Byte(kItems).Number(3).Property(kEmptyStreams, CBytes{0x80}).Byte(kEnd).Byte(kEnd);
    CArchiveCatalog catalog;
    ASSERT_EQ(S_OK,
              ReadArchive(Archive(sevenzip_image::Bytes("xyzabcde"), header.Vector()), catalog));
    EXPECT_EQ(0u, catalog.ErrorFlags());
    EXPECT_EQ((std::vector<UINT32>{CArchiveCatalog::kNoFolder, 1, 1}), catalog.itemFolder);
    EXPECT_EQ((std::vector<UINT32>{1, 1}), catalog.folderFirstItem);
    // Prefix positions: stream 0 starts at 0, stream 1 at 3, and the end is 3 + 5 = 8.
    EXPECT_EQ((std::vector<UINT64>{0, 3, 8}), catalog.packedStreamPositions);
    EXPECT_EQ(3u, catalog.FolderPackedSize(0));
    EXPECT_EQ(5u, catalog.FolderPackedSize(1));
    EXPECT_EQ(5u, catalog.FolderOutputSize(1));
    // Folder 1 has two items, so its folder CRC is no item CRC.
    EXPECT_FALSE(catalog.items[1].crcDefined);
    EXPECT_TRUE(catalog.folderCrcs.IsDefined(1));
}

// A single item in a folder with a CRC takes the folder's CRC, with or without substreams.
TEST(HeaderReaderTest, SingleItemTakesTheFolderCrc)
{
    CBytes header{kHeader, kMainStreams, kPackInfo, 0, 1, kSizes, 3, kEnd};
    header.Append(CBytes{kUnpackInfo, kFolders, 1, kNotExternal, 1}).SimpleCoder(kMethodCopy);
    header.Append(CBytes{kCoderOutputSizes, 3, kCrcs, kAllDefined});
    header.U32(0x12345678).Byte(kEnd);
    // Empty substreams info means one item per folder, and that item inherits the folder's CRC.
    header.Append(CBytes{kSubstreamsInfo, kEnd, kEnd});
    header.Byte(kItems).Number(1).Byte(kEnd).Byte(kEnd);
    CArchiveCatalog catalog;
    ASSERT_EQ(S_OK, ReadArchive(Archive(sevenzip_image::Bytes("xyz"), header.Vector()), catalog));
    ASSERT_EQ(1u, catalog.items.size());
    EXPECT_TRUE(catalog.items[0].crcDefined);
    EXPECT_EQ(0x12345678u, catalog.items[0].crc);
}

// An encoded header gives the same catalog as the plain header it holds, and the data start of
// the main streams.
TEST(HeaderReaderTest, EncodedHeaderGivesThePlainCatalog)
{
    CArchiveCatalog plain;
    ASSERT_EQ(S_OK, ReadArchive(header_test::StandardArchive(), plain));
    CArchiveCatalog encoded;
    // The same default header, read once in plain form and once as an encoded Copy folder; only
    // the catalogs are compared.
    ASSERT_EQ(S_OK, ReadArchive(Encoded(CHeaderPieces().Build()), encoded));
    EXPECT_EQ(plain.names, encoded.names);
    EXPECT_EQ(plain.nameOffsets, encoded.nameOffsets);
    EXPECT_EQ(plain.itemFolder, encoded.itemFolder);
    EXPECT_EQ(plain.folderCoderData, encoded.folderCoderData);
    EXPECT_EQ(plain.modifiedTimes.values, encoded.modifiedTimes.values);
    EXPECT_EQ(plain.dataStart, encoded.dataStart);
    ASSERT_EQ(plain.items.size(), encoded.items.size());
    for (size_t i = 0; i < plain.items.size(); i++) {
        EXPECT_EQ(plain.items[i].size, encoded.items[i].size);
        EXPECT_EQ(plain.items[i].crc, encoded.items[i].crc);
    }
}

// Names can come from an additional stream chosen by the external byte.
TEST(HeaderReaderTest, NamesFromAnAdditionalStream)
{
    // The names are UTF-16 with a terminator each, which takes 6, 4, 10 and 6 characters.
    const CBytes names = CBytes().Name(L"a.txt").Name(L"sub").Name(L"sub/b.txt").Name(L"e.txt");
    std::vector<uint8_t> packed = StandardPacked();
    packed.insert(packed.end(), names.Vector().begin(), names.Vector().end());
    CHeaderPieces pieces;
    pieces.beforeStreams.Byte(kAdditionalStreams).Append(CopyStreamsInfo(5, {names.Size()}));
    pieces.items = CBytes{};
    pieces.items.Byte(kItems).Number(4).Property(kEmptyStreams, CBytes{0x50});
    pieces.items.Property(kNames, CBytes{0x01, 0x00}).Byte(kEnd);
    CArchiveCatalog catalog;
    ASSERT_EQ(S_OK, ReadArchive(Archive(packed, pieces.Build()), catalog));
    EXPECT_EQ(0u, catalog.ErrorFlags());
    // Offsets count characters: 0, then 6, 6 + 4 = 10, 10 + 10 = 20, and 20 + 6 = 26.
    EXPECT_EQ((std::vector<UINT64>{0, 6, 10, 20, 26}), catalog.nameOffsets);
    // Character 14 is position 4 within "sub/b.txt", which starts at 10, so it is 'b'.
    EXPECT_EQ(L'b', catalog.names[14]);
}

// The catalog records the archive start, and data start behind the start header plus the pack
// position.
TEST(HeaderReaderTest, DataStartCountsFromTheArchiveStart)
{
    // The archive is placed behind 100 zero bytes, so every position below is shifted by 100.
    std::vector<uint8_t> bytes(100, 0);
    CHeaderPieces pieces;
    // Pack position 2 skips the two 0xEE bytes that come before "abcde".
    pieces.packInfo = CBytes{kPackInfo, /*position=*/2, /*count=*/1, kSizes, 5, kEnd};
    std::vector<uint8_t> packed = {0xEE, 0xEE};
    packed.insert(packed.end(), {'a', 'b', 'c', 'd', 'e'});
    const std::vector<uint8_t> archive = Archive(packed, pieces.Build());
    bytes.insert(bytes.end(), archive.begin(), archive.end());
    CFakeRandomReader reader(bytes);
    // 132 is 100 plus the 32-byte start header, where ReadCatalog expects the stream.
    ASSERT_EQ(S_OK, reader.Seek(132, 0, nullptr));
    CHeaderReader headerReader(&reader, 100, bytes.size(), bytes.data() + 100);
    CArchiveCatalog catalog;
    ASSERT_EQ(S_OK, headerReader.ReadCatalog(catalog));
    EXPECT_EQ(100u, catalog.archiveStart);
    // 100 + 32 + 2 = 134.
    EXPECT_EQ(134u, catalog.dataStart);
}

// Counts the folders the stand-in decoder is asked to decode.
int g_foldersDecoded = 0;

HRESULT CountingCopyDecoder(IRandomReader* stream, UINT64 dataStart, const CArchiveCatalog& record,
                            UINT32 folderIndex, ISequentialWriter* output, bool* dataAfterEnd,
                            UINT64 memoryLimit)
{
    // Global state, so each budget row resets it before reading.
    g_foldersDecoded++;
    return CopyFolderDecoder(stream, dataStart, record, folderIndex, output, dataAfterEnd,
                             memoryLimit);
}

struct CBudgetRow {
    const char* name;
    std::function<std::vector<uint8_t>()> build;
    // Passed to SetMemoryBudget only when it is non-zero.
    UINT64 budget;  // 0: the reader's default
    HRESULT result;
    UINT32 errorFlags;
    // How many times CountingCopyDecoder must run; 0 means the limit was hit before any decode.
    int foldersDecoded;
};

void PrintTo(const CBudgetRow& row, std::ostream* out)
{
    *out << row.name;
}

// An encoded header of Copy folders over the plain headers given, each stored behind the
// standard packed data: `pack` packed streams in all (the folders read the first ones), and
// `itemsInFirst` items in the first folder (sizes split evenly).
std::vector<uint8_t> EncodedFolders(const std::vector<std::vector<uint8_t>>& plains, size_t pack,
                                    uint64_t itemsInFirst = 1)
{
    // Packed streams past the end of plains reuse plains[0], which gives the encoded header
    // streams that no folder reads.
    std::vector<uint8_t> packed = StandardPacked();
    CBytes next;
    next.Byte(kEncodedHeader).Byte(kPackInfo).Number(StandardPacked().size()).Number(pack);
    next.Byte(kSizes);
    for (size_t i = 0; i < pack; i++) {
        const std::vector<uint8_t>& plain = plains[i < plains.size() ? i : 0];
        packed.insert(packed.end(), plain.begin(), plain.end());
        next.Number(plain.size());
    }
    next.Byte(kEnd).Byte(kUnpackInfo).Byte(kFolders).Number(plains.size()).Byte(kNotExternal);
    for (size_t i = 0; i < plains.size(); i++)
        next.Number(/*coders=*/1).SimpleCoder(kMethodCopy);
    next.Byte(kCoderOutputSizes);
    for (const std::vector<uint8_t>& plain : plains)
        next.Number(plain.size());
    next.Byte(kEnd);
    // Substreams are written only when the first folder holds more than one item. Every other
    // folder holds one, and all but the last size of the first folder are plains[0].size() /
    // itemsInFirst.
    if (itemsInFirst != 1) {
        next.Byte(kSubstreamsInfo).Byte(kFolderItemCounts).Number(itemsInFirst);
        for (size_t i = 1; i < plains.size(); i++)
            next.Number(1);
        next.Byte(kSizes);
        for (uint64_t i = 1; i < itemsInFirst; i++)
            next.Number(plains[0].size() / itemsInFirst);
        next.Byte(kEnd);
    }
    next.Byte(kEnd);
    return Archive(packed, next.Vector());
}

// A plain header of `count` items without data, none of them a file.
std::vector<uint8_t> EmptyItems(uint64_t count)
{
    CBytes bits;
    // One 0xFF byte for every 8 items, rounded up, marks every item as having no data; 2^20 items
    // take 131072 bytes.
    for (uint64_t i = 0; i < (count + 7) / 8; i++)
        bits.Byte(0xFF);
    CBytes header;
    header.Byte(kHeader).Byte(kItems).Number(count).Property(kEmptyStreams, bits);
    header.Byte(kEnd).Byte(kEnd);
    return Archive({}, header.Vector());
}

// Built once, and shared by every budget row that needs a plain header.
const std::vector<uint8_t> kPlain = CHeaderPieces().Build();

// The standard header behind two additional streams of 1000 bytes that nothing refers to.
std::vector<uint8_t> WithTwoAdditionalStreams()
{
    std::vector<uint8_t> packed = StandardPacked();
    // The 2000 'x' bytes become two additional streams of 1000 bytes each, at pack position 5.
    packed.resize(packed.size() + 2000, 'x');
    CHeaderPieces pieces;
    pieces.beforeStreams.Byte(kAdditionalStreams).Append(CopyStreamsInfo(5, {1000, 1000}));
    return Archive(packed, pieces.Build());
}

const CBudgetRow kBudgetRows[] = {
    // An encoded header is one folder of one item, and no packed stream besides it: anything
    // else is refused before a folder is decoded.
    {"EncodedHeaderOfTwoFolders",
     [] {
         // Two folders and two packed streams, one for each folder.
         return EncodedFolders({kPlain, kPlain}, 2);
     },
     0, S_FALSE, kHeaders, 0},
    {"EncodedHeaderWithAnUnreadPackedStream", [] { return EncodedFolders({kPlain}, 2); }, 0,
     S_FALSE, kHeaders, 0},
    {"EncodedHeaderOfTwoItems", [] { return EncodedFolders({kPlain}, 1, 2); }, 0, S_FALSE, kHeaders,
     0},
    {"EncodedHeaderOfOneFolder", [] { return EncodedFolders({kPlain}, 1); }, 0, S_OK, 0, 1},
    // The decoded folder is counted, with the next header, before it is decoded.
    {"DecodedHeaderBeyondTheBudget", [] { return EncodedFolders({kPlain}, 1); }, kPlain.size(),
     S_FALSE, kHeaders, 0},
    {"DecodedHeaderWithinTheBudget", [] { return EncodedFolders({kPlain}, 1); }, 4096, S_OK, 0, 1},
    // Additional streams share one budget: two of 1000 bytes do not fit 1800 bytes, though
    // each would, and neither is decoded.
    {"AdditionalStreamsTogetherBeyondTheBudget", [] { return WithTwoAdditionalStreams(); }, 1800,
     S_FALSE, kHeaders, 0},
    {"AdditionalStreamsWithinTheBudget", [] { return WithTwoAdditionalStreams(); }, 0, S_OK, 0, 2},
    // The next header itself counts.
    {"NextHeaderBeyondTheBudget", [] { return header_test::StandardArchive(); }, 16, S_FALSE,
     kHeaders, 0},
    // Empty items cost far more than their bits: 2^20 of them fit the default budget, 2^23 of
    // them (1 MiB of header) do not.
    {"ManyEmptyItemsWithinTheDefaultBudget", [] { return EmptyItems(1 << 20); }, 0, S_OK, 0, 0},
    {"EmptyItemsBeyondTheDefaultBudget", [] { return EmptyItems(1 << 23); }, 0, S_FALSE, kHeaders,
     0},
    // More items without data than the bits left in the header can name.
    {"ItemsBeyondTheHeaderBytes",
     [] {
         return WithPieces([](CHeaderPieces& p) {
             p.items = CBytes{};
             // One byte of bits can mark only 8 of the 0x7FFFFFFF items.
             p.items.Byte(kItems)
                 .Number(0x7FFFFFFF)
                 .Property(kEmptyStreams, CBytes{0xFF})
                 .Byte(kEnd);
         });
     },
     0, S_FALSE, kHeaders, 0},
    // Packed streams of the header beyond the end of the file: unexpected end, never decoded.
    {"EncodedHeaderStreamsBeyondTheFile",
     [] {
         CBytes next;
         // The stream claims kPlain.size() + 1000 bytes, but only kPlain is stored, so it ends
         // past the end of the file.
         next.Byte(kEncodedHeader).Append(CopyStreamsInfo(5, {kPlain.size() + 1000}));
         std::vector<uint8_t> packed = StandardPacked();
         packed.insert(packed.end(), kPlain.begin(), kPlain.end());
         return Archive(packed, next.Vector());
     },
     0, S_FALSE, kUnexpectedEnd, 0},
};

class HeaderReaderBudgetTest : public ::testing::TestWithParam<CBudgetRow> {};

// What a header may hold is checked before it is decoded or allocated.
TEST_P(HeaderReaderBudgetTest, ResultFlagsAndFoldersDecoded)
{
    const CBudgetRow& row = GetParam();
    const std::vector<uint8_t> bytes = row.build();
    CFakeRandomReader reader(bytes);
    ASSERT_EQ(S_OK, reader.Seek(32, 0, nullptr));
    // Rows run one after another and share this counter.
    g_foldersDecoded = 0;
    CArchiveCatalog catalog;
    {
        CHeaderReader headerReader(&reader, 0, bytes.size(), bytes.data());
        headerReader.SetFolderDecoder(CountingCopyDecoder);
        // 0 keeps the reader's default budget.
        if (row.budget != 0)
            headerReader.SetMemoryBudget(row.budget);
        EXPECT_EQ(row.result, headerReader.ReadCatalog(catalog));
    }
    EXPECT_EQ(row.errorFlags, catalog.ErrorFlags());
    EXPECT_EQ(row.foldersDecoded, g_foldersDecoded);
    EXPECT_TRUE(reader.Balanced());
}

INSTANTIATE_TEST_SUITE_P(Rows, HeaderReaderBudgetTest, ::testing::ValuesIn(kBudgetRows),
                         [](const ::testing::TestParamInfo<CBudgetRow>& info) {
                             return std::string(info.param.name);
                         });

// A time or attribute property that defines no item leaves its list empty, as if it were
// missing, instead of a value for every item.
TEST(HeaderReaderTest, PropertyDefiningNoItemStaysEmpty)
{
    CArchiveCatalog catalog;
    ASSERT_EQ(S_OK,
              ReadArchive(WithPieces([](CHeaderPieces& p) {
                              p.items = CBytes{};
                              p.items.Byte(kItems).Number(4).Property(kEmptyStreams, CBytes{0x50});
                              // The body is: not all defined, a bit byte of 0x00 for four items,
                              // and not external. So no item is defined.
                              p.items.Property(kModifiedTimes, CBytes{0x00, 0x00, 0x00});
                              p.items.Property(kAttributes, CBytes{0x00, 0x00, 0x00}).Byte(kEnd);
                          }),
                          catalog));
    EXPECT_EQ(0u, catalog.ErrorFlags());
    EXPECT_TRUE(catalog.modifiedTimes.defined.empty());
    EXPECT_TRUE(catalog.modifiedTimes.values.empty());
    EXPECT_TRUE(catalog.attributes.values.empty());
    EXPECT_FALSE(catalog.modifiedTimes.IsDefined(0));
}

}  // namespace
