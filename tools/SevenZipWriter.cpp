#include "SevenZipWriter.h"

#include <lzma.h>

#include <algorithm>
#include <memory>

#include "archive/SevenZipFormat.h"
#include "Bcj2Encoder.h"
#include "FileSequenceSource.h"
#include "FilterSource.h"
#include "HeaderBuffer.h"
#include "OutputFile.h"

using namespace NArchive::N7z;

namespace {

struct CCoderDesc {
  std::vector<uint8_t> m_MethodId;
  uint32_t m_InStreams = 1;  // every coder has one output
  std::vector<uint8_t> m_Properties;
  uint64_t m_UnpackSize = 0;
};

// One folder as the header describes it, plus the files whose data it holds.
struct CFolderDesc {
  std::vector<CCoderDesc> m_Coders;
  std::vector<std::pair<uint32_t, uint32_t>> m_Bonds;  // (coder input index, coder index)
  std::vector<uint32_t> m_PackedInputs;  // coder input of each packed stream, if more than one
  std::vector<uint64_t> m_PackSizes;
  std::vector<const CPayloadItem*> m_Files;
  std::vector<uint32_t> m_FileCrcs;
  bool m_HasCrc = false;  // only the encoded header's folder states a CRC of its own
  uint32_t m_Crc = 0;
};

struct CFolderPlan {
  EFilter m_Filter = EFilter::None;
  std::vector<const CPayloadItem*> m_Files;
};

// A method ID as a folder stores it: big-endian, in as few bytes as it needs, one at least.
std::vector<uint8_t> MethodIdBytes(uint64_t id) {
  std::vector<uint8_t> bytes;
  do {
    bytes.insert(bytes.begin(), static_cast<uint8_t>(id));
    id >>= 8;
  } while (id != 0);
  return bytes;
}

std::vector<uint8_t> CompressorId(ECompressor compressor) {
  switch (compressor) {
    case ECompressor::Copy: return MethodIdBytes(kMethodCopy);
    case ECompressor::Lzma: return MethodIdBytes(kMethodLzma);
    case ECompressor::Lzma2: return MethodIdBytes(kMethodLzma2);
  }
  return {};
}

struct CFilterInfo {
  EFilter m_Filter;
  lzma_vli m_LzmaId;
  uint64_t m_MethodId;
};

const CFilterInfo* FindFilterInfo(EFilter filter) {
  static const CFilterInfo kFilters[] = {
      {EFilter::X86, LZMA_FILTER_X86, kMethodBcj},
      {EFilter::PowerPc, LZMA_FILTER_POWERPC, kMethodPpc},
      {EFilter::Ia64, LZMA_FILTER_IA64, kMethodIa64},
      {EFilter::Arm, LZMA_FILTER_ARM, kMethodArm},
      {EFilter::ArmThumb, LZMA_FILTER_ARMTHUMB, kMethodArmThumb},
      {EFilter::Sparc, LZMA_FILTER_SPARC, kMethodSparc},
      {EFilter::Delta, LZMA_FILTER_DELTA, kMethodDelta},
  };
  for (const CFilterInfo& info : kFilters) {
    if (info.m_Filter == filter) return &info;
  }
  return nullptr;
}

std::vector<CFolderPlan> PlanFolders(const std::vector<CPayloadItem>& items,
                                     const CPackingMethod& method) {
  std::vector<CFolderPlan> plans;
  CFolderPlan filtered{method.m_Filter, {}};
  CFolderPlan plain{EFilter::None, {}};
  for (const CPayloadItem& item : items) {
    if (item.m_IsDirectory || item.m_Size == 0) continue;
    const bool useFilter =
        !method.m_FilterExecutablesOnly || IsExecutableName(item.m_RelativePath);
    if (!method.m_Solid) {
      plans.push_back(CFolderPlan{useFilter ? method.m_Filter : EFilter::None, {&item}});
    } else {
      (useFilter ? filtered : plain).m_Files.push_back(&item);
    }
  }
  if (method.m_Solid) {
    if (!filtered.m_Files.empty()) plans.push_back(std::move(filtered));
    if (!plain.m_Files.empty()) plans.push_back(std::move(plain));
  }
  return plans;
}

bool WriteStored(const std::vector<uint8_t>& data, COutputFile& out, CCoderOutput& result,
                 std::string& error) {
  result = CCoderOutput();
  result.m_PackedSize = result.m_UnpackedSize = data.size();
  return out.Write(data.data(), data.size(), error);
}

class CFolderEncoder {
 public:
  CFolderEncoder(const CPackingMethod& method, const CCompressionSettings& settings,
                 COutputFile& out)
      : m_Method(method), m_Settings(settings), m_Out(out) {}

