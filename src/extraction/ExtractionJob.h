// One extraction run: what it works on, what it opened and how it ended.
#pragma once

#include <windows.h>

#include <memory>

#include "archive/FormatRegistry.h"
#include "archive/OpenRequest.h"
#include "archive/OpenedArchive.h"
#include "base/ComPtr.h"
#include "extraction/ProgressWindow.h"
#include "output/ItemOutputSink.h"
#include "platform/WideString.h"

// Made by RunExtraction on its stack for one run, with the sink it creates. The worker thread
// (when there is one) writes the result and the message; the caller reads them only after that
// thread has ended. Destroying the job closes the archive (and its file, unless the caller's
// archive files were read), destroys the progress window, then lets go of the sink. Main thread
// only, apart from the worker's fields.
struct CExtractionJob {
    CExtractionJob() = default;
    CExtractionJob(const CExtractionJob&) = delete;
    CExtractionJob& operator=(const CExtractionJob&) = delete;
    ~CExtractionJob()
    {
        openedArchive.Close();
        if (progressWindow && progressWindow->Window() != nullptr)
            DestroyWindow(progressWindow->Window());
    }

    CFormatRegistry* registry = nullptr;  // borrowed: the formats the archive is opened with
    CWideString archivePath;              // where the opening looks (or beside it, for ".dat")
    CArchiveFiles archiveFiles;           // the caller's open files of that path, if it has them
    CWideString outputFolder;             // the run's temporary folder
    CItemOutputSink* sink = nullptr;      // the object behind sinkReference, for its own members
    CComPtr<IArchiveExtractSink> sinkReference;  // keeps the sink alive for the whole job
    COpenedArchive openedArchive;                // filled by the opening
    HRESULT result = S_OK;
    CWideString message;  // the driver's own failure text; empty when none
    // The window that shows the sink's progress state; null for a run without one. Declared
    // after the sink's reference, so that it goes before the state it borrows.
    std::unique_ptr<CProgressWindow> progressWindow;
};

// The body of one extraction: finds and opens the archive, creates the output folder, and lets
// the archive's handler extract every item into it through the job's sink. Stores the outcome in
// job.result and job.message: "Can not find archive file" with E_FAIL; the opening's result with
// "Can not open the file as archive"; string 3003 with the folder and E_FAIL when the folder
// cannot be made; otherwise the sink's verdict on the extract operation's result
// (CItemOutputSink::ConcludeRun; the sink keeps its own message and data-error flag). Exceptions
// of the opening and the extraction pass through.
void OpenAndExtract(CExtractionJob& job);

// The worker thread's body; `parameter` is the CExtractionJob, whose progress window is set. Runs
// OpenAndExtract (an escaping exception makes the result E_OUTOFMEMORY for a lack of memory, else
// E_FAIL), then tells the progress window that the work has ended, after waiting for it to be
// ready. Returns 0.
unsigned __stdcall ExtractionThreadMain(void* parameter);
