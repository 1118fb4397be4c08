/*
 * Writes a 7z archive: a placeholder start header, the packed data of each folder, a header
 * describing streams, coders and items, and then the start header again with the next header's
 * offset, size and CRCs. PlanFolders or PlanAutoFolders split the items into folder plans.
 * CFolderEncoder turns each plan into a coder chain, written straight into the archive or, with
 * auto layout, through scratch files appended in plan order. The CFolderDesc list drives the
 * stream records, and OrderItems puts the items into the matching order for WriteFilesInfo. The
 * header may itself be LZMA-compressed as an encoded header.
 */
#include "SevenZipWriter.h"

#include <lzma.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "Bcj2Encoder.h"
#include "FileSequenceSource.h"
#include "FilterSource.h"
#include "FolderLayout.h"
#include "HeaderBuffer.h"
#include "OutputFile.h"
#include "archive/SevenZipFormat.h"

using namespace NArchive::N7z;

namespace {

// One coder of a folder: its method id bytes, its input count, its properties, and the size of its
// single output, which goes into the header's coder output sizes.
struct CCoderDesc {
    std::vector<uint8_t> m_methodId;
    uint32_t m_inStreams = 1;  // every coder has one output
    std::vector<uint8_t> m_properties;
    uint64_t m_unpackSize = 0;
};

// One folder as the header describes it, plus the files whose data it holds.
struct CFolderDesc {
    std::vector<CCoderDesc> m_coders;
    std::vector<std::pair<uint32_t, uint32_t>> m_bonds;  // (coder input index, coder index)
    std::vector<uint32_t> m_packedInputs;  // coder input of each packed stream, if more than one
    // Sizes of the folder's packed streams, in the order they were written to the archive.
    std::vector<uint64_t> m_packSizes;
    std::vector<const CPayloadItem*> m_files;
    // One CRC and one digest per entry of m_files, in the same order; Write and
    // WriteSubStreamsInfo index these lists in parallel.
    std::vector<uint32_t> m_fileCrcs;
    std::vector<std::array<uint8_t, CSha512Digest::kSize>> m_fileDigests;  // of what was packed
    bool m_hasCrc = false;  // only the encoded header's folder states a CRC of its own
    uint32_t m_crc = 0;
};

// A method ID as a folder stores it: big-endian, in as few bytes as it needs, one at least.
std::vector<uint8_t> MethodIdBytes(uint64_t id)
{
    // Example: 0x030101 gives the bytes 03 01 01, and 0 gives a single 00 byte because of the
    // do-while.
    std::vector<uint8_t> bytes;
    do {
        bytes.insert(bytes.begin(), static_cast<uint8_t>(id));
        id >>= 8;
    } while (id != 0);
    return bytes;
}

std::vector<uint8_t> CompressorId(ECompressor compressor)
{
    // An enum value outside the three cases gives an empty id.
    switch (compressor) {
    case ECompressor::Copy:
        return MethodIdBytes(kMethodCopy);
    case ECompressor::Lzma:
        return MethodIdBytes(kMethodLzma);
    case ECompressor::Lzma2:
        return MethodIdBytes(kMethodLzma2);
    }
    return {};
}

struct CFilterInfo {
    EFilter m_filter;
    lzma_vli m_lzmaId;
    uint64_t m_methodId;
};

// Maps a filter to its liblzma filter id and its 7z method id. None and Bcj2 have no entry; Encode
// handles both before it looks a filter up.
const CFilterInfo* FindFilterInfo(EFilter filter)
{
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
        if (info.m_filter == filter)
            return &info;
    }
    return nullptr;
}