  bool Encode(const CFolderPlan& plan, CFolderDesc& folder, std::string& error) {
    folder = CFolderDesc();
    folder.m_Files = plan.m_Files;
    CFileSequenceSource files(plan.m_Files);
    const uint64_t total = files.TotalSize();
    uint64_t finalSize = 0;
    if (plan.m_Filter == EFilter::None) {
      CCoderOutput main;
      if (!CompressStream(files, total, m_Method.m_Compressor, m_Settings, CStreamTraits(), m_Out,
                          main, error)) {
        return false;
      }
      AddCoder(folder, CompressorId(m_Method.m_Compressor), 1, main);
      folder.m_PackSizes.push_back(main.m_PackedSize);
      finalSize = main.m_UnpackedSize;
    } else if (plan.m_Filter == EFilter::Bcj2) {
      if (!EncodeBcj2(files, total, folder, finalSize, error)) return false;
    } else {
      const CFilterInfo* info = FindFilterInfo(plan.m_Filter);
      CFilterSource filtered(files);
      if (!filtered.Init(info->m_LzmaId, m_Method.m_DeltaDistance, error)) return false;
      // Some readers run these converters through a decoder chain that gives out the last few
      // bytes only when the LZMA stream below ends with its marker, so it gets one.
      CStreamTraits traits;
      traits.m_EndMarker = plan.m_Filter != EFilter::X86 && plan.m_Filter != EFilter::Delta;
      CCoderOutput main;
      if (!CompressStream(filtered, total, m_Method.m_Compressor, m_Settings, traits, m_Out, main,
                          error)) {
        return false;
      }
      AddCoder(folder, CompressorId(m_Method.m_Compressor), 1, main);
      CCoderOutput filter;
      filter.m_UnpackedSize = main.m_UnpackedSize;
      if (plan.m_Filter == EFilter::Delta) {
        filter.m_Properties.push_back(static_cast<uint8_t>(m_Method.m_DeltaDistance - 1));
      }
      AddCoder(folder, MethodIdBytes(info->m_MethodId), 1, filter);
      // Decompressor first, fed by the packed stream; its output goes into the filter.
      folder.m_Bonds.push_back({1, 0});
      folder.m_PackSizes.push_back(main.m_PackedSize);
      finalSize = main.m_UnpackedSize;
    }
    if (finalSize != total || files.Crcs().size() != plan.m_Files.size()) {
      error = "internal error: the folder's size does not match its files";
      return false;
    }
    folder.m_FileCrcs = files.Crcs();
    return true;
  }

 private:
  static void AddCoder(CFolderDesc& folder, std::vector<uint8_t> id, uint32_t inStreams,
                       const CCoderOutput& output) {
    CCoderDesc coder;
    coder.m_MethodId = std::move(id);
    coder.m_InStreams = inStreams;
    coder.m_Properties = output.m_Properties;
    coder.m_UnpackSize = output.m_UnpackedSize;
    folder.m_Coders.push_back(std::move(coder));
  }

