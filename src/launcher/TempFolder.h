// The folder of one run under the user's temporary directory.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/WideString.h"

// Owns one temporary folder made by Create. Removal is explicit: the destructor leaves the
// folder alone. Not copyable; used by one thread at a time.
class CTempFolder {
public:
    CTempFolder() = default;
    CTempFolder(const CTempFolder&) = delete;
    CTempFolder& operator=(const CTempFolder&) = delete;

    // Removes a folder made earlier by this owner (false when that fails), then creates
    // <temporary directory><prefix><eight hexadecimal digits> with MakeUniqueFolder, from the
    // system's cryptographic generator, under a private security descriptor
    // (CPrivateFolderSecurity: the current user, SYSTEM and Administrators only, nothing
    // inherited, handed down to everything extracted into it). The temporary directory may be
    // of any length. False when the temporary directory cannot be had, the security cannot be
    // built, or no folder could be made (reason in the last error).
    bool Create(const wchar_t* prefix);

    // Deletes the folder with everything in it (DeleteTree). True when there is nothing to
    // remove. After a failure the folder still counts as made, so Remove may be tried again.
    bool Remove();

    // Remove, tried again while it fails after the waits of CleanupRetryWaits(totalWait), so
    // that a file held for a moment (a virus scan, a child of the setup program still ending)
    // does not keep the folder. Returns the last attempt's result; never waits longer in all
    // than `totalWait` milliseconds.
    bool RemoveWithRetries(uint32_t totalWait);

    // Full path without a trailing separator; empty before the first successful Create.
    const CWideString& Path() const { return m_path; }

private:
    bool m_created = false;  // a folder made by this owner exists and has not been removed
    CWideString m_path;
};

// The waits (milliseconds) between the attempts of RemoveWithRetries: 100, each next one twice
// the last but at most 2000, and the last one cut so that all of them add up to `totalWait`.
std::vector<uint32_t> CleanupRetryWaits(uint32_t totalWait);