// Directories and empty files get no folder; they appear only in the header. Without solid packing
// each file gets a folder of its own. With solid packing, files go into at most two folders, the
// filtered one first, each keeping the input order. With m_filterExecutablesOnly, only names that
// IsExecutableName accepts get the filter.
std::vector<CFolderPlan> PlanFolders(const std::vector<CPayloadItem>& items,
                                     const CPackingMethod& method)
{
    std::vector<CFolderPlan> plans;
    CFolderPlan filtered{method.m_filter, {}};
    CFolderPlan plain{EFilter::None, {}};
    for (const CPayloadItem& item : items) {
        if (item.m_isDirectory || item.m_size == 0)
            continue;
        const bool useFilter = !method.m_filterExecutablesOnly ||
                               IsExecutableName(item.m_relativePath);
        if (!method.m_solid) {
            plans.push_back(CFolderPlan{useFilter ? method.m_filter : EFilter::None, {&item}});
        } else {
            (useFilter ? filtered : plain).m_files.push_back(&item);
        }
    }
    if (method.m_solid) {
        if (!filtered.m_files.empty())
            plans.push_back(std::move(filtered));
        if (!plain.m_files.empty())
            plans.push_back(std::move(plain));
    }
    return plans;
}

// Copies the data unchanged, so packed and unpacked sizes are equal and no properties are stated.
bool WriteStored(const std::vector<uint8_t>& data, COutputFile& out, CCoderOutput& result,
                 std::string& error)
{
    result = CCoderOutput();
    result.m_packedSize = result.m_unpackedSize = data.size();
    return out.Write(data.data(), data.size(), error);
}

// Encodes one folder plan straight into m_out and records the coders, bonds and packed streams it
// produced; the method, settings and output are held by reference and must outlive the encoder.
class CFolderEncoder {
public:
    CFolderEncoder(const CPackingMethod& method, const CCompressionSettings& settings,
                   COutputFile& out)
        : m_method(method), m_settings(settings), m_out(out)
    {
    }

    bool Encode(const CFolderPlan& plan, CFolderDesc& folder, std::string& error)
    {
        folder = CFolderDesc();
        folder.m_files = plan.m_files;
        CFileSequenceSource files(plan.m_files);
        const uint64_t total = files.TotalSize();
        uint64_t finalSize = 0;
        // With auto layout only an X86 plan filter matters, adding a BCJ coder; other plan filters
        // are not applied.
        if (m_method.m_autoLayout) {
            if (!EncodeSolidLzma2(files, total, plan.m_filter == EFilter::X86,
                                  MostlyExecutables(plan.m_files), folder, error)) {
                return false;
            }
            // The last coder gives the folder's final output, the filter when there is one.
            finalSize = folder.m_coders.back().m_unpackSize;
        } else if (plan.m_filter == EFilter::None) {
            CCoderOutput main;
            if (!CompressStream(files, total, m_method.m_compressor, m_settings, CStreamTraits(),
                                m_out, main, error)) {
                return false;
            }
            AddCoder(folder, CompressorId(m_method.m_compressor), 1, main);
            folder.m_packSizes.push_back(main.m_packedSize);
            finalSize = main.m_unpackedSize;
        } else if (plan.m_filter == EFilter::Bcj2) {
            if (!EncodeBcj2(files, total, folder, finalSize, error))
                return false;
        } else {
            const CFilterInfo* info = FindFilterInfo(plan.m_filter);
            CFilterSource filtered(files);
            if (!filtered.Init(info->m_lzmaId, m_method.m_deltaDistance, error))
                return false;
            // Some readers run these converters through a decoder chain that gives out the last few
            // bytes only when the LZMA stream below ends with its marker, so it gets one.
            CStreamTraits traits;
            traits.m_endMarker = plan.m_filter != EFilter::X86 && plan.m_filter != EFilter::Delta;
            CCoderOutput main;
            if (!CompressStream(filtered, total, m_method.m_compressor, m_settings, traits, m_out,
                                main, error)) {
                return false;
            }
            // Coder 0 is the decompressor and coder 1 the filter, each with one input, so the
            // inputs are numbered 0 and 1. Bond {1, 0} ties input 1 to coder 0's output. The one
            // packed stream then feeds the only unbound input, 0, and the filter's unbound output
            // is the folder's.
            AddCoder(folder, CompressorId(m_method.m_compressor), 1, main);
            CCoderOutput filter;
            // A branch converter keeps the length, so the filter's output size equals the
            // decompressed size.
            filter.m_unpackedSize = main.m_unpackedSize;
            if (plan.m_filter == EFilter::Delta) {
                // Example: a delta distance of 4 is stored as the property byte 3.
                filter.m_properties.push_back(static_cast<uint8_t>(m_method.m_deltaDistance - 1));
            }
            AddCoder(folder, MethodIdBytes(info->m_methodId), 1, filter);
            // Decompressor first, fed by the packed stream; its output goes into the filter.
            folder.m_bonds.push_back({1, 0});
            folder.m_packSizes.push_back(main.m_packedSize);
            finalSize = main.m_unpackedSize;
        }
        // The coders must give exactly the bytes of the plan's files, and the source must have
        // produced one CRC and one digest per file, since later steps index those lists by
        // m_files.
        if (finalSize != total || files.Crcs().size() != plan.m_files.size() ||
            files.Digests().size() != plan.m_files.size()) {
            error = "internal error: the folder's size does not match its files";
            return false;
        }
        folder.m_fileCrcs = files.Crcs();
        folder.m_fileDigests = files.Digests();
        return true;
    }

private:
    static void AddCoder(CFolderDesc& folder, std::vector<uint8_t> id, uint32_t inStreams,
                         const CCoderOutput& output)
    {
        CCoderDesc coder;
        coder.m_methodId = std::move(id);
        coder.m_inStreams = inStreams;
        coder.m_properties = output.m_properties;
        coder.m_unpackSize = output.m_unpackedSize;
        folder.m_coders.push_back(std::move(coder));
    }