  bool EncodeBcj2(IByteSource& files, uint64_t total, CFolderDesc& folder, uint64_t& finalSize,
                  std::string& error) {
    CBcj2Encoder bcj2(files, total);
    CCoderOutput main;
    if (!CompressStream(bcj2, total, m_Method.m_Compressor, m_Settings, CStreamTraits(), m_Out,
                        main, error)) {
      return false;
    }
    // Packed streams in the order MAIN, range coder, CALL, JUMP, as common writers lay them out.
    CCoderOutput rangeCoder;
    if (!WriteStored(bcj2.RangeCoderStream(), m_Out, rangeCoder, error)) return false;
    const CStreamTraits kTargetStream{true, false};
    CCoderOutput call;
    CMemorySource callSource(bcj2.CallStream().data(), bcj2.CallStream().size());
    if (!CompressStream(callSource, bcj2.CallStream().size(), ECompressor::Lzma, m_Settings,
                        kTargetStream, m_Out, call, error)) {
      return false;
    }
    CCoderOutput jump;
    CMemorySource jumpSource(bcj2.JumpStream().data(), bcj2.JumpStream().size());
    if (!CompressStream(jumpSource, bcj2.JumpStream().size(), ECompressor::Lzma, m_Settings,
                        kTargetStream, m_Out, jump, error)) {
      return false;
    }

    // Coders 0-2 decompress JUMP, CALL and MAIN; the BCJ2 coder is last, its inputs 3-6 are
    // MAIN, CALL, JUMP and the range coder stream, which is stored and needs no coder.
    AddCoder(folder, CompressorId(ECompressor::Lzma), 1, jump);
    AddCoder(folder, CompressorId(ECompressor::Lzma), 1, call);
    AddCoder(folder, CompressorId(m_Method.m_Compressor), 1, main);
    CCoderOutput joined;
    joined.m_UnpackedSize = bcj2.InputSize();
    AddCoder(folder, MethodIdBytes(kMethodBcj2), 4, joined);
    folder.m_Bonds = {{5, 0}, {4, 1}, {3, 2}};
    folder.m_PackedInputs = {2, 6, 1, 0};
    folder.m_PackSizes = {main.m_PackedSize, rangeCoder.m_PackedSize, call.m_PackedSize,
                          jump.m_PackedSize};
    finalSize = bcj2.InputSize();
    return true;
  }

  const CPackingMethod& m_Method;
  const CCompressionSettings& m_Settings;
  COutputFile& m_Out;
};

void WriteFolder(CHeaderBuffer& buffer, const CFolderDesc& folder) {
  buffer.WriteNumber(folder.m_Coders.size());
  for (const CCoderDesc& coder : folder.m_Coders) {
    uint8_t flags = static_cast<uint8_t>(coder.m_MethodId.size());
    if (coder.m_InStreams != 1) flags |= kCoderIsComplex;
    if (!coder.m_Properties.empty()) flags |= kCoderHasProperties;
    buffer.WriteByte(flags);
    buffer.WriteBytes(coder.m_MethodId.data(), coder.m_MethodId.size());
    if (coder.m_InStreams != 1) {
      buffer.WriteNumber(coder.m_InStreams);
      buffer.WriteNumber(1);
    }
    if (!coder.m_Properties.empty()) {
      buffer.WriteNumber(coder.m_Properties.size());
      buffer.WriteBytes(coder.m_Properties.data(), coder.m_Properties.size());
    }
  }
  for (const auto& bond : folder.m_Bonds) {
    buffer.WriteNumber(bond.first);
    buffer.WriteNumber(bond.second);
  }
  if (folder.m_PackedInputs.size() > 1) {
    for (uint32_t input : folder.m_PackedInputs) buffer.WriteNumber(input);
  }
}

void WriteStreamsInfo(CHeaderBuffer& buffer, uint64_t packPosition,
                      const std::vector<CFolderDesc>& folders) {
  buffer.WriteByte(kPackInfo);
  buffer.WriteNumber(packPosition);
  uint64_t packStreams = 0;
  for (const CFolderDesc& folder : folders) packStreams += folder.m_PackSizes.size();
  buffer.WriteNumber(packStreams);
  buffer.WriteByte(kSizes);
  for (const CFolderDesc& folder : folders) {
    for (uint64_t size : folder.m_PackSizes) buffer.WriteNumber(size);
  }
  buffer.WriteByte(kEnd);

  buffer.WriteByte(kUnpackInfo);
  buffer.WriteByte(kFolders);
  buffer.WriteNumber(folders.size());
  buffer.WriteByte(0);  // not external
  for (const CFolderDesc& folder : folders) WriteFolder(buffer, folder);
  buffer.WriteByte(kCoderOutputSizes);
  for (const CFolderDesc& folder : folders) {
    for (const CCoderDesc& coder : folder.m_Coders) buffer.WriteNumber(coder.m_UnpackSize);
  }
  const bool anyCrc = std::any_of(folders.begin(), folders.end(),
                                  [](const CFolderDesc& folder) { return folder.m_HasCrc; });
  if (anyCrc) {
    buffer.WriteByte(kCrcs);
    std::vector<bool> defined;
    for (const CFolderDesc& folder : folders) defined.push_back(folder.m_HasCrc);
    const bool all = std::all_of(defined.begin(), defined.end(), [](bool bit) { return bit; });
    buffer.WriteByte(all ? 1 : 0);
    if (!all) buffer.WriteBits(defined);
    for (const CFolderDesc& folder : folders) {
      if (folder.m_HasCrc) buffer.WriteUInt32(folder.m_Crc);
    }
  }
  buffer.WriteByte(kEnd);
}

void WriteSubStreamsInfo(CHeaderBuffer& buffer, const std::vector<CFolderDesc>& folders) {
  buffer.WriteByte(kSubstreamsInfo);
  buffer.WriteByte(kFolderItemCounts);
  for (const CFolderDesc& folder : folders) buffer.WriteNumber(folder.m_Files.size());
  const bool anySizes =
      std::any_of(folders.begin(), folders.end(),
                  [](const CFolderDesc& folder) { return folder.m_Files.size() > 1; });
  if (anySizes) {
    buffer.WriteByte(kSizes);
    for (const CFolderDesc& folder : folders) {
      // The last file's size follows from the folder's unpack size.
      for (size_t i = 0; i + 1 < folder.m_Files.size(); ++i) {
        buffer.WriteNumber(folder.m_Files[i]->m_Size);
      }
    }
  }
  buffer.WriteByte(kCrcs);
  buffer.WriteByte(1);  // all defined
  for (const CFolderDesc& folder : folders) {
    for (uint32_t crc : folder.m_FileCrcs) buffer.WriteUInt32(crc);
  }
  buffer.WriteByte(kEnd);
}

// Files with data in folder order, then empty files, then folders with every folder before its
// parent, so that an extractor that sets a folder's time at once does not see it changed later.
std::vector<const CPayloadItem*> OrderItems(const std::vector<CPayloadItem>& items,
                                            const std::vector<CFolderDesc>& folders) {
  std::vector<const CPayloadItem*> ordered;
  for (const CFolderDesc& folder : folders) {
    ordered.insert(ordered.end(), folder.m_Files.begin(), folder.m_Files.end());
  }
  for (const CPayloadItem& item : items) {
    if (!item.m_IsDirectory && item.m_Size == 0) ordered.push_back(&item);
  }
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    if (it->m_IsDirectory) ordered.push_back(&*it);
  }
  return ordered;
}

