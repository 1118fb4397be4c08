/*
 * Plans the "auto" layout: how payload files are cut into solid folders, which LZMA2 options they
 * get, and whether the x86 filter goes on the executables. PlanAutoFolders drives the rest. It
 * splits the files that hold data into executables and others, and asks SampleX86Filter whether
 * the filter saves enough. When more than one folder is possible, it weighs each file with
 * EstimatePackedSizes. It then plans with PlanGroups, which shares the folders among groups
 * through SpreadFolders and cuts each group with CutIntoRuns. Plans and weights hold pointers into
 * the items vector, so it must stay put while they are used.
 */
#include "FolderLayout.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <future>
#include <thread>

#include "LzmaStream.h"

namespace {

// liblzma's preset of "auto" folders when no level is given, chosen by measurement on Wine's PE
// libraries and on source text: 7 (its 16 MiB dictionary) packs both 1.2-2.4% smaller than 6.
// Its extreme variant packs the text 1.1% smaller for a fifth more time, but the libraries
// 0.1% larger, so only folders that executables do not dominate get it.
constexpr uint32_t kAutoLevel = 7;

// The weight is the estimated packed size when weights is given and holds the file; otherwise it
// is the file's size in bytes.
uint64_t WeightOf(const CPayloadItem* file, const CFileWeights* weights)
{
    if (weights == nullptr)
        return file->m_size;
    const auto found = weights->find(file);
    return found != weights->end() ? found->second : file->m_size;
}

// Runs needed when no run may weigh more than capacity (capacity >= the heaviest file).
unsigned RunsAtCapacity(const std::vector<const CPayloadItem*>& files, uint64_t capacity,
                        const CFileWeights* weights)
{
    // Greedy and in order: the first file always opens a run, and any file that would push the
    // current run past capacity opens a new one. Weights 3, 3, 4 at capacity 6 give {3,3},{4}, so
    // 2 runs; no files give 0.
    unsigned runs = 0;
    uint64_t filled = 0;
    for (const CPayloadItem* file : files) {
        const uint64_t weight = WeightOf(file, weights);
        if (runs == 0 || filled + weight > capacity) {
            ++runs;
            filled = 0;
        }
        filled += weight;
    }
    return runs;
}

// Reads length bytes at offset of the files' contents one after another.
bool ReadSpan(const std::vector<const CPayloadItem*>& files, uint64_t offset, uint64_t length,
              std::vector<uint8_t>& target, std::string& error)
{
    // start is the current file's offset within the files laid end to end. Because offset advances
    // by take, a span that crosses a boundary resumes at the next file's byte 0. For sizes 10 and
    // 20, offset 8 and length 5, it reads 2 bytes from the first file and 3 from the second. Bytes
    // are appended to target, so successive calls add up.
    uint64_t start = 0;
    for (const CPayloadItem* file : files) {
        const uint64_t end = start + file->m_size;
        if (length > 0 && offset < end) {
            const uint64_t at = offset - start;
            const uint64_t take = std::min(length, file->m_size - at);
            std::ifstream stream(file->m_fullPath, std::ios::binary);
            const size_t old = target.size();
            target.resize(old + take);
            stream.seekg(static_cast<std::streamoff>(at));
            stream.read(reinterpret_cast<char*>(target.data() + old),
                        static_cast<std::streamsize>(take));
            // A file that cannot be opened, or that is now shorter than its scanned size, shows
            // here as a failed stream or a short gcount.
            if (!stream || static_cast<uint64_t>(stream.gcount()) != take) {
                error = "cannot read " + file->m_relativePath;
                return false;
            }
            offset += take;
            length -= take;
        }
        start = end;
    }
    return true;
}

// The packed size of data under chain, or 0 with a reason in error.
uint64_t PackedSize(const std::vector<uint8_t>& data, lzma_options_lzma options, bool x86,
                    std::string& error)
{
    // The third entry leaves room for the x86 variant below: the filter first, LZMA2 last, then
    // the terminator.
    lzma_filter chain[3] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}, {}};
    if (x86) {
        chain[0] = {LZMA_FILTER_X86, nullptr};
        chain[1] = {LZMA_FILTER_LZMA2, &options};
        chain[2] = {LZMA_VLI_UNKNOWN, nullptr};
    }
    // The buffer is sized by lzma_block_buffer_bound so that the whole output fits the single
    // buffer call, even for incompressible data.
    std::vector<uint8_t> packed(lzma_block_buffer_bound(data.size()));
    size_t written = 0;
    const lzma_ret result = lzma_raw_buffer_encode(chain, nullptr, data.data(), data.size(),
                                                   packed.data(), &written, packed.size());
    if (result != LZMA_OK) {
        error = "LZMA2 encoder (filter sample): " + DescribeLzmaResult(result);
        // 0 doubles as the failure mark; callers pass only non-empty data, which always packs to
        // some bytes.
        return 0;
    }
    return written;
}

