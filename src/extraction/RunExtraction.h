// The one extraction of a program run, behind the progress window or without it.
#pragma once

#include <windows.h>

#include "archive/FormatRegistry.h"
#include "archive/OpenRequest.h"
#include "output/HeldFiles.h"
#include "platform/WideString.h"

// Extracts every item of the archive found at `archivePath` (or in its ".dat" sibling) into
// `outputFolder`, creating the folder when needed. With `showProgress` a worker thread extracts
// while this (the main) thread runs the modal progress window; otherwise this thread extracts and
// shows nothing. Returns once the extraction has ended.
//
// Every checked file goes to `heldFiles` (borrowed, may be null), which keeps it open read-only.
//
// Results: S_OK only when every file the digest manifest lists was written and checked once;
// E_FAIL with "Can not find archive file"; the opening's result with "Can not open the file as
// archive"; E_FAIL with "Cannot create folder '<folder>\'"; the sink's verdict on the extraction
// (CItemOutputSink::ConcludeRun) with its message ("Unsupported Method", "Can not open output
// file", "Can not delete output file", or none) and `dataError` set for damaged data, a failed
// check or a listed file that never came; E_ABORT after a cancel; E_OUTOFMEMORY when memory ran
// out and E_FAIL for any other exception that escaped the extraction; the Windows error number
// (or 1) when the worker thread cannot start, with no message. `dataError` is cleared at entry;
// `message` is assigned only at the end. `registry` is borrowed.
//
// `files` (borrowed) are the caller's open files of `archivePath` and its ".dat" sibling: with
// them the archive is read through those handles only (OpenArchiveFile) and the archive file's
// time comes from its handle; without them both are opened and looked up by name.
HRESULT RunExtraction(CFormatRegistry* registry, const CWideString& archivePath,
                      const CWideString& outputFolder, bool showProgress, CHeldFiles* heldFiles,
                      bool& dataError, CWideString& message,
                      const CArchiveFiles& files = CArchiveFiles());
