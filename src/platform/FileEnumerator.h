// The entries of one folder, one at a time.
#pragma once

#include "platform/EntryInfo.h"
#include "platform/FindHandle.h"
#include "platform/WideString.h"

// Walks a folder with FindFirstFileW and FindNextFileW; folders named "." and ".." are never
// returned. Holds the search handle until Close, the next Open's first Next, or destruction.
// Not copyable; used by one thread at a time.
class CFileEnumerator {
public:
    CFileEnumerator() = default;
    CFileEnumerator(const CFileEnumerator&) = delete;
    CFileEnumerator& operator=(const CFileEnumerator&) = delete;

    // Starts a new walk of `folder`, which ends with a separator: the pattern is folder + "*".
    // Nothing is searched before the first Next.
    void Open(const CWideString& folder);

    // The next entry. False when no entry is left (ERROR_NO_MORE_FILES) or on any error (in the
    // last error); false also when the previous search handle cannot be closed.
    bool Next(CEntryInfo& info);

    // Ends the search; false when FindClose fails (the handle is then kept).
    bool Close() { return m_find.Close(); }

private:
    CFindHandle m_find;
    CWideString m_pattern;
    bool m_started = false;  // the first Next after Open has called FindFirstFileW
};