uint64_t TotalSize(const std::vector<const CPayloadItem*>& files)
{
    uint64_t total = 0;
    for (const CPayloadItem* file : files)
        total += file->m_size;
    return total;
}

uint64_t TotalWeight(const std::vector<const CPayloadItem*>& files, const CFileWeights* weights)
{
    uint64_t total = 0;
    for (const CPayloadItem* file : files)
        total += WeightOf(file, weights);
    return total;
}

std::string Mebibytes(uint64_t bytes)
{
    char text[32];
    // The value is bytes divided by 1048576 with one decimal: 5242880 prints "5.0 MiB".
    std::snprintf(text, sizeof(text), "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
    return text;
}

// Gives each group a folder, then each further folder to the group whose folders would
// otherwise weigh the most, as long as that group has data enough for one more.
std::vector<unsigned> SpreadFolders(const std::vector<uint64_t>& groupBytes,
                                    const std::vector<uint64_t>& groupWeights, unsigned maxFolders)
{
    // Every group starts with one folder. The budget is AutoFolderCount over all bytes, but never
    // less than one per group. Each further folder goes to the eligible group with the most weight
    // per folder. The test weight[g]/counts[g] > weight[best]/counts[best] is cross-multiplied to
    // stay in integers. With budget 4 and weights 90 and 30, the first extra goes to 90 (90 vs 30)
    // and the second too (45 vs 30), giving 3 and 1.
    std::vector<unsigned> counts(groupBytes.size(), 1);
    uint64_t total = 0;
    for (uint64_t bytes : groupBytes)
        total += bytes;
    const unsigned budget = std::max<unsigned>(static_cast<unsigned>(counts.size()),
                                               AutoFolderCount(total, maxFolders));
    for (unsigned given = static_cast<unsigned>(counts.size()); given < budget; ++given) {
        size_t best = counts.size();
        for (size_t g = 0; g < counts.size(); ++g) {
            // A group is eligible only while its own bytes are worth more folders than it already
            // has.
            if (AutoFolderCount(groupBytes[g], maxFolders) <= counts[g])
                continue;
            if (best == counts.size() ||
                groupWeights[g] * counts[best] > groupWeights[best] * counts[g]) {
                best = g;
            }
        }
        // No group has data enough for another folder, so fewer than budget folders come out.
        if (best == counts.size())
            break;
        ++counts[best];
    }
    return counts;
}

// Plans the folders of groups (a filter and its files each; empty groups left out) with at most
// maxFolders folders in all, spread by SpreadFolders.
std::vector<CFolderPlan>
PlanGroups(const std::vector<std::pair<EFilter, std::vector<const CPayloadItem*>>>& groups,
           unsigned maxFolders, const CFileWeights* weights)
{
    // Empty groups are dropped first so that none takes a folder; the remaining groups keep their
    // order in the plans.
    std::vector<std::pair<EFilter, std::vector<const CPayloadItem*>>> filled;
    for (const auto& group : groups) {
        if (!group.second.empty())
            filled.push_back(group);
    }
    std::vector<uint64_t> groupBytes;
    std::vector<uint64_t> groupWeights;
    for (const auto& group : filled) {
        groupBytes.push_back(TotalSize(group.second));
        groupWeights.push_back(TotalWeight(group.second, weights));
    }
    const std::vector<unsigned> counts = SpreadFolders(groupBytes, groupWeights, maxFolders);
    std::vector<CFolderPlan> plans;
    for (size_t g = 0; g < filled.size(); ++g) {
        // Each group's files are cut into at most its share of runs, and each run becomes one
        // folder with the group's filter.
        for (auto& run : CutIntoRuns(filled[g].second, counts[g], weights))
            plans.push_back(CFolderPlan{filled[g].first, std::move(run)});
    }
    return plans;
}

uint64_t LargestFolder(const std::vector<CFolderPlan>& plans, const CFileWeights* weights)
{
    // Layouts are compared by this value, because the extraction waits for its heaviest folder.
    uint64_t largest = 0;
    for (const CFolderPlan& plan : plans)
        largest = std::max(largest, TotalWeight(plan.m_files, weights));
    return largest;
}

}  // namespace

