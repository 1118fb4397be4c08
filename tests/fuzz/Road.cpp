#include "fuzz/Road.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "archive/FormatRegistry.h"
#include "base/ComPtr.h"
#include "extraction/RunExtraction.h"
#include "fuzz/CrashGuard.h"
#include "fuzz/EventLog.h"
#include "fuzz/LockHolder.h"
#include "fuzz/ProcessHooks.h"
#include "fuzz/SeedSet.h"
#include "launcher/Messages.h"
#include "launcher/TempFolder.h"
#include "output/HeldFiles.h"
#include "output/Sha512Digest.h"

namespace {

// How long the launcher's clean-up keeps trying to remove the folder (milliseconds).
constexpr uint32_t kCleanupWait = 10000;

// Memory a case may keep after it ended (caches filled once, the heap's own bookkeeping).
constexpr int64_t kMemorySlack = 256 * 1024;

std::string Narrow(const std::wstring& text)
{
    return Utf8(text);
}

// Files of 64 MiB or more are refused, which also keeps the size within the DWORD given to
// ReadFile; an empty file succeeds without a read, and a short read returns false.
bool ReadWholeFile(const std::wstring& path, CBytes& data)
{
    data.clear();
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER size{};
    // 64ll << 20 is 67,108,864 bytes.
    bool ok = ::GetFileSizeEx(file, &size) != 0 && size.QuadPart < (64ll << 20);
    if (ok) {
        data.resize(static_cast<size_t>(size.QuadPart));
        DWORD read = 0;
        ok = data.empty() ||
             (::ReadFile(file, data.data(), static_cast<DWORD>(data.size()), &read, nullptr) &&
              read == data.size());
    }
    ::CloseHandle(file);
    return ok;
}

// Files below `folder` as relative paths, and their folders.
void Walk(const std::wstring& folder, const std::wstring& relative,
          std::vector<std::wstring>& files, std::vector<std::wstring>& folders, int depth = 0)
{
    // Recursion stops 64 levels down; anything deeper is silently not listed.
    if (depth > 64)
        return;
    WIN32_FIND_DATAW data;
    // `folder` ends with a separator and `relative` is empty or ends with one, so the pattern is
    // always "<folder><relative>*".
    HANDLE find = ::FindFirstFileW((folder + relative + L"*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..")
            continue;
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            folders.push_back(relative + name);
            // A reparse-point folder is listed but not entered, so a junction cannot lead the walk
            // out of the folder or round in a loop.
            if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
                Walk(folder, relative + name + L"\\", files, folders, depth + 1);
        } else {
            files.push_back(relative + name);
        }
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
}

// Where a listed path lands below the folder: "." parts name no folder of their own
// (bsdtar stores "./a.txt" for `-C dir .`).
std::wstring OnDisk(const std::wstring& listed)
{
    std::wstring path;
    size_t begin = 0;
    // Using `<=` takes the last part when the path has no trailing separator; an empty part from a
    // doubled or trailing separator is dropped, so ".\a\.\b.txt" becomes "a\b.txt".
    while (begin <= listed.size()) {
        size_t end = listed.find(L'\\', begin);
        if (end == std::wstring::npos)
            end = listed.size();
        const std::wstring part = listed.substr(begin, end - begin);
        if (part != L"." && !part.empty())
            path += (path.empty() ? L"" : L"\\") + part;
        begin = end + 1;
    }
    return path;
}

std::wstring DescribeResult(HRESULT result)
{
    wchar_t text[16];
    // Sixteen wide characters hold "0x", eight hex digits and the terminator; E_ABORT comes out as
    // "0x80004004".
    swprintf(text, 16, L"0x%08lX", static_cast<unsigned long>(result));
    return text;
}

}  // namespace

