// One case through the road the installer takes with an archive: a fresh "7zS" folder, the
// extraction driver (opening with the signature search, the catalog, Extract with the folder
// decoder, the coders and the mixer's threads, the splitter, the item sink and the verifying
// writer), the failure report the user would see, and the clean-up; then the checks that make a
// case a finding.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/SeedManifest.h"
#include "fuzz/SevenZipBytes.h"
#include "launcher/TempFolder.h"
#include "output/HeldFiles.h"

// What is done to one case besides running it.
struct CRoadOptions {
    bool showProgress = false;          // the progress window and the worker thread
    bool datSibling = false;            // the archive in "case.dat" beside a program without one
    uint64_t memoryBound = 256u << 20;  // bytes above the case's start
    DWORD slowMs = 5000;                // a finding beyond this
    DWORD hangMs = 120000;              // the process ends beyond this
    // Faults (at most one).
    bool diskFull = false;
    uint64_t diskFullAfter = 0;  // bytes written into the folder before the failure
    bool readError = false;
    uint64_t readErrorAt = 0;  // byte of the archive whose read fails
    bool cancel = false;
    uint64_t cancelAfter = 0;        // bytes written into the folder before Cancel
    bool lockDuringCleanup = false;  // another process holds a file while the folder goes
    DWORD lockMs = 1500;
};

// How one case ended.
struct CRoadReport {
    HRESULT result = S_OK;
    bool dataError = false;
    std::wstring message;               // the driver's message
    std::vector<std::wstring> boxes;    // message boxes shown, "caption|text"
    int exitCode = 1;                   // what the launcher would return
    std::string outcome;                // "success", "cancelled" or "failure: <text shown>"
    std::vector<std::string> findings;  // kinds; empty for a clean case
    std::string detail;                 // what the findings saw
    double ms = 0;
    double extractMs = 0;  // of that, the extraction driver
    int threads = 0;       // threads the case started
    int64_t peakBytes = 0;
    uint64_t outputBytes = 0;  // bytes of the files a successful case delivered
    bool faultFired = false;
    bool window = false;  // the case ran behind the progress window
    bool dat = false;     // the archive was the program's .dat sibling
};

class CRoad {
public:
    // `work` is the harness's work folder, with a trailing separator; the case's archive, the
    // temporary directory and the current directory go below it.
    explicit CRoad(const std::wstring& work);

    // Prepares the folders and notes what exists outside them. False when that fails.
    bool Prepare(std::string& error);

    // Runs `archive` with `manifest` in force.
    CRoadReport Run(const CBytes& archive, const CSeedManifest& manifest,
                    const CRoadOptions& options);

    const std::wstring& ArchivePath() const { return m_archivePath; }

private:
    // Writes the case's files: the archive as the program file, or as its ".dat" sibling with a
    // program file that holds no archive.
    bool WriteArchive(const CBytes& archive, bool datSibling);
    // The extraction driver on the case's archive, with the faults armed, and the error box.
    void Extract(const CTempFolder& temp, const std::wstring& folder, const CRoadOptions& options,
                 CHeldFiles& heldFiles, CRoadReport& report);
    // Success with exactly the seed's files, a cancel, or a failure with a message.
    void Classify(const std::wstring& folder, const CSeedManifest& manifest,
                  const CRoadOptions& options, CRoadReport& report);
    // The product's clean-up, with a file held by another process when asked.
    void CleanUp(CTempFolder& temp, const std::wstring& folder, const CRoadOptions& options,
                 CRoadReport& report);
    // Threads, memory and handles back where they were.
    void CheckResources(int threadsBefore, const CRoadOptions& options, CRoadReport& report);
    void CheckFolder(const std::wstring& folder, const CSeedManifest& manifest,
                     CRoadReport& report);
    void CheckOutside(CRoadReport& report);

    std::wstring m_work;
    std::wstring m_caseFolder;   // <work>case\ ; holds case.exe (case.dat), tmp\ and cwd\ only
    std::wstring m_archivePath;  // the program file the driver is given: case.exe
    std::wstring m_datPath;      // its sibling
    std::wstring m_tempFolder;   // the temporary directory of the cases
    std::vector<std::wstring> m_driveRoot;       // entries of C:\ before the first case
    const CSeedManifest* m_installed = nullptr;  // manifest in force
};

// Deletes a folder tree (read-only entries too); the harness's own clean-up, never the
// product's.
void ForceDeleteTree(const std::wstring& path);
// Entry names of a folder, without "." and "..".
std::vector<std::wstring> ListFolder(const std::wstring& folder);