unsigned AutoFolderCount(uint64_t bytes, unsigned maxFolders)
{
    // There is one folder per full kMinAutoFolderBytes, capped at maxFolders, and never fewer than
    // 1, even for 0 bytes or maxFolders 0. 18 MiB with a cap of 8 gives 4; 3 MiB gives 1.
    const uint64_t worth = bytes / kMinAutoFolderBytes;
    return static_cast<unsigned>(std::max<uint64_t>(1, std::min<uint64_t>(worth, maxFolders)));
}

std::vector<std::vector<const CPayloadItem*>>
CutIntoRuns(const std::vector<const CPayloadItem*>& files, unsigned maxRuns,
            const CFileWeights* weights)
{
    // The search needs no more than maxRuns runs; a maxRuns of 0 is treated as 1.
    std::vector<std::vector<const CPayloadItem*>> runs;
    if (files.empty())
        return runs;
    // The smallest capacity that needs no more than maxRuns runs, by bisection: the runs needed
    // only fall as the capacity grows.
    uint64_t low = 0;
    // The bounds are chosen so the answer lies between them. No capacity below the heaviest file
    // can hold it, so low starts there. The total always fits in one run, so high starts there.
    // For weights 3, 3, 4 and 2 runs, it tries 7 (2 runs, so high becomes 7), then 5 (3 runs, so
    // low becomes 6), then 6 (2 runs), and ends at capacity 6.
    uint64_t high = 0;
    for (const CPayloadItem* file : files) {
        low = std::max(low, WeightOf(file, weights));
        high += WeightOf(file, weights);
    }
    while (low < high) {
        const uint64_t middle = low + (high - low) / 2;
        if (RunsAtCapacity(files, middle, weights) <= std::max(1u, maxRuns)) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    // The cut uses the same greedy rule as RunsAtCapacity at the capacity found, so it gives the
    // run count the search accepted. With the example above, that is {3,3},{4}.
    uint64_t filled = 0;
    for (const CPayloadItem* file : files) {
        const uint64_t weight = WeightOf(file, weights);
        if (runs.empty() || filled + weight > low) {
            runs.emplace_back();
            filled = 0;
        }
        runs.back().push_back(file);
        filled += weight;
    }
    return runs;
}

// All files go in order through one raw LZMA2 encoder at preset 0. Each file is credited with how
// much total_out grew while its bytes went in. The output buffer is overwritten each round, since
// only the counts matter.
bool EstimatePackedSizes(const std::vector<const CPayloadItem*>& files,
                         CFileWeights& weights, std::string& error)
{
    // Clearing weights keeps entries from an earlier call out of this estimate.
    weights.clear();
    lzma_options_lzma options;
    // lzma_lzma_preset returns true on failure.
    if (lzma_lzma_preset(&options, 0)) {
        error = "LZMA2 preset 0 is not available";
        return false;
    }
    // Files that repeat earlier ones cost little to decode, and only a dictionary as large as
    // the folders' sees them.
    options.dict_size = static_cast<uint32_t>(
        std::max<uint64_t>(LZMA_DICT_SIZE_MIN, std::min<uint64_t>(kMaxAutoDictionary,
                                                                  TotalSize(files))));
    const lzma_filter chain[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream stream = LZMA_STREAM_INIT;
    // A failed init leaves result not LZMA_OK. The loops below are then skipped and the
    // LZMA_STREAM_END check reports it.
    lzma_ret result = lzma_raw_encoder(&stream, chain);
    // Files are read in 1 MiB chunks, so memory stays fixed whatever their size.
    std::vector<uint8_t> in(1u << 20);
    std::vector<uint8_t> out(1u << 20);
    uint64_t before = 0;
    for (size_t i = 0; result == LZMA_OK && i < files.size(); ++i) {
        std::ifstream file(files[i]->m_fullPath, std::ios::binary);
        uint64_t left = files[i]->m_size;
        while (result == LZMA_OK && left > 0) {
            const size_t take = static_cast<size_t>(std::min<uint64_t>(left, in.size()));
            file.read(reinterpret_cast<char*>(in.data()), static_cast<std::streamsize>(take));
            // The encoder is released before returning; weights may already hold the earlier
            // files.
            if (!file || static_cast<size_t>(file.gcount()) != take) {
                lzma_end(&stream);
                error = "cannot read " + files[i]->m_relativePath;
                return false;
            }
            left -= take;
            stream.next_in = in.data();
            stream.avail_in = take;
            // The encoder is called until it has taken the whole chunk, each time with an emptied
            // output buffer.
            while (result == LZMA_OK && stream.avail_in > 0) {
                stream.next_out = out.data();
                stream.avail_out = out.size();
                result = lzma_code(&stream, LZMA_RUN);
            }
        }
        // What came out while the file went in; the encoder's lag of a chunk or two matters
        // little against a folder.
        weights[files[i]] = std::max<uint64_t>(1, stream.total_out - before);
        // The weight just stored is at least 1, so a file that produced no output yet still
        // counts. before now marks where the next file's share starts.
        before = stream.total_out;
    }
    // LZMA_FINISH flushes what the encoder still holds; it loops until LZMA_STREAM_END or an
    // error.
    while (result == LZMA_OK) {
        stream.next_out = out.data();
        stream.avail_out = out.size();
        result = lzma_code(&stream, LZMA_FINISH);
    }
    lzma_end(&stream);
    if (result != LZMA_STREAM_END) {
        error = "LZMA2 encoder (folder balance): " + DescribeLzmaResult(result);
        return false;
    }
    // The flushed tail goes to the last file, so every packed byte of the stream is credited to
    // some file.
    if (!files.empty())
        weights[files.back()] += stream.total_out - before;
    return true;
}

bool MostlyExecutables(const std::vector<const CPayloadItem*>& files)
{
    uint64_t executableBytes = 0;
    for (const CPayloadItem* file : files) {
        if (IsExecutableName(file->m_relativePath))
            executableBytes += file->m_size;
    }
    // Executables, by name, must hold strictly more bytes than the rest. 60 against 40 is true; 50
    // against 50, or no files, is false.
    return executableBytes > TotalSize(files) - executableBytes;
}

bool MakeAutoLzmaOptions(const CCompressionSettings& settings, uint64_t dataSize,
                         bool mostlyExecutables, lzma_options_lzma& options, std::string& error)
{
    // An explicit level keeps its own extreme flag. Otherwise the auto level is used, extreme only
    // where executables do not hold most of the bytes.
    const uint32_t preset = settings.m_levelGiven ? PresetOf(settings.m_level, settings.m_extreme)
                                                  : PresetOf(kAutoLevel, !mostlyExecutables);
    if (!MakeLzmaOptions(preset, dataSize, options, error))
        return false;
    // The dictionary is capped because the extraction holds one dictionary per folder it decodes.
    options.dict_size = std::min(options.dict_size, kMaxAutoDictionary);
    // No alignment to predict from (pb 0) pays for both; code gains from fewer literal context
    // bits.
    options.lc = mostlyExecutables ? 2 : 3;
    options.lp = 0;
    options.pb = 0;
    return true;
}

bool SampleX86Filter(const std::vector<const CPayloadItem*>& executables,
                     const lzma_options_lzma& options, unsigned threads, CFilterSample& sample,
                     std::string& error)
{
    // The sample is reset so that every early return leaves m_pays false.
    sample = CFilterSample();
    const uint64_t total = TotalSize(executables);
    std::vector<uint8_t> data;
    // When the total is no more than kSamplePieces × kSamplePieceBytes (8 × 512 KiB = 4 MiB), all
    // executables are read whole.
    if (total <= kSamplePieceBytes * kSamplePieces) {
        if (!ReadSpan(executables, 0, total, data, error))
            return false;
    } else {
        for (unsigned i = 0; i < kSamplePieces; ++i) {
            // Piece starts run evenly from 0 to total minus one piece, so the first piece starts
            // at byte 0 and the last ends at the final byte. For 10 MiB, piece 7 starts at 9.5
            // MiB. Pieces may span file boundaries.
            const uint64_t at = (total - kSamplePieceBytes) * i / (kSamplePieces - 1);
            if (!ReadSpan(executables, at, kSamplePieceBytes, data, error))
                return false;
        }
    }
    sample.m_sampleBytes = data.size();
    if (data.empty())
        return true;
    lzma_options_lzma sized = options;
    // The dictionary shrinks to the sample size, but not below 4096 bytes: a 4 MiB sample under a
    // 16 MiB dictionary gets 4 MiB.
    sized.dict_size = std::min<uint64_t>(options.dict_size, std::max<size_t>(data.size(), 4096));
    std::string filteredError;
    // The filtered encode gets its own thread when more than one thread is allowed. Otherwise,
    // deferred, it runs inside get() after the plain encode. The lambda captures locals by
    // reference, so get() must come before any return.
    std::future<uint64_t> filtered =
        std::async(threads > 1 ? std::launch::async : std::launch::deferred,
                   [&]() { return PackedSize(data, sized, true, filteredError); });
    sample.m_plainPacked = PackedSize(data, sized, false, error);
    sample.m_filteredPacked = filtered.get();
    if (sample.m_plainPacked == 0)
        return false;
    if (sample.m_filteredPacked == 0) {
        error = filteredError;
        return false;
    }
    // For plain 1,000,000 bytes, the filter pays only when filtered is at most 990,000.
    sample.m_pays = sample.m_filteredPacked * 100 <=
                    sample.m_plainPacked * (100 - kFilterMarginPercent);
    return true;
}

bool PlanAutoFolders(const std::vector<CPayloadItem>& items, const CCompressionSettings& settings,
                     std::vector<CFolderPlan>& plans, std::string& note, std::string& error)
{
    plans.clear();
    note.clear();
    std::vector<const CPayloadItem*> all;
    std::vector<const CPayloadItem*> executables;
    std::vector<const CPayloadItem*> others;
    // Directories and empty files hold no data and get no folder.
    for (const CPayloadItem& item : items) {
        if (item.m_isDirectory || item.m_size == 0)
            continue;
        all.push_back(&item);
        (IsExecutableName(item.m_relativePath) ? executables : others).push_back(&item);
    }
    // A folder count of 0 counts as 1. A thread count of 0 means the machine's cores, at least 1,
    // since hardware_concurrency may report 0.
    const unsigned maxFolders = std::max(1u, settings.m_folders);
    const unsigned threads = settings.m_threads != 0
                                 ? settings.m_threads
                                 : std::max(1u, std::thread::hardware_concurrency());
    bool useFilter = false;
    // A single folder must mix executables and other files, so a filtered folder of their own is
    // impossible and the sample is skipped.
    if (!executables.empty() && !others.empty() && maxFolders < 2) {
        note = "x86 filter not tried: one folder leaves none for the executables alone";
    } else if (!executables.empty()) {
        lzma_options_lzma options;
        if (!MakeAutoLzmaOptions(settings, TotalSize(executables), true, options, error))
            return false;
        CFilterSample sample;
        if (!SampleX86Filter(executables, options, threads, sample, error))
            return false;
        useFilter = sample.m_pays;
        // A negative change means the filter made the sample smaller.
        const double change = 100.0 *
                              (static_cast<double>(sample.m_filteredPacked) -
                               static_cast<double>(sample.m_plainPacked)) /
                              static_cast<double>(sample.m_plainPacked);
        char text[256];
        std::snprintf(text, sizeof(text),
                      "x86 filter sample: %s of %zu executables, %llu bytes packed plain, %llu "
                      "with the filter (%+.1f%%): %s (it must save %u%%)",
                      Mebibytes(sample.m_sampleBytes).c_str(), executables.size(),
                      static_cast<unsigned long long>(sample.m_plainPacked),
                      static_cast<unsigned long long>(sample.m_filteredPacked), change,
                      useFilter ? "filter used" : "filter not used", kFilterMarginPercent);
        note = text;
    }

    // A folder's decoding takes time by its packed bytes far more than by its unpacked ones,
    // so the folders are balanced by the files' estimated packed sizes.
    CFileWeights weights;
    // Weights are estimated only when more than one folder can result. Otherwise the empty map
    // makes every file weigh its size.
    if (AutoFolderCount(TotalSize(all), maxFolders) > 1 &&
        !EstimatePackedSizes(all, weights, error))
        return false;
    // The unfiltered layout is always planned, both as the fallback and as the baseline the split
    // is measured against.
    std::vector<CFolderPlan> plain = PlanGroups({{EFilter::None, all}}, maxFolders, &weights);
    if (useFilter && !others.empty()) {
        // The extraction takes as long as its largest folder: a filter that saves a few percent
        // of the executables does not pay for a folder that leaves a core idle.
        std::vector<CFolderPlan> split = PlanGroups(
            {{EFilter::X86, executables}, {EFilter::None, others}}, maxFolders, &weights);
        const uint64_t splitLargest = LargestFolder(split, &weights);
        const uint64_t plainLargest = LargestFolder(plain, &weights);
        // The split is kept while its heaviest folder is at most 110% of the plain one's: against
        // 40 MiB, up to 44 MiB.
        if (splitLargest * 100 > plainLargest * (100 + kBalanceSlackPercent)) {
            char text[160];
            std::snprintf(text, sizeof(text),
                          "; filter dropped: its folders would be unbalanced (heaviest %s of "
                          "estimated packed bytes against %s without it)",
                          Mebibytes(splitLargest).c_str(), Mebibytes(plainLargest).c_str());
            note += text;
        } else {
            plans = std::move(split);
            return true;
        }
    } else if (useFilter) {
        // Here every file with data is an executable, so the filtered group is the whole layout.
        plans = PlanGroups({{EFilter::X86, executables}}, maxFolders, &weights);
        return true;
    }
    // This is reached when the filter does not pay or its split was dropped.
    plans = std::move(plain);
    return true;
}