void WriteFilesInfo(CHeaderBuffer& buffer, const std::vector<const CPayloadItem*>& ordered) {
  buffer.WriteByte(kItems);
  buffer.WriteNumber(ordered.size());

  std::vector<bool> emptyStream;
  std::vector<bool> emptyFile;
  for (const CPayloadItem* item : ordered) {
    const bool empty = item->m_IsDirectory || item->m_Size == 0;
    emptyStream.push_back(empty);
    if (empty) emptyFile.push_back(!item->m_IsDirectory);
  }
  if (!emptyFile.empty()) {
    buffer.WritePropertyHead(kEmptyStreams, (emptyStream.size() + 7) / 8, 1, 0);
    buffer.WriteBits(emptyStream);
    if (std::any_of(emptyFile.begin(), emptyFile.end(), [](bool bit) { return bit; })) {
      buffer.WritePropertyHead(kEmptyFiles, (emptyFile.size() + 7) / 8, 1, 0);
      buffer.WriteBits(emptyFile);
    }
  }

  uint64_t nameBytes = 0;
  for (const CPayloadItem* item : ordered) nameBytes += 2 * (item->m_Name.size() + 1);
  buffer.WritePropertyHead(kNames, 1 + nameBytes, 2, 1);
  buffer.WriteByte(0);  // not external
  for (const CPayloadItem* item : ordered) {
    for (char16_t unit : item->m_Name) {
      buffer.WriteByte(static_cast<uint8_t>(unit));
      buffer.WriteByte(static_cast<uint8_t>(unit >> 8));
    }
    buffer.WriteByte(0);
    buffer.WriteByte(0);
  }

  buffer.WritePropertyHead(kModifiedTimes, 2 + 8 * ordered.size(), 8, 2);
  buffer.WriteByte(1);  // all defined
  buffer.WriteByte(0);  // not external
  for (const CPayloadItem* item : ordered) buffer.WriteUInt64(item->m_ModificationTime);

  buffer.WritePropertyHead(kAttributes, 2 + 4 * ordered.size(), 4, 2);
  buffer.WriteByte(1);
  buffer.WriteByte(0);
  for (const CPayloadItem* item : ordered) buffer.WriteUInt32(item->m_Attributes);

  buffer.WriteByte(kEnd);
}

