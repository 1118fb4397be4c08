// The program's own file and its ".dat" sibling, held open for the whole run.
#pragma once

#include "archive/OpenRequest.h"
#include "platform/FileHandle.h"
#include "platform/MappedImage.h"
#include "platform/WideString.h"

// Owner of the two handles through which a run reads its archive and any digests after it. Both
// are opened sharing reading only: while they are open, Windows refuses to let anyone write,
// rename, replace or delete either file. What was done to the program's file between the start
// of the process and Open is caught by the check against the mapped image; what another road
// than Windows' own (a file server's side, another system) does later is caught by
// StillInPlace. Not copyable; main thread only.
class CProgramFiles {
public:
    CProgramFiles() = default;
    CProgramFiles(const CProgramFiles&) = delete;
    CProgramFiles& operator=(const CProgramFiles&) = delete;

    // Opens the file at `programPath` (the program's module path) and checks that it is the file
    // `image` was mapped from (CheckImageFile), then opens the ".dat" sibling (DatSiblingPath)
    // the same way when one can be opened; a sibling that is missing, a folder or not openable
    // is no sibling for this run. False with a message for the user, naming the file and the
    // reason, when the program file cannot be opened or read or is not the image.
    bool Open(const CWideString& programPath, const CMappedImage& image, CWideString& message);

    // True when the program's path and, when one was opened, the sibling's path still lead to
    // the files held open. False with a message naming the file that was replaced, moved or
    // deleted.
    bool StillInPlace(CWideString& message) const;

    // The handles for the archive opening (the sibling's null when there is none); valid while
    // this object lives.
    CArchiveFiles ArchiveFiles() const;
    const CFileHandle& Program() const { return m_program; }

private:
    CWideString m_programPath;
    CWideString m_datPath;  // empty when no sibling was opened
    CFileHandle m_program;
    CFileHandle m_dat;
};