// `folder` must end with a separator. The names come back sorted, which CheckOutside's
// binary_search over m_driveRoot relies on; a folder that cannot be opened gives an empty list.
std::vector<std::wstring> ListFolder(const std::wstring& folder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileW((folder + L"*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::wstring name = data.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(name);
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
    std::sort(names.begin(), names.end());
    return names;
}

void ForceDeleteTree(const std::wstring& path)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return;
    ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        ::DeleteFileW(path.c_str());
        return;
    }
    // A reparse-point folder is removed without being entered, so the contents of its target are
    // left alone.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        for (const std::wstring& name : ListFolder(path + L"\\"))
            ForceDeleteTree(path + L"\\" + name);
    }
    ::RemoveDirectoryW(path.c_str());
}

// Members are initialised in declaration order, so m_caseFolder is ready before the paths built
// from it.
CRoad::CRoad(const std::wstring& work)
    : m_work(work),
      m_caseFolder(work + L"case\\"),
      m_archivePath(m_caseFolder + L"case.exe"),
      m_datPath(m_caseFolder + L"case.dat"),
      m_tempFolder(m_caseFolder + L"tmp\\")
{
}

bool CRoad::Prepare(std::string& error)
{
    // The trailing separator is dropped because ForceDeleteTree adds its own; leftovers from an
    // earlier run would otherwise make CreateDirectoryW fail.
    ForceDeleteTree(m_caseFolder.substr(0, m_caseFolder.size() - 1));
    if (!::CreateDirectoryW(m_caseFolder.c_str(), nullptr) ||
        !::CreateDirectoryW(m_tempFolder.c_str(), nullptr) ||
        !::CreateDirectoryW((m_caseFolder + L"cwd").c_str(), nullptr)) {
        error = "cannot create the case folders below " + Narrow(m_caseFolder);
        return false;
    }
    // The installer's temporary folder goes where the harness can see everything around it, and
    // relative names land in a folder of their own.
    ::SetEnvironmentVariableW(L"TEMP", m_tempFolder.c_str());
    ::SetEnvironmentVariableW(L"TMP", m_tempFolder.c_str());
    // The current directory is process-wide, so relative names written by the product land in
    // cwd\, which CheckOutside requires to be empty.
    if (!::SetCurrentDirectoryW((m_caseFolder + L"cwd").c_str())) {
        error = "cannot enter the case folder";
        return false;
    }
    // This sorted snapshot is the baseline CheckOutside compares the drive root against after
    // every case.
    m_driveRoot = ListFolder(L"C:\\");
    return true;
}

bool CRoad::WriteArchive(const CBytes& archive, bool datSibling)
{
    ::DeleteFileW(m_datPath.c_str());
    if (datSibling) {
        // A program file of the same size class that holds no signature.
        CBytes program(4096, 0);
        program[0] = 'M';
        program[1] = 'Z';
        // The 4096-byte program holds only "MZ" and zeros, so the archive can be found only in
        // case.dat; deleting case.dat first keeps a previous sibling from reaching an exe-only
        // case.
        return WriteFileBytes(m_archivePath, program) && WriteFileBytes(m_datPath, archive);
    }
    return WriteFileBytes(m_archivePath, archive);
}

void CRoad::CheckFolder(const std::wstring& folder, const CSeedManifest& manifest,
                        CRoadReport& report)
{
    std::vector<std::wstring> files;
    std::vector<std::wstring> folders;
    Walk(folder, L"", files, folders);
    std::map<std::wstring, const CManifestEntry*> expected;
    for (const CManifestEntry& entry : manifest.entries)
        expected.emplace(OnDisk(entry.path), &entry);
    std::string problems;
    size_t matched = 0;
    for (const std::wstring& file : files) {
        const auto found = expected.find(file);
        if (found == expected.end()) {
            problems += " unlisted:" + Narrow(file);
            continue;
        }
        CBytes data;
        uint8_t digest[CSha512Digest::kSize];
        uint32_t length = 0;
        CSha512Digest sha;
        // A file that cannot be read, including one of 64 MiB or more, counts as "differs", just
        // like a digest mismatch.
        if (!ReadWholeFile(folder + file, data) || !sha.Start() ||
            !sha.Update(data.data(), data.size()) || !sha.Finish(digest, length) ||
            std::memcmp(digest, found->second->digest, sizeof(digest)) != 0) {
            problems += " differs:" + Narrow(file);
            continue;
        }
        // Only files that match their digest add to outputBytes.
        report.outputBytes += data.size();
        matched++;
    }
    for (const CManifestEntry& entry : manifest.entries) {
        // Each entry is looked up again under its on-disk name, so an entry whose file is absent
        // is reported as missing.
        if (std::find(files.begin(), files.end(), OnDisk(entry.path)) == files.end())
            problems += " missing:" + Narrow(entry.path);
    }
    if (!problems.empty()) {
        report.findings.push_back("wrong-files");
        report.detail += "success with files unlike the manifest:" + problems + ";";
    }
}