    // Solid LZMA2 with options chosen from the settings, the total size and whether the files are
    // mostly executables; with x86 the chain gains a BCJ coder bound as in Encode.
    bool EncodeSolidLzma2(IByteSource& files, uint64_t total, bool x86, bool mostlyExecutables,
                          CFolderDesc& folder, std::string& error)
    {
        lzma_options_lzma options;
        if (!MakeAutoLzmaOptions(m_settings, total, mostlyExecutables, options, error))
            return false;
        CCoderOutput main;
        if (!CompressSolidLzma2(files, options, x86, m_out, main, error))
            return false;
        AddCoder(folder, CompressorId(ECompressor::Lzma2), 1, main);
        if (x86) {
            CCoderOutput filter;
            filter.m_unpackedSize = main.m_unpackedSize;
            AddCoder(folder, MethodIdBytes(kMethodBcj), 1, filter);
            folder.m_bonds.push_back({1, 0});
        }
        folder.m_packSizes.push_back(main.m_packedSize);
        return true;
    }

    bool EncodeBcj2(IByteSource& files, uint64_t total, CFolderDesc& folder, uint64_t& finalSize,
                    std::string& error)
    {
        CBcj2Encoder bcj2(files, total);
        CCoderOutput main;
        if (!CompressStream(bcj2, total, m_method.m_compressor, m_settings, CStreamTraits(), m_out,
                            main, error)) {
            return false;
        }
        // Packed streams in the order MAIN, range coder, CALL, JUMP, as common writers lay them
        // out.
        CCoderOutput rangeCoder;
        // The side streams are taken from bcj2 only after the main stream has been read through
        // it.
        if (!WriteStored(bcj2.RangeCoderStream(), m_out, rangeCoder, error))
            return false;
        const CStreamTraits kTargetStream{true, false};
        CCoderOutput call;
        CMemorySource callSource(bcj2.CallStream().data(), bcj2.CallStream().size());
        if (!CompressStream(callSource, bcj2.CallStream().size(), ECompressor::Lzma, m_settings,
                            kTargetStream, m_out, call, error)) {
            return false;
        }
        CCoderOutput jump;
        CMemorySource jumpSource(bcj2.JumpStream().data(), bcj2.JumpStream().size());
        if (!CompressStream(jumpSource, bcj2.JumpStream().size(), ECompressor::Lzma, m_settings,
                            kTargetStream, m_out, jump, error)) {
            return false;
        }

        // Coders 0-2 decompress JUMP, CALL and MAIN; the BCJ2 coder is last, its inputs 3-6 are
        // MAIN, CALL, JUMP and the range coder stream, which is stored and needs no coder.
        AddCoder(folder, CompressorId(ECompressor::Lzma), 1, jump);
        AddCoder(folder, CompressorId(ECompressor::Lzma), 1, call);
        AddCoder(folder, CompressorId(m_method.m_compressor), 1, main);
        CCoderOutput joined;
        joined.m_unpackedSize = bcj2.InputSize();
        AddCoder(folder, MethodIdBytes(kMethodBcj2), 4, joined);
        // BCJ2 input 5 (JUMP) takes coder 0's output, input 4 (CALL) takes coder 1's, and input 3
        // (MAIN) takes coder 2's.
        folder.m_bonds = {{5, 0}, {4, 1}, {3, 2}};
        // Packed stream k goes to input m_packedInputs[k]: MAIN to input 2, the range coder stream
        // directly to BCJ2 input 6, CALL to 1 and JUMP to 0. This matches the write order above
        // and m_packSizes.
        folder.m_packedInputs = {2, 6, 1, 0};
        folder.m_packSizes = {main.m_packedSize, rangeCoder.m_packedSize, call.m_packedSize,
                              jump.m_packedSize};
        finalSize = bcj2.InputSize();
        return true;
    }

