// Hand-made 7z headers and a stand-in folder decoder for the header reader's tests.
#pragma once

#include <lzma.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "SevenZipImage.h"
#include "archive/ArchiveCatalog.h"
#include "archive/DescribeFolder.h"
#include "archive/SevenZipFormat.h"
#include "base/StreamUtils.h"

namespace header_test {

using namespace NArchive::N7z;
using sevenzip_image::CBytes;

// The flags of a Copy coder: an ID of one byte, one input, no properties.
constexpr uint8_t kSimpleCopyCoder = 1;

constexpr uint64_t kAttributeDirectory = 0x10;
constexpr uint64_t kAttributeArchive = 0x20;

// The sections of a plain header, each replaceable on its own. The standard one describes
// packed data "abcde" in one Copy folder holding a.txt ("abc") and sub/b.txt ("de"), with the
// folder "sub" between them and the empty file e.txt last.
struct CHeaderPieces {
    CBytes start{kHeader};
    CBytes beforeStreams;  // archive properties, additional streams
    // At 0, one packed stream of 5 bytes.
    CBytes packInfo{kPackInfo, /*position=*/0, /*count=*/1, kSizes, 5, kEnd};
    // One folder of one Copy coder, 5 bytes out.
    CBytes unpackInfo{kUnpackInfo,  kFolders,          /*count=*/1,
                      kNotExternal, /*coders=*/1,      kSimpleCopyCoder,
                      kMethodCopy,  kCoderOutputSizes, 5,
                      kEnd};
    CBytes substreams;  // set by the constructor (CRCs)
    CBytes streamsEnd{kEnd};
    CBytes items;  // set by the constructor
    CBytes end{kEnd};

    std::vector<std::wstring> names{L"a.txt", L"sub", L"sub/b.txt", L"e.txt"};

    CHeaderPieces()
    {
        substreams.Byte(kSubstreamsInfo).Byte(kFolderItemCounts).Number(2);
        substreams.Byte(kSizes).Number(3).Byte(kCrcs).Byte(kAllDefined);
        substreams.U32(sevenzip_image::CrcOf(sevenzip_image::Bytes("abc")));
        substreams.U32(sevenzip_image::CrcOf(sevenzip_image::Bytes("de")));
        substreams.Byte(kEnd);
        items = StandardItems(names);
    }

    static CBytes NamesBody(const std::vector<std::wstring>& texts)
    {
        CBytes body;
        body.Byte(kNotExternal);
        for (const std::wstring& text : texts)
            body.Name(text);
        return body;
    }

    static CBytes StandardItems(const std::vector<std::wstring>& texts)
    {
        CBytes items;
        items.Byte(kItems).Number(4);
        items.Property(kEmptyStreams, CBytes{0x50});  // items 1 and 3 have no data
        items.Property(kEmptyFiles, CBytes{0x40});    // of those, item 3 is a file
        items.Property(kNames, NamesBody(texts));
        CBytes times;
        times.Byte(kAllDefined).Byte(kNotExternal);
        for (uint64_t i = 0; i < 4; i++)
            times.U64(0x01D0000000000000 + i);
        items.Property(kModifiedTimes, times);
        CBytes attributes;
        attributes.Byte(kAllDefined).Byte(kNotExternal);
        attributes.U32(kAttributeArchive).U32(kAttributeDirectory);
        attributes.U32(kAttributeArchive).U32(kAttributeArchive);
        items.Property(kAttributes, attributes);
        items.Byte(kEnd);
        return items;
    }