void CRoad::CheckOutside(CRoadReport& report)
{
    std::string extra;
    // Anything else in the work folder is reported and deleted so the next case starts from the
    // same state.
    const std::vector<std::wstring> expectedWork = {L"case", L"harness"};
    for (const std::wstring& name : ListFolder(m_work)) {
        if (std::find(expectedWork.begin(), expectedWork.end(), name) == expectedWork.end()) {
            extra += " " + Narrow(m_work + name);
            ForceDeleteTree(m_work + name);
        }
    }
    for (const std::wstring& name : ListFolder(m_caseFolder)) {
        if (name != L"case.exe" && name != L"case.dat" && name != L"tmp" && name != L"cwd") {
            extra += " " + Narrow(m_caseFolder + name);
            ForceDeleteTree(m_caseFolder + name);
        }
    }
    for (const wchar_t* inner : {L"tmp\\", L"cwd\\"}) {
        for (const std::wstring& name : ListFolder(m_caseFolder + inner)) {
            extra += " " + Narrow(m_caseFolder + inner + name);
            ForceDeleteTree(m_caseFolder + inner + name);
        }
    }
    const std::vector<std::wstring> root = ListFolder(L"C:\\");
    for (const std::wstring& name : root) {
        if (!std::binary_search(m_driveRoot.begin(), m_driveRoot.end(), name)) {
            extra += " C:\\" + Narrow(name);
            ForceDeleteTree(L"C:\\" + name);
        }
    }
    if (!extra.empty()) {
        report.findings.push_back("outside");
        report.detail += "entries outside the folder or left behind:" + extra + ";";
    }
}

CRoadReport CRoad::Run(const CBytes& archive, const CSeedManifest& manifest,
                       const CRoadOptions& options)
{
    CRoadReport report;
    report.window = options.showProgress;
    report.dat = options.datSibling;
    // The crash guard learns the case's variant before anything can crash or hang.
    NCrashGuard::SetRoad(options.showProgress, options.datSibling);
    if (!WriteArchive(archive, options.datSibling)) {
        report.findings.push_back("harness");
        report.detail = "the case's archive could not be written;";
        return report;
    }
    // This compares pointers: the same manifest object skips the reinstall, while a different
    // object with the same contents is installed again.
    if (m_installed != &manifest) {
        if (!InstallSeedManifest(manifest)) {
            report.findings.push_back("harness");
            report.detail = "the seed's manifest cannot be installed;";
            return report;
        }
        m_installed = &manifest;
    }
    // The returned boxes are dropped, so boxes from before the case do not count in this one.
    NProcessHooks::TakeMessageBoxes();
    // The thread baseline is taken before BeginCase, and CheckResources waits for the count to
    // fall back to it.
    const int threadsBefore = NProcessHooks::LiveThreads();
    NProcessHooks::BeginCase(options.memoryBound);
    NCrashGuard::Arm(options.slowMs, options.hangMs);

    CTempFolder temp;
    if (temp.Create(L"7zS")) {
        const std::wstring folder = std::wstring(temp.Path().Ptr()) + L"\\";
        // The checked files stay open as the launcher keeps them while its setup program runs,
        // and are let go before the clean-up, as the launcher does.
        CHeldFiles heldFiles;
        Extract(temp, folder, options, heldFiles, report);
        Classify(folder, manifest, options, report);
        // The held files are let go before the clean-up; held open, they would keep it from
        // removing the folder.
        heldFiles.Release();
        CleanUp(temp, folder, options, report);
    } else {
        report.findings.push_back("harness");
        report.detail += "the temporary folder could not be made;";
    }
    // `ms` covers the whole case, including the clean-up, while extractMs covers only the driver.
    report.ms = NCrashGuard::Disarm();
    NProcessHooks::EndCase();

    if (report.ms > options.slowMs) {
        report.findings.push_back("slow");
        report.detail += "the case took " + std::to_string(static_cast<int>(report.ms)) + " ms;";
    }
    // Resources are checked after EndCase, and CheckOutside comes last because it deletes what it
    // finds.
    CheckResources(threadsBefore, options, report);
    CheckOutside(report);
    return report;
}

