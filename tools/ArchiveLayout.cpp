#include "ArchiveLayout.h"

#include <lzma.h>

#include <cstdlib>
#include <cstring>

#include "archive/SevenZipFormat.h"


using namespace NArchive::N7z;

namespace {

// Thrown by the cursor on any byte that breaks the format; caught in ReadArchiveLayout.
struct CMalformed {
  std::string m_Reason;
};

class CCursor {
 public:
  explicit CCursor(const std::vector<uint8_t>& bytes) : m_Bytes(bytes) {}

  uint8_t Byte() {
    if (m_Position >= m_Bytes.size()) throw CMalformed{"the header ends early"};
    return m_Bytes[m_Position++];
  }
  uint64_t Number() {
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
  uint64_t Count(uint64_t limit) {
    const uint64_t value = Number();
    if (value > limit) throw CMalformed{"a count in the header is out of range"};
    return value;
  }
  void Skip(uint64_t size) {
    if (size > m_Bytes.size() - m_Position) throw CMalformed{"the header ends early"};
    m_Position += static_cast<size_t>(size);
  }
  void Expect(uint8_t id) {
    if (Byte() != id) throw CMalformed{"unexpected property in the header"};
  }
  std::vector<bool> Bits(uint64_t count) {
    std::vector<bool> bits;
    uint8_t byte = 0;
    for (uint64_t i = 0; i < count; ++i) {
      if (i % 8 == 0) byte = Byte();
      bits.push_back((byte & (0x80 >> (i % 8))) != 0);
    }
    return bits;
  }
  void SkipDigests(uint64_t count) {
    const uint8_t allDefined = Byte();
    uint64_t defined = count;
    if (allDefined == 0) {
      defined = 0;
      for (bool bit : Bits(count)) defined += bit ? 1 : 0;
    }
    Skip(4 * defined);
  }

 private:
  const std::vector<uint8_t>& m_Bytes;
  size_t m_Position = 0;
};

constexpr uint64_t kCountLimit = 1 << 24;

struct CCoder {
  std::vector<uint8_t> m_Id;
  std::vector<uint8_t> m_Properties;
  uint64_t m_OutStreams = 1;
};

struct CFolderRecord {
  std::vector<CCoder> m_Coders;
  std::vector<uint64_t> m_BoundOutputs;
  uint64_t m_PackedStreams = 1;
  std::vector<uint64_t> m_UnpackSizes;
  uint64_t m_UnpackStreams = 1;
};

struct CStreams {
  uint64_t m_PackPosition = 0;
  std::vector<uint64_t> m_PackSizes;
  std::vector<CFolderRecord> m_Folders;
};

CFolderRecord ReadFolder(CCursor& cursor) {
  CFolderRecord folder;
  uint64_t inputs = 0;
  uint64_t outputs = 0;
  const uint64_t coders = cursor.Count(64);
  for (uint64_t i = 0; i < coders; ++i) {
    CCoder coder;
    const uint8_t flags = cursor.Byte();
    for (int k = 0; k < (flags & kCoderIdSizeMask); ++k) coder.m_Id.push_back(cursor.Byte());
    uint64_t in = 1;
    if (flags & kCoderIsComplex) {
      in = cursor.Count(64);
      coder.m_OutStreams = cursor.Count(64);
    }
    if (flags & kCoderHasProperties) {
      const uint64_t size = cursor.Count(1 << 16);
      for (uint64_t k = 0; k < size; ++k) coder.m_Properties.push_back(cursor.Byte());
    }
    inputs += in;
    outputs += coder.m_OutStreams;
    folder.m_Coders.push_back(coder);
  }
  if (outputs == 0) throw CMalformed{"a folder without output"};
  for (uint64_t i = 0; i + 1 < outputs; ++i) {
    cursor.Number();
    folder.m_BoundOutputs.push_back(cursor.Number());
  }
  if (inputs < outputs - 1) throw CMalformed{"a folder with too few inputs"};
  folder.m_PackedStreams = inputs - (outputs - 1);
  if (folder.m_PackedStreams > 1) {
    for (uint64_t i = 0; i < folder.m_PackedStreams; ++i) cursor.Number();
  }
  return folder;
}

uint64_t FolderUnpackSize(const CFolderRecord& folder) {
  for (size_t i = 0; i < folder.m_UnpackSizes.size(); ++i) {
    bool bound = false;
    for (uint64_t output : folder.m_BoundOutputs) bound = bound || output == i;
    if (!bound) return folder.m_UnpackSizes[i];
  }
  return 0;
}

CStreams ReadStreams(CCursor& cursor) {
  CStreams streams;
  uint8_t id = cursor.Byte();
  if (id == kPackInfo) {
    streams.m_PackPosition = cursor.Number();
    const uint64_t count = cursor.Count(kCountLimit);
    for (id = cursor.Byte(); id != kEnd; id = cursor.Byte()) {
      if (id == kSizes) {
        for (uint64_t i = 0; i < count; ++i) streams.m_PackSizes.push_back(cursor.Number());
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
    if (cursor.Byte() != 0) throw CMalformed{"external folders are not supported"};
    for (uint64_t i = 0; i < count; ++i) streams.m_Folders.push_back(ReadFolder(cursor));
    cursor.Expect(kCoderOutputSizes);
    for (CFolderRecord& folder : streams.m_Folders) {
      uint64_t outputs = 0;
      for (const CCoder& coder : folder.m_Coders) outputs += coder.m_OutStreams;
      for (uint64_t i = 0; i < outputs; ++i) folder.m_UnpackSizes.push_back(cursor.Number());
    }
    for (id = cursor.Byte(); id != kEnd; id = cursor.Byte()) {
      if (id != kCrcs) throw CMalformed{"unexpected property in the folder information"};
      cursor.SkipDigests(count);
    }
    id = cursor.Byte();
  }
  if (id == kSubstreamsInfo) {
    id = cursor.Byte();
    if (id == kFolderItemCounts) {
      for (CFolderRecord& folder : streams.m_Folders) {
        folder.m_UnpackStreams = cursor.Count(kCountLimit);
      }
      id = cursor.Byte();
    }
    if (id == kSizes) {
      for (const CFolderRecord& folder : streams.m_Folders) {
        for (uint64_t i = 1; i < folder.m_UnpackStreams; ++i) cursor.Number();
      }
      id = cursor.Byte();
    }
    while (id != kEnd) {
      if (id != kCrcs) throw CMalformed{"unexpected property in the stream information"};
      uint64_t streamsWithoutCrc = 0;
      for (const CFolderRecord& folder : streams.m_Folders) {
        streamsWithoutCrc += folder.m_UnpackStreams;
      }
      cursor.SkipDigests(streamsWithoutCrc);
      id = cursor.Byte();
    }
    id = cursor.Byte();
  }
  if (id != kEnd) throw CMalformed{"unexpected property in the stream information"};
  return streams;
}

void ReadFiles(CCursor& cursor, CArchiveLayout& layout) {
  const uint64_t files = cursor.Count(kCountLimit);
  std::vector<bool> emptyStream(files, false);
  std::vector<bool> emptyFile;
  for (;;) {
    const uint64_t type = cursor.Number();
    if (type == kEnd) break;
    const uint64_t size = cursor.Number();
    if (type == kEmptyStreams) {
      emptyStream = cursor.Bits(files);
    } else if (type == kEmptyFiles) {
      uint64_t empties = 0;
      for (bool bit : emptyStream) empties += bit ? 1 : 0;
      emptyFile = cursor.Bits(empties);
    } else {
      cursor.Skip(size);
    }
  }
  size_t emptyIndex = 0;
  for (uint64_t i = 0; i < files; ++i) {
    if (!emptyStream[i]) {
      ++layout.m_Files;
      continue;
    }
    const bool isFile = emptyIndex < emptyFile.size() && emptyFile[emptyIndex];
    ++emptyIndex;
    if (isFile) {
      ++layout.m_Files;
      ++layout.m_EmptyFiles;
    } else {
      ++layout.m_Directories;
    }
  }
}

// Unpacks a header folder of one LZMA, LZMA2 or copy coder.
std::vector<uint8_t> UnpackHeader(IArchiveBytes& file, uint64_t start, const CStreams& streams) {
  if (streams.m_Folders.size() != 1 || streams.m_PackSizes.size() != 1 ||
      streams.m_Folders[0].m_Coders.size() != 1) {
    throw CMalformed{"the header is packed in a way inspect does not read"};
  }
  const CFolderRecord& folder = streams.m_Folders[0];
  const CCoder& coder = folder.m_Coders[0];
  const uint64_t packedSize = streams.m_PackSizes[0];
  const uint64_t unpackedSize = FolderUnpackSize(folder);
  if (packedSize > (64u << 20) || unpackedSize > (256u << 20)) {
    throw CMalformed{"the packed header is implausibly large"};
  }
  std::vector<uint8_t> packed(packedSize);
  if (!file.ReadAt(start + kStartHeaderSize + streams.m_PackPosition, packed.data(), packed.size())) {
    throw CMalformed{"the packed header lies beyond the end of the file"};
  }
  const std::string name = MethodName(coder.m_Id);
  if (name == "Copy") return packed;
  lzma_filter filters[2] = {{LZMA_VLI_UNKNOWN, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (name == "LZMA") {
    filters[0].id = LZMA_FILTER_LZMA1;
  } else if (name == "LZMA2") {
    filters[0].id = LZMA_FILTER_LZMA2;
  } else {
    throw CMalformed{"the header is packed with " + name + ", which inspect does not read"};
  }
  if (lzma_properties_decode(&filters[0], nullptr, coder.m_Properties.data(),
                             coder.m_Properties.size()) != LZMA_OK) {
    throw CMalformed{"the header's coder properties are malformed"};
  }
  lzma_stream stream = LZMA_STREAM_INIT;
  const lzma_ret started = lzma_raw_decoder(&stream, filters);
  free(filters[0].options);
  if (started != LZMA_OK) throw CMalformed{"liblzma cannot decode the header"};
  std::vector<uint8_t> header(unpackedSize);
  stream.next_in = packed.data();
  stream.avail_in = packed.size();
  stream.next_out = header.data();
  stream.avail_out = header.size();
  // The header's size is known and LZMA streams here carry no end marker: decoding stops once
  // the output is full.
  for (;;) {
    const size_t before = stream.avail_out;
    const lzma_ret result = lzma_code(&stream, LZMA_RUN);
    if (result != LZMA_OK || stream.avail_out == 0 || stream.avail_out == before) break;
  }
  const bool complete = stream.avail_out == 0;
  lzma_end(&stream);
  if (!complete) throw CMalformed{"the packed header does not decode"};
  return header;
}

}  // namespace

std::string MethodName(const std::vector<uint8_t>& id) {
  static const struct {
    uint64_t m_Id;
    const char* m_Name;
  } kMethods[] = {
      {kMethodCopy, "Copy"},       {kMethodLzma, "LZMA"},      {kMethodLzma2, "LZMA2"},
      {kMethodDelta, "Delta"},     {kMethodBcj, "BCJ"},        {kMethodBcj2, "BCJ2"},
      {kMethodPpc, "PPC"},         {kMethodIa64, "IA64"},      {kMethodArm, "ARM"},
      {kMethodArmThumb, "ARMT"},   {kMethodSparc, "SPARC"},    {kMethodDeflate, "Deflate"},
      {kMethodBzip2, "BZip2"},     {kMethodPpmd, "PPMD"},      {kMethodAes256, "AES-256"},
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
      if (value == method.m_Id) return method.m_Name;
    }
  }
  return "method " + (hex.empty() ? std::string("(none)") : hex);
}

bool ReadArchiveLayout(IArchiveBytes& file, uint64_t start, CArchiveLayout& layout,
                       std::string& error) {
  layout = CArchiveLayout();
  uint8_t startHeader[kStartHeaderSize];
  if (!file.ReadAt(start, startHeader, sizeof(startHeader))) {
    error = "the start header lies beyond the end of the file";
    return false;
  }
  uint64_t nextOffset = 0;
  uint64_t nextSize = 0;
  for (int i = 7; i >= 0; --i) {
    nextOffset = nextOffset << 8 | startHeader[kNextHeaderOffsetAt + i];
    nextSize = nextSize << 8 | startHeader[kNextHeaderSizeAt + i];
  }
  layout.m_ArchiveSize = kStartHeaderSize + nextOffset + nextSize;
  if (nextSize == 0) return true;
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
      CCursor probe(header);
      if (probe.Byte() == kEncodedHeader) {
        layout.m_EncodedHeader = true;
        header = UnpackHeader(file, start, ReadStreams(probe));
      }
    }
    CCursor cursor(header);
    cursor.Expect(kHeader);
    uint8_t id = cursor.Byte();
    if (id == kArchiveProperties) {
      for (uint64_t type = cursor.Number(); type != kEnd; type = cursor.Number()) {
        cursor.Skip(cursor.Number());
      }
      id = cursor.Byte();
    }
    if (id == kAdditionalStreams) {
      ReadStreams(cursor);
      id = cursor.Byte();
    }
    if (id == kMainStreams) {
      const CStreams streams = ReadStreams(cursor);
      size_t packIndex = 0;
      for (const CFolderRecord& record : streams.m_Folders) {
        CArchiveFolder folder;
        for (const CCoder& coder : record.m_Coders) folder.m_Methods.push_back(MethodName(coder.m_Id));
        for (uint64_t i = 0; i < record.m_PackedStreams && packIndex < streams.m_PackSizes.size();
             ++i) {
          folder.m_PackedSize += streams.m_PackSizes[packIndex++];
        }
        folder.m_UnpackedSize = FolderUnpackSize(record);
        layout.m_UnpackedSize += folder.m_UnpackedSize;
        layout.m_Folders.push_back(folder);
      }
      id = cursor.Byte();
    }
    if (id == kItems) {
      ReadFiles(cursor, layout);
      id = cursor.Byte();
    }
    if (id != kEnd) throw CMalformed{"unexpected property in the header"};
  } catch (const CMalformed& malformed) {
    error = "the archive's header is malformed: " + malformed.m_Reason;
    return false;
  }
  return true;
}