    const CPackingMethod& m_method;
    const CCompressionSettings& m_settings;
    COutputFile& m_out;
};

// A file of the writer's own beside the archive, removed when the holder goes.
class CScratchFile {
public:
    explicit CScratchFile(std::filesystem::path path) : m_path(std::move(path)) {}
    // Removal errors are ignored: a destructor cannot report them, and the file may never have
    // been created when opening failed.
    ~CScratchFile()
    {
        std::error_code ignored;
        std::filesystem::remove(m_path, ignored);
    }
    CScratchFile(const CScratchFile&) = delete;
    CScratchFile& operator=(const CScratchFile&) = delete;

    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Result of one background encoding, returned through a future; m_error holds the reason when m_ok
// is false.
struct CEncodedFolder {
    bool m_ok = false;
    CFolderDesc m_folder;
    std::string m_error;
};

// One folder encoded into a scratch file of its own, on the calling thread.
CEncodedFolder EncodeIntoScratch(const CPackingMethod& method, const CCompressionSettings& settings,
                                 const CFolderPlan& plan, const std::filesystem::path& scratch)
{
    // Each task has its own COutputFile, so tasks share only the method, settings and plan, which
    // they only read.
    CEncodedFolder result;
    COutputFile out;
    if (!out.Open(scratch, result.m_error))
        return result;
    CFolderEncoder encoder(method, settings, out);
    result.m_ok = encoder.Encode(plan, result.m_folder, result.m_error) &&
                  out.Close(result.m_error);
    return result;
}

bool AppendFile(const std::filesystem::path& from, COutputFile& out, std::string& error)
{
    // Copies in 1 MiB reads until the stream stops. Reaching eof means success. A file that fails
    // to open, or a read error, leaves eof unset and is reported.
    std::ifstream in(from, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const size_t got = static_cast<size_t>(in.gcount());
        if (got > 0 && !out.Write(buffer.data(), got, error))
            return false;
    }
    if (in.bad() || !in.eof()) {
        error = "cannot read back " + from.u8string();
        return false;
    }
    return true;
}

// Encodes the folders of plans several at a time, each into a scratch file beside the archive,
// and appends them to out in plan order. At most threads folders are in work at once.
bool EncodeConcurrently(const CPackingMethod& method, const CCompressionSettings& settings,
                        const std::vector<CFolderPlan>& plans, const std::filesystem::path& path,
                        COutputFile& out, std::vector<CFolderDesc>& folders, std::string& error)
{
    // Zero threads means one per hardware thread, with a zero from hardware_concurrency raised to
    // 1.
    const unsigned threads = settings.m_threads != 0
                                 ? settings.m_threads
                                 : std::max(1u, std::thread::hardware_concurrency());
    struct CPending {
        std::unique_ptr<CScratchFile> m_scratch;
        std::future<CEncodedFolder> m_result;  // destroyed first: waits before the file goes
    };
    std::deque<CPending> pending;
    // Waits for the oldest task, appends its scratch file and records its folder. Popping the
    // front destroys the scratch holder, which removes the file. Finishing tasks oldest first
    // keeps the folder list and the data in plan order.
    auto appendOldest = [&]() {
        CEncodedFolder encoded = pending.front().m_result.get();
        if (!encoded.m_ok) {
            error = encoded.m_error;
            return false;
        }
        if (!AppendFile(pending.front().m_scratch->Path(), out, error))
            return false;
        folders.push_back(std::move(encoded.m_folder));
        pending.pop_front();
        return true;
    };
    for (size_t i = 0; i < plans.size(); ++i) {
        // Keeps at most threads tasks in flight: the oldest are finished until a slot is free for
        // folder i.
        while (pending.size() >= threads) {
            if (!appendOldest())
                return false;
        }
        std::filesystem::path scratch = path;
        // Example: the archive out.7z gets the scratch files out.7z.folder0, out.7z.folder1 and so
        // on.
        scratch += ".folder" + std::to_string(i);
        CPending next;
        next.m_scratch = std::make_unique<CScratchFile>(scratch);
        // method, settings and plans[i] are passed by reference. They outlive every task, because
        // each future is waited on before this function returns, including on an error return when
        // pending is destroyed.
        next.m_result = std::async(std::launch::async, EncodeIntoScratch, std::cref(method),
                                   std::cref(settings), std::cref(plans[i]), scratch);
        pending.push_back(std::move(next));
    }
    while (!pending.empty()) {
        if (!appendOldest())
            return false;
    }
    return true;
}

void WriteFolder(CHeaderBuffer& buffer, const CFolderDesc& folder)
{
    buffer.WriteNumber(folder.m_coders.size());
    for (const CCoderDesc& coder : folder.m_coders) {
        // The low bits of the flag byte give the id's length; a coder with several inputs is
        // marked complex and then states its input count and its single output.
        uint8_t flags = static_cast<uint8_t>(coder.m_methodId.size());
        if (coder.m_inStreams != 1)
            flags |= kCoderIsComplex;
        if (!coder.m_properties.empty())
            flags |= kCoderHasProperties;
        buffer.WriteByte(flags);
        buffer.WriteBytes(coder.m_methodId.data(), coder.m_methodId.size());
        if (coder.m_inStreams != 1) {
            buffer.WriteNumber(coder.m_inStreams);
            buffer.WriteNumber(1);
        }
        if (!coder.m_properties.empty()) {
            buffer.WriteNumber(coder.m_properties.size());
            buffer.WriteBytes(coder.m_properties.data(), coder.m_properties.size());
        }
    }
    // The bond count is not written; a reader derives it as one fewer than the total coder
    // outputs.
    for (const auto& bond : folder.m_bonds) {
        buffer.WriteNumber(bond.first);
        buffer.WriteNumber(bond.second);
    }
    // With a single packed stream, its input is the only unbound one and is left implicit.
    if (folder.m_packedInputs.size() > 1) {
        for (uint32_t input : folder.m_packedInputs)
            buffer.WriteNumber(input);
    }
}

void WriteStreamsInfo(CHeaderBuffer& buffer, uint64_t packPosition,
                      const std::vector<CFolderDesc>& folders)
{
    buffer.WriteByte(kPackInfo);
    // The pack position counts from the end of the start header, where the folders' data begin, so
    // the main header passes 0.
    buffer.WriteNumber(packPosition);
    uint64_t packStreams = 0;
    for (const CFolderDesc& folder : folders)
        packStreams += folder.m_packSizes.size();
    buffer.WriteNumber(packStreams);
    buffer.WriteByte(kSizes);
    for (const CFolderDesc& folder : folders) {
        for (uint64_t size : folder.m_packSizes)
            buffer.WriteNumber(size);
    }
    buffer.WriteByte(kEnd);

    buffer.WriteByte(kUnpackInfo);
    buffer.WriteByte(kFolders);
    buffer.WriteNumber(folders.size());
    buffer.WriteByte(0);  // not external
    for (const CFolderDesc& folder : folders)
        WriteFolder(buffer, folder);
    buffer.WriteByte(kCoderOutputSizes);
    // Every coder's output size, in folder order and then in coder order within each folder.
    for (const CFolderDesc& folder : folders) {
        for (const CCoderDesc& coder : folder.m_coders)
            buffer.WriteNumber(coder.m_unpackSize);
    }
    const bool anyCrc = std::any_of(folders.begin(), folders.end(),
                                    [](const CFolderDesc& folder) { return folder.m_hasCrc; });
    // A CRC block appears only when some folder has a CRC. It holds an all-defined byte or a bit
    // vector, then the defined CRCs.
    if (anyCrc) {
        buffer.WriteByte(kCrcs);
        std::vector<bool> defined;
        for (const CFolderDesc& folder : folders)
            defined.push_back(folder.m_hasCrc);
        const bool all = std::all_of(defined.begin(), defined.end(), [](bool bit) { return bit; });
        buffer.WriteByte(all ? 1 : 0);
        if (!all)
            buffer.WriteBits(defined);
        for (const CFolderDesc& folder : folders) {
            if (folder.m_hasCrc)
                buffer.WriteUInt32(folder.m_crc);
        }
    }
    buffer.WriteByte(kEnd);
}

void WriteSubStreamsInfo(CHeaderBuffer& buffer, const std::vector<CFolderDesc>& folders)
{
    buffer.WriteByte(kSubstreamsInfo);
    buffer.WriteByte(kFolderItemCounts);
    for (const CFolderDesc& folder : folders)
        buffer.WriteNumber(folder.m_files.size());
    // Sizes are written only when some folder holds several files. Example: a folder with files of
    // 10, 20 and 30 bytes writes 10 and 20, and the reader takes 30 from the unpack size of 60.
    // One-file folders add nothing.
    const bool anySizes = std::any_of(folders.begin(), folders.end(),
                                      [](const CFolderDesc& folder) {
                                          return folder.m_files.size() > 1;
                                      });
    if (anySizes) {
        buffer.WriteByte(kSizes);
        for (const CFolderDesc& folder : folders) {
            // The last file's size follows from the folder's unpack size.
            for (size_t i = 0; i + 1 < folder.m_files.size(); ++i) {
                buffer.WriteNumber(folder.m_files[i]->m_size);
            }
        }
    }
    buffer.WriteByte(kCrcs);
    buffer.WriteByte(1);  // all defined
    // CRCs follow folder order and then file order, the same order as the substreams.
    for (const CFolderDesc& folder : folders) {
        for (uint32_t crc : folder.m_fileCrcs)
            buffer.WriteUInt32(crc);
    }
    buffer.WriteByte(kEnd);
}

// Files with data in folder order, then empty files, then folders with every folder before its
// parent, so that an extractor that sets a folder's time at once does not see it changed later.
std::vector<const CPayloadItem*> OrderItems(const std::vector<CPayloadItem>& items,
                                            const std::vector<CFolderDesc>& folders)
{
    // Files with data must come first and in folder order, because a reader hands the substreams
    // to items in sequence. Reversing the input order lists deeper folders first when items have
    // parents before children.
    std::vector<const CPayloadItem*> ordered;
    for (const CFolderDesc& folder : folders) {
        ordered.insert(ordered.end(), folder.m_files.begin(), folder.m_files.end());
    }
    for (const CPayloadItem& item : items) {
        if (!item.m_isDirectory && item.m_size == 0)
            ordered.push_back(&item);
    }
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        if (it->m_isDirectory)
            ordered.push_back(&*it);
    }
    return ordered;
}

