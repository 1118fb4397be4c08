#include "decoding/FolderDecoder.h"

#include <new>

#include "base/UnknownImpl.h"
#include "decoding/CoderInstance.h"
#include "decoding/CopyStreamCoder.h"
#include "decoding/LimitedReader.h"
#include "decoding/PackInputView.h"

namespace {

constexpr size_t kMaxCoders = 32;
constexpr size_t kMaxPropertiesSize = 0xFFFFFFFF;
constexpr UINT64 kCopyMethodId = 0x00;
// Takes a whole output piece of the decoders (1 MiB, more for parallel LZMA2) in one Read, so
// the decoder is released at once and decodes on while the piece is checked and written.
constexpr UINT32 kOutputStageBufferSize = 0x400000;

// A folder of a single decoder gets a copy stage behind it, run on a thread of its own: the
// folder's output is then checked and written while the decoder works on the next piece,
// instead of between its pieces. Folders of several coders already run on several threads.
bool NeedsOutputStage(const CFolderRecord& folder)
{
    return folder.coders.size() == 1 && folder.coders[0].methodId != kCopyMethodId;
}

// Appends the output stage to the graph of a single-coder folder: one input, bonded to the
// folder's final coder, and the stage's output is the folder's output.
void AppendOutputStage(CCoderGraph& graph)
{
    CBondRecord bond;
    bond.inputIndex = graph.inputCounts[0];
    bond.coderIndex = graph.finalCoder;
    graph.inputCounts.push_back(1);
    graph.methodIds.push_back(kCopyMethodId);
    graph.bonds.push_back(bond);
    graph.finalCoder = graph.CoderCount() - 1;
}

// Passes on only the output count: used when the reporting coder's input is not the packed
// data, so that its input count would mislead the progress.
class COutputOnlyProgress final : public CUnknownImpl<ICoderProgress> {
public:
    explicit COutputOnlyProgress(ICoderProgress* progress) : m_progress(progress) {}

    STDMETHODIMP ReportRatio(const UINT64* /*inSize*/, const UINT64* outSize) override
    {
        return m_progress->ReportRatio(nullptr, outSize);
    }

private:
    ~COutputOnlyProgress() override = default;

    CComPtr<ICoderProgress> m_progress;
};

template <class T>
CComPtr<T> Query(IUnknown* object)
{
    CComPtr<T> result;
    object->QueryInterface(T::kId, reinterpret_cast<void**>(result.Receive()));
    return result;
}

// What a coder takes for its next Code with these sizes; 0 for a coder that cannot tell, which
// holds no more than its own small buffers.
HRESULT MemoryUseOf(IUnknown* coder, const CFolderDecoder::CCoderSizes& sizes, UINT64* bytes)
{
    *bytes = 0;
    const CComPtr<IMemoryUse> use = Query<IMemoryUse>(coder);
    if (!use)
        return S_OK;
    std::vector<const UINT64*> inSizes;
    for (const UINT64& size : sizes.in)
        inSizes.push_back(&size);
    return use->GetMemoryUse(inSizes.data(), static_cast<UINT32>(inSizes.size()), &sizes.out,
                             bytes);
}

// S_FALSE (a data error) when the coder is to make more output than inputs of these sizes can
// give: the header's sizes are only claims, and a dictionary or buffer sized by a claim that
// the data cannot meet would be taken for nothing. Checked for every coder, from the packed
// streams (whose sizes the file bounds) on, this bounds every size the coders are given.
HRESULT CheckOutputBound(IUnknown* coder, const CFolderDecoder::CCoderSizes& sizes)
{
    const CComPtr<IOutputBound> bound = Query<IOutputBound>(coder);
    if (!bound)
        return S_OK;
    std::vector<const UINT64*> inSizes;
    for (const UINT64& size : sizes.in)
        inSizes.push_back(&size);
    UINT64 most = 0;
    RETURN_IF_NOT_OK(
        bound->GetOutputBound(inSizes.data(), static_cast<UINT32>(inSizes.size()), &most));
    return sizes.out > most ? S_FALSE : S_OK;
}

// Every packed stream of the folder must lie within the archive file: a header can name any
// offset and size, and a stream beyond the end can only fail, after its coders took their
// memory. S_FALSE (a data error) for such a folder, a failing seek as it came.
HRESULT CheckPackedStreams(IRandomReader* input, UINT64 dataStart,
                           const std::vector<UINT64>& positions, UINT32 firstPackedStream,
                           size_t packCount)
{
    UINT64 fileSize = 0;
    RETURN_IF_NOT_OK(input->Seek(0, /*origin=*/2, &fileSize));
    // Positions never decrease (checked before), so the folder ends with its last stream.
    const UINT64 end = positions[firstPackedStream + packCount];
    if (dataStart > fileSize || end > fileSize - dataStart)
        return S_FALSE;
    return S_OK;
}

}  // namespace