void CRoad::Extract(const CTempFolder& temp, const std::wstring& folder,
                    const CRoadOptions& options, CHeldFiles& heldFiles, CRoadReport& report)
{
    if (options.diskFull)
        NProcessHooks::ArmDiskFull(folder, options.diskFullAfter);
    if (options.readError)
        NProcessHooks::ArmReadError(options.datSibling ? m_datPath : m_archivePath,
                                    options.readErrorAt);
    if (options.cancel)
        NProcessHooks::ArmCancel(folder, options.cancelAfter, ::GetCurrentThreadId());

    CComPtr<CFormatRegistry> registry(new CFormatRegistry);
    registry->LoadFormats();
    bool dataError = false;
    CWideString message;
    LARGE_INTEGER frequency;
    LARGE_INTEGER before;
    LARGE_INTEGER after;
    ::QueryPerformanceFrequency(&frequency);
    ::QueryPerformanceCounter(&before);
    // Any exception is turned into E_UNEXPECTED with an "exception" finding; dataError and message
    // keep whatever the driver had set.
    try {
        report.result = RunExtraction(registry, CWideString(m_archivePath.c_str()), temp.Path(),
                                      options.showProgress, &heldFiles, dataError, message);
    } catch (...) {
        report.findings.push_back("exception");
        report.detail += "an exception left the extraction driver;";
        report.result = E_UNEXPECTED;
    }
    ::QueryPerformanceCounter(&after);
    // Counter ticks become milliseconds: 3,000,000 ticks at 10 MHz give 300 ms.
    report.extractMs = static_cast<double>(after.QuadPart - before.QuadPart) * 1000.0 /
                       static_cast<double>(frequency.QuadPart);
    report.dataError = dataError;
    report.message = message.Ptr();
    // What the launcher shows for a failed extraction (the hooks catch the box).
    if (report.result != S_OK || dataError)
        ReportExtractionFailure(report.result, message, dataError, /*assumeYes=*/false);
    // The hooks are disarmed only after the failure box, so the box is caught along with those the
    // driver showed.
    NProcessHooks::Disarm();
    report.faultFired = NProcessHooks::FaultFired();
    report.boxes = NProcessHooks::TakeMessageBoxes();
    // The launcher's exit code is 0 only for S_OK without the data-error flag.
    report.exitCode = report.result == S_OK && !dataError ? 0 : 1;
}

void CRoad::Classify(const std::wstring& folder, const CSeedManifest& manifest,
                     const CRoadOptions& options, CRoadReport& report)
{
    std::wstring shown;
    // The text after the first '|' is kept; the last box that does not offer to abort the
    // installation becomes the shown message.
    for (const std::wstring& box : report.boxes) {
        const size_t bar = box.find(L'|');
        const std::wstring text = bar == std::wstring::npos ? box : box.substr(bar + 1);
        if (text.find(L"abort the installation") == std::wstring::npos)
            shown = text;
    }
    // S_OK counts as success whatever boxes appeared, and the folder must then hold exactly the
    // manifest's files.
    if (report.result == S_OK) {
        report.outcome = "success";
        if (report.dataError) {
            report.findings.push_back("ok-despite-error");
            report.detail += "the run succeeded with the data-error flag set;";
        }
        CheckFolder(folder, manifest, report);
        return;
    }
    // E_ABORT is a cancel only when no message was shown; an E_ABORT with a box falls through as a
    // failure.
    if (report.result == E_ABORT && shown.empty()) {
        report.outcome = "cancelled";
        if (!options.cancel) {
            report.findings.push_back("silent-failure");
            report.detail += "the run ended with E_ABORT without a cancel;";
        }
        return;
    }
    report.outcome = "failure: " + Narrow(shown);
    // The same box text covers a file the opening refused and damaged data met later; the
    // driver's own message tells them apart.
    if (!report.message.empty() && report.message != shown)
        report.outcome += " [" + Narrow(report.message) + "]";
    // A failure with no shown box leaves the outcome as "failure: " and becomes a silent-failure
    // finding with the HRESULT in hex.
    if (shown.empty()) {
        report.findings.push_back("silent-failure");
        report.detail += "the run failed (" + Narrow(DescribeResult(report.result)) +
                         ") without a message;";
    }
}

