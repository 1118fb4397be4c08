// The default ("auto") archive layout: files cut at file boundaries into solid folders, one per
// core of the machine that installs (its extraction decodes the folders side by side), and the
// x86 filter only where a sample of the executables shows that it pays.
#pragma once

#include <lzma.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "PackingMethod.h"
#include "PayloadScanner.h"
#include "StreamCompressor.h"

// One folder to write: its filter and its files in order.
struct CFolderPlan {
    EFilter m_filter = EFilter::None;
    std::vector<const CPayloadItem*> m_files;
};

// A folder of less data than this is not worth a thread of the extraction: it decodes in tens of
// milliseconds, and each further folder starts its dictionary empty again.
constexpr uint64_t kMinAutoFolderBytes = 4ull << 20;

// The largest dictionary of an "auto" folder: the extraction holds one per folder it decodes.
constexpr uint32_t kMaxAutoDictionary = 16u << 20;

// How many folders bytes of data are cut into: maxFolders at most, kMinAutoFolderBytes each at
// least, one whenever there is data.
unsigned AutoFolderCount(uint64_t bytes, unsigned maxFolders);

// What each file weighs when folders are balanced; a file not in it weighs its size.
using CFileWeights = std::unordered_map<const CPayloadItem*, uint64_t>;

// Cuts files (kept in their order) into at most maxRuns contiguous non-empty runs so that the
// heaviest run weighs as little as file boundaries allow (by weights, or by size when null).
// Fewer runs come out when more would not make the heaviest one lighter (one file heavier than
// all the others together, or fewer files than maxRuns). No files give no runs.
std::vector<std::vector<const CPayloadItem*>>
CutIntoRuns(const std::vector<const CPayloadItem*>& files, unsigned maxRuns,
            const CFileWeights* weights = nullptr);

// Estimates what each file adds to the packed size of one solid stream of all files in their
// order (liblzma's fastest preset with the folders' dictionary, so that a file repeating an
// earlier one weighs little). Returns false with a reason in error when a file cannot be read or
// the encoder fails.
bool EstimatePackedSizes(const std::vector<const CPayloadItem*>& files, CFileWeights& weights,
                         std::string& error);

// What compressing a sample of the executables with and without the x86 filter gave.
struct CFilterSample {
    uint64_t m_sampleBytes = 0;     // taken from across the executables
    uint64_t m_plainPacked = 0;     // LZMA2 alone
    uint64_t m_filteredPacked = 0;  // x86 BCJ + LZMA2
    bool m_pays = false;            // the filter saved at least kFilterMarginPercent
};

// The filter must save this share of the sample's plain size: less is within what the sample
// misses of the whole, and a group of its own costs the matches between executables and other
// files.
constexpr unsigned kFilterMarginPercent = 1;

// A filter that pays is still dropped when its group's folders would make the largest folder
// (what the extraction waits for) more than this share larger than without it.
constexpr unsigned kBalanceSlackPercent = 10;

// The most a sample takes: pieces of kSamplePieceBytes at even steps across the executables
// (all of them when they are smaller).
constexpr uint64_t kSamplePieceBytes = 512u << 10;
constexpr unsigned kSamplePieces = 8;

// Compresses a sample of executables (in order, as one stream) with options (its dictionary
// sized to the sample) with and without the x86 filter, on up to threads threads. Returns false
// with a reason in error when a file cannot be read or the encoder fails.
bool SampleX86Filter(const std::vector<const CPayloadItem*>& executables,
                     const lzma_options_lzma& options, unsigned threads, CFilterSample& sample,
                     std::string& error);

// The LZMA2 options of an "auto" folder of dataSize bytes under settings: unless a level was
// given, the measured default (level 7 where executables hold most of the folder's bytes, 7
// extreme elsewhere); the dictionary no larger than the data nor kMaxAutoDictionary; the literal
// and position settings measured for executables (lc 2, pb 0) where they hold most of the bytes,
// else for other data (lc 3, pb 0).
bool MakeAutoLzmaOptions(const CCompressionSettings& settings, uint64_t dataSize,
                         bool mostlyExecutables, lzma_options_lzma& options, std::string& error);

// True when executables (by name) hold more than half of the files' bytes.
bool MostlyExecutables(const std::vector<const CPayloadItem*>& files);

// Plans the "auto" folders of items (as ScanPayload gives them; folders and empty files hold no
// data and get no folder). The folders are balanced by the files' estimated packed sizes (what
// their decoding takes time by). The x86 filter goes on the executables when the sample shows it
// pays and their folders, beside those of the other files, leave the heaviest folder at most
// kBalanceSlackPercent heavier than the plain layout's. note tells what the filter sample gave
// and what was chosen.
bool PlanAutoFolders(const std::vector<CPayloadItem>& items, const CCompressionSettings& settings,
                     std::vector<CFolderPlan>& plans, std::string& note, std::string& error);