void WriteFilesInfo(CHeaderBuffer& buffer, const std::vector<const CPayloadItem*>& ordered)
{
    buffer.WriteByte(kItems);
    buffer.WriteNumber(ordered.size());

    // emptyStream has a bit for every item, while emptyFile has one only for each empty item,
    // telling an empty file from a folder. Neither is written when no item is empty.
    std::vector<bool> emptyStream;
    std::vector<bool> emptyFile;
    for (const CPayloadItem* item : ordered) {
        const bool empty = item->m_isDirectory || item->m_size == 0;
        emptyStream.push_back(empty);
        if (empty)
            emptyFile.push_back(!item->m_isDirectory);
    }
    if (!emptyFile.empty()) {
        buffer.WritePropertyHead(kEmptyStreams, (emptyStream.size() + 7) / 8, 1, 0);
        buffer.WriteBits(emptyStream);
        if (std::any_of(emptyFile.begin(), emptyFile.end(), [](bool bit) { return bit; })) {
            buffer.WritePropertyHead(kEmptyFiles, (emptyFile.size() + 7) / 8, 1, 0);
            buffer.WriteBits(emptyFile);
        }
    }

    // Each name is UTF-16 with a terminating zero unit, so "a.txt" takes 12 bytes; the extra 1 in
    // the size is the external byte.
    uint64_t nameBytes = 0;
    for (const CPayloadItem* item : ordered)
        nameBytes += 2 * (item->m_name.size() + 1);
    buffer.WritePropertyHead(kNames, 1 + nameBytes, 2, 1);
    buffer.WriteByte(0);  // not external
    for (const CPayloadItem* item : ordered) {
        for (char16_t unit : item->m_name) {
            buffer.WriteByte(static_cast<uint8_t>(unit));
            buffer.WriteByte(static_cast<uint8_t>(unit >> 8));
        }
        buffer.WriteByte(0);
        buffer.WriteByte(0);
    }

    // Each of these properties holds an all-defined byte, an external byte, then one value per
    // item.
    buffer.WritePropertyHead(kModifiedTimes, 2 + 8 * ordered.size(), 8, 2);
    buffer.WriteByte(1);  // all defined
    buffer.WriteByte(0);  // not external
    for (const CPayloadItem* item : ordered)
        buffer.WriteUInt64(item->m_modificationTime);

    buffer.WritePropertyHead(kAttributes, 2 + 4 * ordered.size(), 4, 2);
    buffer.WriteByte(1);
    buffer.WriteByte(0);
    for (const CPayloadItem* item : ordered)
        buffer.WriteUInt32(item->m_attributes);

    buffer.WriteByte(kEnd);
}