HRESULT CFolderDecoder::BuildMixer(const CCoderGraph& graph, const CFolderRecord& folder)
{
    m_previousDefined = false;
    m_mixer.Release();
    CCoderGraphRunner* mixer = new (std::nothrow) CCoderGraphRunner();
    if (mixer == nullptr)
        return E_OUTOFMEMORY;
    m_mixer = mixer;
    RETURN_IF_NOT_OK(m_mixer->SetGraph(graph));
    for (const CCoderRecord& coder : folder.coders) {
        CCoderInstance instance;
        RETURN_IF_NOT_OK(CreateDecoderForMethod(coder.methodId, instance));
        const bool supported = coder.inputCount == 1 ? static_cast<bool>(instance.streamCoder)
                                                     : instance.multiStreamCoder &&
                                                           instance.streamCount == coder.inputCount;
        if (!supported)
            return E_NOTIMPL;
        RETURN_IF_NOT_OK(m_mixer->AppendCoder(instance));
    }
    if (graph.CoderCount() > folder.coders.size()) {
        // Marked as a filter: one input, as many bytes out as in, so the decoder before it is
        // the coder that runs on the caller's thread and reports progress.
        CCoderInstance stage;
        stage.streamCoder = new (std::nothrow) CCopyStreamCoder(kOutputStageBufferSize);
        if (!stage.streamCoder)
            return E_OUTOFMEMORY;
        stage.isFilter = true;
        stage.streamCount = 1;
        RETURN_IF_NOT_OK(m_mixer->AppendCoder(stage));
    }
    m_previous = graph;
    m_previousDefined = true;
    return S_OK;
}

HRESULT CFolderDecoder::ConfigureCoder(UINT32 index, const CFolderRecord& folder,
                                       const CFolderSizes& sizes, const UINT64* requestedSize,
                                       bool wholeFolder, CCoderSizes& coderSizes)
{
    IUnknown* coder = m_mixer->CoderAt(index);
    const CCoderRecord& record = folder.coders[index];
    if (const CComPtr<IDecoderProperties> properties = Query<IDecoderProperties>(coder)) {
        if (record.properties.size() > kMaxPropertiesSize)
            return E_NOTIMPL;
        HRESULT result = properties->SetDecoderProperties(
            record.properties.data(), static_cast<UINT32>(record.properties.size()));
        if (result == E_INVALIDARG)
            result = E_NOTIMPL;
        RETURN_IF_NOT_OK(result);
    }
    if (const CComPtr<IStrictFinish> strict = Query<IStrictFinish>(coder))
        RETURN_IF_NOT_OK(strict->SetStrictFinish(wholeFolder ? 1 : 0));

    const std::vector<UINT64>& positions = *sizes.packedStreamPositions;
    const std::vector<UINT64>& outputSizes = *sizes.coderOutputSizes;
    const UINT32 first = m_previous.FirstInput(index);
    std::vector<UINT64>& inSizes = coderSizes.in;
    inSizes.assign(record.inputCount, 0);
    std::vector<const UINT64*> inSizePointers(record.inputCount);
    for (UINT32 k = 0; k < record.inputCount; ++k) {
        const UINT32 input = first + k;
        const UINT32 bond = m_previous.FindBondForInput(input);
        const UINT32 pack = m_previous.FindPackInput(input);
        if (bond != CCoderGraph::kNone) {
            inSizes[k] = outputSizes[sizes.firstCoderSize + m_previous.bonds[bond].coderIndex];
        } else if (pack != CCoderGraph::kNone) {
            const UINT32 stream = sizes.firstPackedStream + pack;
            inSizes[k] = positions[stream + 1] - positions[stream];
        } else {
            return E_NOTIMPL;
        }
        inSizePointers[k] = &inSizes[k];
    }
    coderSizes.out = index == folder.finalCoder && requestedSize != nullptr
                         ? *requestedSize
                         : outputSizes[sizes.firstCoderSize + index];
    m_mixer->SetCoderSizes(index, &coderSizes.out, inSizePointers.data(), wholeFolder);
    return S_OK;
}

