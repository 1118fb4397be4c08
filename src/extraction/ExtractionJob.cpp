#include "extraction/ExtractionJob.h"

#include "archive/OpenArchiveFile.h"
#include "archive/OpenRequest.h"
#include "decoding/DecoderMemoryBudget.h"
#include "output/DigestManifest.h"
#include "platform/CreateFolderPath.h"
#include "platform/EntryInfo.h"
#include "platform/FindFileInfo.h"
#include "platform/OutOfMemory.h"
#include "platform/PathForms.h"
#include "platform/ResourceText.h"
#include "platform/SystemInfo.h"
#include "resources/ResourceIds.h"

namespace {

// The archive the installer was built with needs no more than its largest dictionary allows;
// one that asks for more is not the archive the manifest lists.
void LimitCoderMemory(IArchiveHandler* handler)
{
    uint64_t dictionary = 0;
    if (!ManifestLargestDictionary(dictionary))
        return;
    CComPtr<IMemoryLimitSetting> limit;
    handler->QueryInterface(IMemoryLimitSetting::kId, reinterpret_cast<void**>(limit.Receive()));
    if (limit)
        limit->SetMemoryLimit(DecoderMemoryBudget(dictionary, GetProcessorCount()));
}

}  // namespace

void OpenAndExtract(CExtractionJob& job)
{
    CEntryInfo archiveInfo;
    const bool found = job.archiveFiles.program != nullptr
                           ? FindOpenFileInfo(*job.archiveFiles.program, archiveInfo)
                           : FindFileInfo(job.archivePath, archiveInfo);
    if (!found) {
        job.message = "Can not find archive file";
        job.result = E_FAIL;
        return;
    }

    COpenRequest request;
    request.registry = job.registry;
    request.archivePath = job.archivePath;
    request.files = job.archiveFiles;
    job.result = OpenArchiveFile(job.openedArchive, request, job.sink->OpenProgress());
    if (job.result != S_OK) {
        job.message = "Can not open the file as archive";
        return;
    }

    CWideString folder = job.outputFolder;
    AddTrailingSeparator(folder);
    if (!CreateFolderPath(folder)) {
        job.message = LoadResourceText(IDS_CANNOT_CREATE_FOLDER);
        job.message.Replace(L"{0}", folder);
        job.result = E_FAIL;
        return;
    }

    LimitCoderMemory(job.openedArchive.handler);

    // Items without a time of their own get the archive file's.
    job.sink->Init(job.openedArchive.handler, folder, CWideString(L"Default"),
                   &archiveInfo.writeTime, /*defaultAttributes=*/0);
    const HRESULT extracted = job.openedArchive.handler->Extract(
        /*indices=*/nullptr, /*count=*/0xFFFFFFFF, /*testMode=*/0, job.sinkReference);
    // The sink decides whether the run failed: a failed item or check is not always what the
    // decoders return, and a listed file may never have come.
    job.result = job.sink->ConcludeRun(extracted);
}

unsigned __stdcall ExtractionThreadMain(void* parameter)
{
    CExtractionJob& job = *static_cast<CExtractionJob*>(parameter);
    try {
        OpenAndExtract(job);
    } catch (...) {
        job.result = ResultOfCaughtException();
    }
    // Also after a failure: the main thread waits for the window to close.
    job.progressWindow->SignalExtractionDone();
    return 0;
}
