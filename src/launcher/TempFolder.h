// The folder of one run under the user's temporary directory.
#pragma once

#include "platform/WideString.h"

// Owns one temporary folder made by Create. Removal is explicit: the destructor leaves the
// folder alone. Not copyable; used by one thread at a time.
class CTempFolder {
public:
    CTempFolder() = default;
    CTempFolder(const CTempFolder&) = delete;
    CTempFolder& operator=(const CTempFolder&) = delete;

    // Removes a folder made earlier by this owner (false when that fails), then creates
    // <temporary directory><prefix><eight hexadecimal digits> with MakeUniqueFolder. False when
    // the temporary directory cannot be had or is longer than 260 characters, or when no folder
    // could be made (reason in the last error).
    bool Create(const wchar_t* prefix);

    // Deletes the folder with everything in it (DeleteTree). True when there is nothing to
    // remove. After a failure the folder still counts as made, so Remove may be tried again.
    bool Remove();

    // Full path without a trailing separator; empty before the first successful Create.
    const CWideString& Path() const { return m_path; }

private:
    bool m_created = false;  // a folder made by this owner exists and has not been removed
    CWideString m_path;
};
