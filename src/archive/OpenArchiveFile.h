// Opening the archive of one extraction run: the program's own file or its ".dat" sibling.
#pragma once

#include <windows.h>

#include "archive/OpenProgress.h"
#include "archive/OpenRequest.h"
#include "archive/OpenedArchive.h"

// The integer thrown when the archive file vanished between the driver's look-up and the open.
constexpr int kArchiveVanishedCode = 20121118;
// The integer thrown when a handler gives its error flags as a kind other than empty, VT_UI4 or
// VT_UI8.
constexpr int kBadErrorFlagsCode = 151199;

// Opens `request.archivePath` and tries the registry's formats on it: formats whose extension
// matches the file's go first, each handler searches for its signature within the request's
// search limit (8 MiB by default). When no format recognises the file and its name ends in
// ".exe" (ASCII letters in any case), the sibling with ".dat" in place of ".exe" is tried; not
// when a format recognised the file but found it damaged.
//
// Returns S_OK with `archive` holding the accepting handler (which keeps the file open);
// S_FALSE when neither file holds an archive (`archive.failedOpenInfo` tells what the handler
// saw of the archive path); the value of GetLastError unchanged (a positive number) when the
// archive path cannot be opened for reading; any other failure of a seek, of the open sink or of
// a handler as it is. Throws kArchiveVanishedCode when the file no longer exists and
// kBadErrorFlagsCode for a malformed error flags property. `openProgress` is borrowed and may be
// null. `request` is completed (format index, stream, open sink); its open sink is released
// before returning. Runs on the extraction thread.
//
// With `request.files.program` set, the archive path is never opened or looked up by name: the
// file is read through that handle, its ".dat" sibling (when the path ends in ".exe") through
// `request.files.dat` when that is set and not at all otherwise, each by its own stream with
// positional reads, so the handles may be shared with other readers.
HRESULT OpenArchiveFile(COpenedArchive& archive, COpenRequest& request,
                        IOpenProgress* openProgress);

// The ".dat" sibling of `path`: the path with ".dat" in place of its last four characters when
// they are ".exe" (ASCII letters in any case) and the path is longer than that; else empty.
CWideString DatSiblingPath(const CWideString& path);
