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

// Runs needed when no run may hold more than capacity bytes (capacity >= the largest file).
unsigned RunsAtCapacity(const std::vector<const CPayloadItem*>& files, uint64_t capacity)
{
    unsigned runs = 0;
    uint64_t filled = 0;
    for (const CPayloadItem* file : files) {
        if (runs == 0 || filled + file->m_size > capacity) {
            ++runs;
            filled = 0;
        }
        filled += file->m_size;
    }
    return runs;
}

// Reads length bytes at offset of the files' contents one after another.
bool ReadSpan(const std::vector<const CPayloadItem*>& files, uint64_t offset, uint64_t length,
              std::vector<uint8_t>& target, std::string& error)
{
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
    lzma_filter chain[3] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}, {}};
    if (x86) {
        chain[0] = {LZMA_FILTER_X86, nullptr};
        chain[1] = {LZMA_FILTER_LZMA2, &options};
        chain[2] = {LZMA_VLI_UNKNOWN, nullptr};
    }
    std::vector<uint8_t> packed(lzma_block_buffer_bound(data.size()));
    size_t written = 0;
    const lzma_ret result = lzma_raw_buffer_encode(chain, nullptr, data.data(), data.size(),
                                                   packed.data(), &written, packed.size());
    if (result != LZMA_OK) {
        error = "LZMA2 encoder (filter sample): " + DescribeLzmaResult(result);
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

std::string Mebibytes(uint64_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
    return text;
}

// Gives each group a folder, then each further folder to the group whose folders would
// otherwise hold the most, as long as that group has data enough for one more.
std::vector<unsigned> SpreadFolders(const std::vector<uint64_t>& groupBytes, unsigned maxFolders)
{
    std::vector<unsigned> counts(groupBytes.size(), 1);
    uint64_t total = 0;
    for (uint64_t bytes : groupBytes)
        total += bytes;
    const unsigned budget = std::max<unsigned>(static_cast<unsigned>(counts.size()),
                                               AutoFolderCount(total, maxFolders));
    for (unsigned given = static_cast<unsigned>(counts.size()); given < budget; ++given) {
        size_t best = counts.size();
        for (size_t g = 0; g < counts.size(); ++g) {
            if (AutoFolderCount(groupBytes[g], maxFolders) <= counts[g])
                continue;
            if (best == counts.size() ||
                groupBytes[g] * counts[best] > groupBytes[best] * counts[g]) {
                best = g;
            }
        }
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
           unsigned maxFolders)
{
    std::vector<std::pair<EFilter, std::vector<const CPayloadItem*>>> filled;
    for (const auto& group : groups) {
        if (!group.second.empty())
            filled.push_back(group);
    }
    std::vector<uint64_t> groupBytes;
    for (const auto& group : filled)
        groupBytes.push_back(TotalSize(group.second));
    const std::vector<unsigned> counts = SpreadFolders(groupBytes, maxFolders);
    std::vector<CFolderPlan> plans;
    for (size_t g = 0; g < filled.size(); ++g) {
        for (auto& run : CutIntoRuns(filled[g].second, counts[g]))
            plans.push_back(CFolderPlan{filled[g].first, std::move(run)});
    }
    return plans;
}

uint64_t LargestFolder(const std::vector<CFolderPlan>& plans)
{
    uint64_t largest = 0;
    for (const CFolderPlan& plan : plans)
        largest = std::max(largest, TotalSize(plan.m_files));
    return largest;
}

}  // namespace

unsigned AutoFolderCount(uint64_t bytes, unsigned maxFolders)
{
    const uint64_t worth = bytes / kMinAutoFolderBytes;
    return static_cast<unsigned>(std::max<uint64_t>(1, std::min<uint64_t>(worth, maxFolders)));
}

std::vector<std::vector<const CPayloadItem*>>
CutIntoRuns(const std::vector<const CPayloadItem*>& files, unsigned maxRuns)
{
    std::vector<std::vector<const CPayloadItem*>> runs;
    if (files.empty())
        return runs;
    // The smallest capacity that needs no more than maxRuns runs, by bisection: the runs needed
    // only fall as the capacity grows.
    uint64_t low = 0;
    uint64_t high = 0;
    for (const CPayloadItem* file : files) {
        low = std::max(low, file->m_size);
        high += file->m_size;
    }
    while (low < high) {
        const uint64_t middle = low + (high - low) / 2;
        if (RunsAtCapacity(files, middle) <= std::max(1u, maxRuns)) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    uint64_t filled = 0;
    for (const CPayloadItem* file : files) {
        if (runs.empty() || filled + file->m_size > low) {
            runs.emplace_back();
            filled = 0;
        }
        runs.back().push_back(file);
        filled += file->m_size;
    }
    return runs;
}

bool MostlyExecutables(const std::vector<const CPayloadItem*>& files)
{
    uint64_t executableBytes = 0;
    for (const CPayloadItem* file : files) {
        if (IsExecutableName(file->m_relativePath))
            executableBytes += file->m_size;
    }
    return executableBytes > TotalSize(files) - executableBytes;
}

bool MakeAutoLzmaOptions(const CCompressionSettings& settings, uint64_t dataSize,
                         bool mostlyExecutables, lzma_options_lzma& options, std::string& error)
{
    const uint32_t preset = settings.m_levelGiven ? PresetOf(settings.m_level, settings.m_extreme)
                                                  : PresetOf(kAutoLevel, !mostlyExecutables);
    if (!MakeLzmaOptions(preset, dataSize, options, error))
        return false;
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
    sample = CFilterSample();
    const uint64_t total = TotalSize(executables);
    std::vector<uint8_t> data;
    if (total <= kSamplePieceBytes * kSamplePieces) {
        if (!ReadSpan(executables, 0, total, data, error))
            return false;
    } else {
        for (unsigned i = 0; i < kSamplePieces; ++i) {
            const uint64_t at = (total - kSamplePieceBytes) * i / (kSamplePieces - 1);
            if (!ReadSpan(executables, at, kSamplePieceBytes, data, error))
                return false;
        }
    }
    sample.m_sampleBytes = data.size();
    if (data.empty())
        return true;
    lzma_options_lzma sized = options;
    sized.dict_size = std::min<uint64_t>(options.dict_size, std::max<size_t>(data.size(), 4096));
    std::string filteredError;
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
    for (const CPayloadItem& item : items) {
        if (item.m_isDirectory || item.m_size == 0)
            continue;
        all.push_back(&item);
        (IsExecutableName(item.m_relativePath) ? executables : others).push_back(&item);
    }
    const unsigned maxFolders = std::max(1u, settings.m_folders);
    bool useFilter = false;
    if (!executables.empty() && !others.empty() && maxFolders < 2) {
        note = "x86 filter not tried: one folder leaves none for the executables alone";
    } else if (!executables.empty()) {
        lzma_options_lzma options;
        if (!MakeAutoLzmaOptions(settings, TotalSize(executables), true, options, error))
            return false;
        const unsigned threads = settings.m_threads != 0
                                     ? settings.m_threads
                                     : std::max(1u, std::thread::hardware_concurrency());
        CFilterSample sample;
        if (!SampleX86Filter(executables, options, threads, sample, error))
            return false;
        useFilter = sample.m_pays;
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

    std::vector<CFolderPlan> plain = PlanGroups({{EFilter::None, all}}, maxFolders);
    if (useFilter && !others.empty()) {
        // The extraction takes as long as its largest folder: a filter that saves a few percent
        // of the executables does not pay for a folder that leaves a core idle.
        std::vector<CFolderPlan> split =
            PlanGroups({{EFilter::X86, executables}, {EFilter::None, others}}, maxFolders);
        const uint64_t splitLargest = LargestFolder(split);
        const uint64_t plainLargest = LargestFolder(plain);
        if (splitLargest * 100 > plainLargest * (100 + kBalanceSlackPercent)) {
            char text[160];
            std::snprintf(text, sizeof(text),
                          "; filter dropped: its folders would be unbalanced (largest %s against "
                          "%s without it)",
                          Mebibytes(splitLargest).c_str(), Mebibytes(plainLargest).c_str());
            note += text;
        } else {
            plans = std::move(split);
            return true;
        }
    } else if (useFilter) {
        plans = PlanGroups({{EFilter::X86, executables}}, maxFolders);
        return true;
    }
    plans = std::move(plain);
    return true;
}
