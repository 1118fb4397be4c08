#include "extraction/RunExtraction.h"

#include <process.h>

#include <memory>

#include "extraction/ExtractionJob.h"
#include "platform/OutOfMemory.h"
#include "platform/ResourceText.h"
#include "platform/WinHandle.h"
#include "resources/ResourceIds.h"

HRESULT RunExtraction(CFormatRegistry* registry, const CWideString& archivePath,
                      const CWideString& outputFolder, bool showProgress, CHeldFiles* heldFiles,
                      bool& dataError, CWideString& message, const CArchiveFiles& files)
{
    dataError = false;
    CExtractionJob job;
    job.registry = registry;
    job.archivePath = archivePath;
    job.archiveFiles = files;
    job.outputFolder = outputFolder;
    job.sink = new CItemOutputSink;
    job.sinkReference = job.sink;
    job.sink->KeepVerifiedFilesIn(heldFiles);
    job.sink->CheckInBackground();

    if (showProgress) {
        job.progressWindow = std::make_unique<CProgressWindow>(job.sink->Progress());
        job.progressWindow->SetIconId(IDI_PROGRAM);
        const uintptr_t started = _beginthreadex(/*security=*/nullptr, /*stackSize=*/0,
                                                 ExtractionThreadMain, &job, /*flags=*/0,
                                                 /*threadId=*/nullptr);
        if (started == 0) {
            const DWORD error = ::GetLastError();
            return error != 0 ? static_cast<HRESULT>(error) : 1;
        }
        const CWinHandle thread(reinterpret_cast<HANDLE>(started));
        job.progressWindow->RunProgressWindow(LoadResourceText(IDS_EXTRACTING), thread.Get());
    } else {
        // The worker turns an escaping exception into a result; the same holds here, so that a
        // run without the window ends with a message and a clean-up instead of a crash.
        try {
            OpenAndExtract(job);
        } catch (...) {
            job.result = ResultOfCaughtException();
        }
    }

    message = !job.message.IsEmpty() ? job.message : job.sink->Message();
    dataError = job.sink->DataError();
    // A data error is a failure whatever else the run returned.
    if (job.result == S_OK && dataError)
        job.result = E_FAIL;
    return job.result;
}