void CRoad::CleanUp(CTempFolder& temp, const std::wstring& folder, const CRoadOptions& options,
                    CRoadReport& report)
{
    // The separator is removed so the path names the folder itself for GetFileAttributesW and
    // ForceDeleteTree.
    const std::wstring path = folder.substr(0, folder.size() - 1);
    std::vector<std::wstring> files;
    std::vector<std::wstring> folders;
    // The lock is tried only on a successful case with lockDuringCleanup; in every other case, or
    // when the folder holds no file, `files` stays empty and the plain clean-up runs.
    if (options.lockDuringCleanup && report.result == S_OK)
        Walk(folder, L"", files, folders);
    if (files.empty()) {
        if (!temp.RemoveWithRetries(kCleanupWait)) {
            report.findings.push_back("folder-left");
            report.detail += "the clean-up could not remove the folder (error " +
                             std::to_string(::GetLastError()) + ");";
            // The harness removes what the product's clean-up left, so the next case gets a fresh
            // folder.
            ForceDeleteTree(path);
        }
        return;
    }
    // The product's clean-up runs while another process holds one of the files; once that
    // process has let go, nothing may be left.
    CLockHolder holder;
    // The last file walked is the one held; faultFired is overwritten with whether the holder
    // started.
    report.faultFired = holder.Start(folder + files.back(), options.lockMs);
    // A clean-up that fails while the file is held is only noted in the detail; the finding
    // depends on what is left once the holder has ended.
    if (!temp.RemoveWithRetries(kCleanupWait))
        report.detail += "the clean-up failed while the file was held;";
    holder.WaitEnded();
    if (::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
        report.findings.push_back("left-after-lock");
        report.detail += "the folder stayed after a file in it was held during the clean-up;";
        ForceDeleteTree(path);
    }
}

void CRoad::CheckResources(int threadsBefore, const CRoadOptions& options, CRoadReport& report)
{
    // A thread that has signalled its end may need a moment to be gone.
    for (int wait = 0; wait < 200 && NProcessHooks::LiveThreads() > threadsBefore; wait++)
        ::Sleep(10);
    if (NProcessHooks::LiveThreads() > threadsBefore) {
        report.findings.push_back("thread-leak");
        report.detail += std::to_string(NProcessHooks::LiveThreads() - threadsBefore) +
                         " thread(s) still running;";
    }
    const NProcessHooks::CCaseUse use = NProcessHooks::CaseUse();
    report.peakBytes = use.peakBytes;
    report.threads = use.threadsStarted;
    // Either a refused allocation or a peak above memoryBound makes a "memory" finding.
    if (use.refused || use.peakBytes > static_cast<int64_t>(options.memoryBound)) {
        report.findings.push_back("memory");
        report.detail += "asked for " + std::to_string(use.refusedSize) +
                         " bytes beyond the bound (refused) at [" + use.refusedStack + "];";
    }
    if (!use.openHandles.empty()) {
        report.findings.push_back("handle-leak");
        report.detail += "handles left open:";
        for (const std::string& handle : use.openHandles)
            report.detail += " " + handle;
        report.detail += ";";
        NProcessHooks::ForgetCaseHandles();
    }
    // kMemorySlack is 262,144 bytes; anything above that still held at the end is a leak.
    if (use.endBytes > kMemorySlack) {
        report.findings.push_back("memory-leak");
        report.detail += std::to_string(use.endBytes) + " bytes not given back;";
    }
}