// Little-endian stores into the start header buffer.
void PutUInt32(uint8_t* target, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        target[i] = static_cast<uint8_t>(value >> (8 * i));
}

void PutUInt64(uint8_t* target, uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        target[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

bool CSevenZipWriter::Write(const std::vector<CPayloadItem>& items,
                            const std::filesystem::path& path, CArchiveSummary& summary,
                            std::string& error)
{
    summary = CArchiveSummary();
    COutputFile out;
    if (!out.Open(path, error))
        return false;
    // The start header goes out zeroed apart from signature and version, and is rewritten at the
    // end once the next header's position, size and CRC are known.
    uint8_t startHeader[kStartHeaderSize] = {};
    std::copy(kSignature, kSignature + kSignatureSize, startHeader);
    startHeader[kMajorVersionAt] = kMajorVersion;
    startHeader[kMinorVersionAt] = kMinorVersion;
    if (!out.Write(startHeader, sizeof(startHeader), error))
        return false;

    std::vector<CFolderDesc> folders;
    if (m_method.m_autoLayout) {
        std::vector<CFolderPlan> plans;
        if (!PlanAutoFolders(items, m_settings, plans, summary.m_layoutNote, error) ||
            !EncodeConcurrently(m_method, m_settings, plans, path, out, folders, error)) {
            return false;
        }
    } else {
        CFolderEncoder encoder(m_method, m_settings, out);
        for (const CFolderPlan& plan : PlanFolders(items, m_method)) {
            CFolderDesc folder;
            if (!encoder.Encode(plan, folder, error))
                return false;
            folders.push_back(std::move(folder));
        }
    }
    // The last coder's unpack size is the folder's final output, so the sum is the size of all
    // file data.
    for (const CFolderDesc& folder : folders) {
        for (size_t i = 0; i < folder.m_files.size(); ++i)
            summary.m_packedFiles.push_back(
                CPackedFile{folder.m_files[i], folder.m_fileDigests[i]});
        summary.m_files += folder.m_files.size();
        summary.m_unpackedSize += folder.m_coders.back().m_unpackSize;
    }
    summary.m_folders = folders.size();
    // Items without data: directories and empty files.
    summary.m_emptyItems = items.size() - summary.m_files;

    uint64_t nextHeaderOffset = 0;
    std::vector<uint8_t> nextHeader;
    // With no items nothing follows the start header, so the offset and size stay 0.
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

        if (m_method.m_encodeHeader) {
            // The compressed header goes right after the folders' data; its pack position is
            // measured like theirs, from the end of the start header.
            const uint64_t packPosition = out.Position() - kStartHeaderSize;
            CMemorySource source(nextHeader.data(), nextHeader.size());
            CCoderOutput packed;
            if (!CompressStream(source, nextHeader.size(), ECompressor::Lzma, m_settings,
                                CStreamTraits(), out, packed, error)) {
                return false;
            }
            CFolderDesc folder;
            folder.m_coders.push_back(CCoderDesc{CompressorId(ECompressor::Lzma), 1,
                                                 packed.m_properties, nextHeader.size()});
            folder.m_packSizes.push_back(packed.m_packedSize);
            folder.m_hasCrc = true;
            // The CRC is of the uncompressed header, which a reader checks after decoding.
            folder.m_crc = lzma_crc32(nextHeader.data(), nextHeader.size(), 0);
            CHeaderBuffer encoded;
            encoded.WriteByte(kEncodedHeader);
            WriteStreamsInfo(encoded, packPosition, {folder});
            encoded.WriteByte(kEnd);
            nextHeader = encoded.Bytes();
        }
        // The next header, plain or the small encoded one, follows everything else that was
        // written.
        nextHeaderOffset = out.Position() - kStartHeaderSize;
        if (!out.Write(nextHeader.data(), nextHeader.size(), error))
            return false;
    }

    PutUInt64(startHeader + kNextHeaderOffsetAt, nextHeaderOffset);
    PutUInt64(startHeader + kNextHeaderSizeAt, nextHeader.size());
    PutUInt32(startHeader + kNextHeaderCrcAt, lzma_crc32(nextHeader.data(), nextHeader.size(), 0));
    // The start header CRC covers the offset, size and CRC just stored, so it is computed last.
    PutUInt32(startHeader + kStartHeaderCrcAt,
              lzma_crc32(startHeader + kNextHeaderOffsetAt, kStartHeaderCrcSize, 0));
    if (!out.WriteAt(0, startHeader, sizeof(startHeader), error))
        return false;
    // After the last write the position is the end of the file.
    summary.m_archiveSize = out.Position();
    return out.Close(error);
}