void PutUInt32(uint8_t* target, uint32_t value) {
  for (int i = 0; i < 4; ++i) target[i] = static_cast<uint8_t>(value >> (8 * i));
}

void PutUInt64(uint8_t* target, uint64_t value) {
  for (int i = 0; i < 8; ++i) target[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

bool CSevenZipWriter::Write(const std::vector<CPayloadItem>& items,
                            const std::filesystem::path& path, CArchiveSummary& summary,
                            std::string& error) {
  summary = CArchiveSummary();
  COutputFile out;
  if (!out.Open(path, error)) return false;
  uint8_t startHeader[kStartHeaderSize] = {};
  std::copy(kSignature, kSignature + kSignatureSize, startHeader);
  startHeader[kMajorVersionAt] = kMajorVersion;
  startHeader[kMinorVersionAt] = kMinorVersion;
  if (!out.Write(startHeader, sizeof(startHeader), error)) return false;

  std::vector<CFolderDesc> folders;
  CFolderEncoder encoder(m_Method, m_Settings, out);
  for (const CFolderPlan& plan : PlanFolders(items, m_Method)) {
    CFolderDesc folder;
    if (!encoder.Encode(plan, folder, error)) return false;
    summary.m_Files += folder.m_Files.size();
    summary.m_UnpackedSize += folder.m_Coders.back().m_UnpackSize;
    folders.push_back(std::move(folder));
  }
  summary.m_Folders = folders.size();
  summary.m_EmptyItems = items.size() - summary.m_Files;

  uint64_t nextHeaderOffset = 0;
  std::vector<uint8_t> nextHeader;
  if (!items.empty()) {
    CHeaderBuffer header;
    header.WriteByte(kHeader);
    if (!folders.empty()) {
      header.WriteByte(kMainStreams);
      WriteStreamsInfo(header, 0, folders);
      WriteSubStreamsInfo(header, folders);
      header.WriteByte(kEnd);
    }
    WriteFilesInfo(header, OrderItems(items, folders));
    header.WriteByte(kEnd);
    nextHeader = header.Bytes();

    if (m_Method.m_EncodeHeader) {
      const uint64_t packPosition = out.Position() - kStartHeaderSize;
      CMemorySource source(nextHeader.data(), nextHeader.size());
      CCoderOutput packed;
      if (!CompressStream(source, nextHeader.size(), ECompressor::Lzma, m_Settings,
                          CStreamTraits(), out, packed, error)) {
        return false;
      }
      CFolderDesc folder;
      folder.m_Coders.push_back(CCoderDesc{CompressorId(ECompressor::Lzma), 1,
                                           packed.m_Properties, nextHeader.size()});
      folder.m_PackSizes.push_back(packed.m_PackedSize);
      folder.m_HasCrc = true;
      folder.m_Crc = lzma_crc32(nextHeader.data(), nextHeader.size(), 0);
      CHeaderBuffer encoded;
      encoded.WriteByte(kEncodedHeader);
      WriteStreamsInfo(encoded, packPosition, {folder});
      encoded.WriteByte(kEnd);
      nextHeader = encoded.Bytes();
    }
    nextHeaderOffset = out.Position() - kStartHeaderSize;
    if (!out.Write(nextHeader.data(), nextHeader.size(), error)) return false;
  }

  PutUInt64(startHeader + kNextHeaderOffsetAt, nextHeaderOffset);
  PutUInt64(startHeader + kNextHeaderSizeAt, nextHeader.size());
  PutUInt32(startHeader + kNextHeaderCrcAt, lzma_crc32(nextHeader.data(), nextHeader.size(), 0));
  PutUInt32(startHeader + kStartHeaderCrcAt,
            lzma_crc32(startHeader + kNextHeaderOffsetAt, kStartHeaderCrcSize, 0));
  if (!out.WriteAt(0, startHeader, sizeof(startHeader), error)) return false;
  summary.m_ArchiveSize = out.Position();
  return out.Close(error);
}