    std::vector<uint8_t> Build() const
    {
        CBytes header;
        header.Append(start).Append(beforeStreams);
        header.Byte(kMainStreams).Append(packInfo).Append(unpackInfo).Append(substreams);
        header.Append(streamsEnd).Append(items).Append(end);
        return header.Vector();
    }
};

inline std::vector<uint8_t> StandardPacked()
{
    return sevenzip_image::Bytes("abcde");
}

inline std::vector<uint8_t> StandardArchive()
{
    return sevenzip_image::Archive(StandardPacked(), CHeaderPieces().Build());
}

// Stands in for the folder decoder in header tests: decodes folders of one Copy coder, reads at
// most the output size, and reports packed bytes beyond it as data after the end. Any other
// method gives E_NOTIMPL; too little packed data gives S_FALSE. Takes no memory of its own.
inline HRESULT CopyFolderDecoder(IRandomReader* stream, UINT64 dataStart,
                                 const CArchiveCatalog& record, UINT32 folderIndex,
                                 ISequentialWriter* output, bool* dataAfterEnd,
                                 UINT64 /*memoryLimit*/)
{
    *dataAfterEnd = false;
    CFolderRecord folder;
    DescribeFolder(record, folderIndex, folder);
    if (folder.coders.size() != 1 || folder.coders[0].methodId != kMethodCopy)
        return E_NOTIMPL;
    const UINT64 packStart =
        record.packedStreamPositions[record.folderFirstPackedStream[folderIndex]];
    const UINT64 packSize = record.FolderPackedSize(folderIndex);
    const UINT64 outSize = record.FolderOutputSize(folderIndex);
    HRESULT result = stream->Seek(static_cast<INT64>(dataStart + packStart), 0, nullptr);
    if (result != S_OK)
        return result;
    std::vector<uint8_t> chunk(64 * 1024);
    UINT64 left = packSize < outSize ? packSize : outSize;
    while (left != 0) {
        const UINT64 want = left < chunk.size() ? left : chunk.size();
        UINT64 got = want;
        result = ReadFully(stream, chunk.data(), &got);
        if (result != S_OK)
            return result;
        if (got != 0) {
            result = WriteFully(output, chunk.data(), got);
            if (result != S_OK)
                return result;
        }
        if (got != want)
            return S_FALSE;
        left -= got;
    }
    if (packSize > outSize)
        *dataAfterEnd = true;
    return packSize < outSize ? S_FALSE : S_OK;
}

// Like CopyFolderDecoder, and also decodes folders of one LZMA or LZMA2 coder with liblzma's raw
// decoders (independent of the program's decoders), whole packed stream in memory.
inline HRESULT LiblzmaFolderDecoder(IRandomReader* stream, UINT64 dataStart,
                                    const CArchiveCatalog& record, UINT32 folderIndex,
                                    ISequentialWriter* output, bool* dataAfterEnd,
                                    UINT64 memoryLimit)
{
    *dataAfterEnd = false;
    CFolderRecord folder;
    DescribeFolder(record, folderIndex, folder);
    if (folder.coders.size() != 1)
        return E_NOTIMPL;
    const CCoderRecord& coder = folder.coders[0];
    if (coder.methodId == 0)
        return CopyFolderDecoder(stream, dataStart, record, folderIndex, output, dataAfterEnd,
                                 memoryLimit);
    lzma_filter filters[2] = {{LZMA_VLI_UNKNOWN, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (coder.methodId == kMethodLzma)
        filters[0].id = LZMA_FILTER_LZMA1;
    else if (coder.methodId == kMethodLzma2)
        filters[0].id = LZMA_FILTER_LZMA2;
    else
        return E_NOTIMPL;
    if (lzma_properties_decode(&filters[0], nullptr, coder.properties.data(),
                               coder.properties.size()) != LZMA_OK)
        return E_NOTIMPL;
    const UINT64 packStart =
        record.packedStreamPositions[record.folderFirstPackedStream[folderIndex]];
    // Sizes from damaged headers: this stand-in holds everything in memory.
    const UINT64 kMaxSize = 0x1000000;
    if (record.FolderPackedSize(folderIndex) > kMaxSize ||
        record.FolderOutputSize(folderIndex) > kMaxSize) {
        free(filters[0].options);
        return S_FALSE;
    }
    std::vector<uint8_t> packed(static_cast<size_t>(record.FolderPackedSize(folderIndex)));
    std::vector<uint8_t> unpacked(static_cast<size_t>(record.FolderOutputSize(folderIndex)));
    HRESULT result = stream->Seek(static_cast<INT64>(dataStart + packStart), 0, nullptr);
    if (result == S_OK)
        result = ReadExactly(stream, packed.data(), packed.size());
    lzma_stream lzma = LZMA_STREAM_INIT;
    if (result == S_OK && lzma_raw_decoder(&lzma, filters) != LZMA_OK)
        result = E_FAIL;
    free(filters[0].options);
    if (result != S_OK)
        return result;
    lzma.next_in = packed.data();
    lzma.avail_in = packed.size();
    lzma.next_out = unpacked.data();
    lzma.avail_out = unpacked.size();
    lzma_ret ret = LZMA_OK;
    while (ret == LZMA_OK && lzma.avail_out != 0 && lzma.avail_in != 0)
        ret = lzma_code(&lzma, LZMA_RUN);
    const size_t produced = unpacked.size() - lzma.avail_out;
    lzma_end(&lzma);
    if (ret != LZMA_OK && ret != LZMA_STREAM_END)
        return S_FALSE;
    result = WriteFully(output, unpacked.data(), produced);
    if (result != S_OK)
        return result;
    return produced == unpacked.size() ? S_OK : S_FALSE;
}

// Streams info of Copy folders: packed stream i has packedSizes[i] bytes and is folder i's whole
// output; folder CRCs when `crcs` is not empty. Ends with its 0 ID.
inline CBytes CopyStreamsInfo(uint64_t packPosition, const std::vector<uint64_t>& packedSizes,
                              const std::vector<uint32_t>& crcs = {})
{
    CBytes info;
    info.Byte(kPackInfo).Number(packPosition).Number(packedSizes.size()).Byte(kSizes);
    for (uint64_t size : packedSizes)
        info.Number(size);
    info.Byte(kEnd);
    info.Byte(kUnpackInfo).Byte(kFolders).Number(packedSizes.size()).Byte(kNotExternal);
    for (size_t i = 0; i < packedSizes.size(); i++)
        info.Number(/*coders=*/1).Byte(kSimpleCopyCoder).Byte(kMethodCopy);
    info.Byte(kCoderOutputSizes);
    for (uint64_t size : packedSizes)
        info.Number(size);
    if (!crcs.empty()) {
        info.Byte(kCrcs).Byte(kAllDefined);
        for (uint32_t crc : crcs)
            info.U32(crc);
    }
    info.Byte(kEnd);
    info.Byte(kEnd);
    return info;
}

}  // namespace header_test