HRESULT CFolderDecoder::GiveThreadSettings(UINT32 threadCount, UINT64 memoryLimit,
                                           const std::vector<CCoderSizes>& coderSizes,
                                           std::vector<UINT64>& uses)
{
    for (UINT32 j = 0; j < coderSizes.size(); ++j) {
        IUnknown* coder = m_mixer->CoderAt(j);
        const CComPtr<IThreadCountSetting> threads = Query<IThreadCountSetting>(coder);
        const CComPtr<IMemoryLimitSetting> memory = Query<IMemoryLimitSetting>(coder);
        if (!threads && !memory)
            continue;
        if (threads)
            RETURN_IF_NOT_OK(threads->SetThreadCount(threadCount));
        if (memory) {
            // The threads may take what the other coders of the folder leave.
            UINT64 others = 0;
            for (UINT32 k = 0; k < uses.size(); ++k)
                others += k != j ? uses[k] : 0;
            RETURN_IF_NOT_OK(
                memory->SetMemoryLimit(others < memoryLimit ? memoryLimit - others : 0));
        }
        return MemoryUseOf(coder, coderSizes[j], &uses[j]);
    }
    return S_OK;
}

HRESULT CFolderDecoder::DecodeFolder(const CFolderDecodeRequest& request, bool* dataAfterEnd)
{
    IRandomReader* input = request.input;
    const UINT64 dataStart = request.dataStart;
    const CFolderRecord& folder = *request.folder;
    const CFolderSizes& sizes = request.sizes;
    const UINT64* requestedSize = request.requestedSize;
    ISequentialWriter* output = request.output;
    ICoderProgress* progress = request.progress;
    const bool multithreading = request.multithreading;
    const UINT32 threadCount = request.threadCount;
    const UINT64 memoryLimit = request.memoryLimit;
    *dataAfterEnd = false;
    const size_t coderCount = folder.coders.size();
    if (coderCount > kMaxCoders)
        return E_NOTIMPL;

    CCoderGraph graph;
    for (const CCoderRecord& coder : folder.coders) {
        graph.inputCounts.push_back(coder.inputCount);
        graph.methodIds.push_back(coder.methodId);
    }
    graph.bonds = folder.bonds;
    graph.packInputs = folder.packedInputs;
    graph.finalCoder = folder.finalCoder;
    if (!graph.Validate())
        return E_NOTIMPL;
    if (request.outputStage && NeedsOutputStage(folder)) {
        AppendOutputStage(graph);
        if (!graph.Validate())
            return E_NOTIMPL;
    }

    // The catalog's lists must cover the folder, and packed streams must not overlap backwards:
    // the header reader checks both, this keeps every index below in range whatever it passes.
    const std::vector<UINT64>& positions = *sizes.packedStreamPositions;
    const size_t packCount = folder.packedInputs.size();
    if (sizes.firstPackedStream > positions.size() ||
        positions.size() - sizes.firstPackedStream < packCount + 1 ||
        sizes.firstCoderSize > sizes.coderOutputSizes->size() ||
        sizes.coderOutputSizes->size() - sizes.firstCoderSize < coderCount)
        return E_FAIL;
    for (size_t i = 0; i < packCount; ++i) {
        if (positions[sizes.firstPackedStream + i + 1] < positions[sizes.firstPackedStream + i])
            return E_FAIL;
    }

    const UINT64 folderSize = (*sizes.coderOutputSizes)[sizes.firstCoderSize + folder.finalCoder];
    bool wholeFolder = true;
    if (requestedSize != nullptr) {
        if (*requestedSize > folderSize)
            return E_FAIL;
        wholeFolder = *requestedSize == folderSize;
    }
    RETURN_IF_NOT_OK(
        CheckPackedStreams(input, dataStart, positions, sizes.firstPackedStream, packCount));

    if (!m_previousDefined || !graph.SameAs(m_previous))
        RETURN_IF_NOT_OK(BuildMixer(graph, folder));

    m_mixer->ResetPipes();
    std::vector<CCoderSizes> coderSizes(coderCount);
    std::vector<UINT64> uses(graph.CoderCount());
    for (UINT32 j = 0; j < coderCount; ++j) {
        RETURN_IF_NOT_OK(
            ConfigureCoder(j, folder, sizes, requestedSize, wholeFolder, coderSizes[j]));
        RETURN_IF_NOT_OK(CheckOutputBound(m_mixer->CoderAt(j), coderSizes[j]));
        RETURN_IF_NOT_OK(MemoryUseOf(m_mixer->CoderAt(j), coderSizes[j], &uses[j]));
    }
    if (graph.CoderCount() > coderCount) {
        // The stage passes on exactly what the folder's final coder gives.
        CCoderSizes stage;
        stage.out = requestedSize != nullptr ? *requestedSize : folderSize;
        stage.in.assign(1, stage.out);
        const UINT64* stageInSizes[] = {&stage.in[0]};
        m_mixer->SetCoderSizes(graph.finalCoder, &stage.out, stageInSizes, wholeFolder);
        RETURN_IF_NOT_OK(
            MemoryUseOf(m_mixer->CoderAt(graph.finalCoder), stage, &uses[graph.finalCoder]));
    }
    // Thread settings go to the first coder that takes them, and only to it.
    if (multithreading)
        RETURN_IF_NOT_OK(GiveThreadSettings(threadCount, memoryLimit, coderSizes, uses));
    // Nothing big is taken before Run: a folder whose coders need more than the limit is
    // refused here, before its dictionaries are allocated.
    UINT64 total = 0;
    for (UINT64 use : uses)
        total = use > UINT64_MAX - total ? UINT64_MAX : total + use;
    m_lastMemoryUse = total;
    if (total > memoryLimit)
        return E_OUTOFMEMORY;
    CMemoryReservation reservation;
    if (request.memoryAccount != nullptr)
        RETURN_IF_NOT_OK(reservation.Take(*request.memoryAccount, total));
    m_mixer->ChooseCallerCoder(/*keepFinal=*/!wholeFolder);

    std::vector<CComPtr<ISequentialReader>> readers;
    CComPtr<CSharedPackInput> shared;
    const UINT64 firstPosition = dataStart + positions[sizes.firstPackedStream];
    if (packCount >= 2) {
        UINT64 position = 0;
        RETURN_IF_NOT_OK(input->Seek(static_cast<INT64>(firstPosition), /*origin=*/0, &position));
        shared = new (std::nothrow) CSharedPackInput(input, position);
        if (!shared)
            return E_OUTOFMEMORY;
    }
    for (size_t i = 0; i < packCount; ++i) {
        const UINT64 start = dataStart + positions[sizes.firstPackedStream + i];
        const UINT64 size = positions[sizes.firstPackedStream + i + 1] -
                            positions[sizes.firstPackedStream + i];
        CComPtr<ISequentialReader> stream;
        if (packCount == 1) {
            RETURN_IF_NOT_OK(input->Seek(static_cast<INT64>(start), /*origin=*/0, nullptr));
            stream = input;
        } else {
            stream = new (std::nothrow) CPackInputView(shared, start);
            if (!stream)
                return E_OUTOFMEMORY;
        }
        CComPtr<ISequentialReader> limited(new (std::nothrow) CLimitedReader(stream, size));
        if (!limited)
            return E_OUTOFMEMORY;
        readers.push_back(limited);
    }

    if (output == nullptr)
        return E_FAIL;
    CComPtr<ICoderProgress> runProgress(progress);
    if (progress != nullptr && !m_mixer->IsPackSizeExact(m_mixer->CallerCoder())) {
        runProgress = new (std::nothrow) COutputOnlyProgress(progress);
        if (!runProgress)
            return E_OUTOFMEMORY;
    }
    std::vector<ISequentialReader*> packReaders;
    for (const CComPtr<ISequentialReader>& reader : readers)
        packReaders.push_back(reader.Get());
    ISequentialWriter* const outputs[] = {output};
    return m_mixer->Run(packReaders.data(), outputs, runProgress, dataAfterEnd);
}
