/*
 * Redirects C run time heap calls, _beginthreadex and a set of kernel32 and user32 imports to
 * hooks that count memory, remember handles and threads, capture message boxes and inject faults.
 * Each hook forwards to the original through the g_ pointer that Install fills, so Install must
 * run before any hooked call. Byte counts flow through Count into g_inUse and g_peak; BeginCase
 * rebases them and OverBound checks requests against g_bound while a case is tracked. The handle,
 * region, thread-id and message containers are created by Install and guarded by one SRW lock. The
 * Arm functions set fault state that the write and read hooks consult, and each armed fault fires
 * at most once.
 */
#include "fuzz/ProcessHooks.h"

#include <process.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cwctype>
#include <map>
#include <new>
#include <set>
#include <unordered_map>

#include "fuzz/ImportPatch.h"
#include "fuzz/StackTrace.h"

namespace NProcessHooks {

namespace {

using MallocFunction = void*(__cdecl*)(size_t);
using CallocFunction = void*(__cdecl*)(size_t, size_t);
using ReallocFunction = void*(__cdecl*)(void*, size_t);
using FreeFunction = void(__cdecl*)(void*);
using MsizeFunction = size_t(__cdecl*)(void*);
using ThreadRoutine = unsigned(__stdcall*)(void*);
using BeginThreadFunction = uintptr_t(__cdecl*)(void*, unsigned, ThreadRoutine, void*, unsigned,
                                                unsigned*);
using VirtualAllocFunction = LPVOID(WINAPI*)(LPVOID, SIZE_T, DWORD, DWORD);
using VirtualFreeFunction = BOOL(WINAPI*)(LPVOID, SIZE_T, DWORD);
using CreateFileFunction = HANDLE(WINAPI*)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD,
                                           DWORD, HANDLE);
using CloseHandleFunction = BOOL(WINAPI*)(HANDLE);
using CreateEventFunction = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCWSTR);
using FindFirstFileFunction = HANDLE(WINAPI*)(LPCWSTR, LPWIN32_FIND_DATAW);
using FindCloseFunction = BOOL(WINAPI*)(HANDLE);
using WriteFileFunction = BOOL(WINAPI*)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
using ReadFileFunction = BOOL(WINAPI*)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
using MessageBoxFunction = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);

// Originals of the redirected functions, written through CImport::original when Install patches
// each import; g_msize is looked up from the run time module directly instead.
MallocFunction g_malloc;
CallocFunction g_calloc;
ReallocFunction g_realloc;
FreeFunction g_free;
MsizeFunction g_msize;
BeginThreadFunction g_beginThread;
VirtualAllocFunction g_virtualAlloc;
VirtualFreeFunction g_virtualFree;
CreateFileFunction g_createFile;
CloseHandleFunction g_closeHandle;
CreateEventFunction g_createEvent;
FindFirstFileFunction g_findFirstFile;
FindCloseFunction g_findClose;
WriteFileFunction g_writeFile;
ReadFileFunction g_readFile;
MessageBoxFunction g_messageBox;

std::atomic<int64_t> g_inUse{0};      // heap and committed virtual bytes handed out
std::atomic<int64_t> g_peak{0};       // highest g_inUse since BeginCase
std::atomic<int64_t> g_caseStart{0};  // g_inUse at BeginCase
// Bytes allowed above g_caseStart during a case; INT64_MAX means no bound.
std::atomic<int64_t> g_bound{INT64_MAX};
std::atomic<bool> g_tracking{false};  // a case runs
// Set by the first refusal of a case, so g_refusedSize and g_refusedStack describe that request
// only.
std::atomic<bool> g_refused{false};
std::atomic<uint64_t> g_refusedSize{0};
char g_refusedStack[1024];
// Raised before a hooked thread is created and lowered when its routine returns.
std::atomic<int> g_liveThreads{0};
std::atomic<int> g_threadsStarted{0};  // since BeginCase

// A lock that never allocates or calls a redirected import, so the hooks can take it anywhere.
SRWLOCK g_srwLock = SRWLOCK_INIT;
// Holds the exclusive lock for its scope; SRW locks are not recursive, so code under a CHold must
// not call anything else that takes one.
class CHold {
public:
    CHold() { ::AcquireSRWLockExclusive(&g_srwLock); }
    ~CHold() { ::ReleaseSRWLockExclusive(&g_srwLock); }
    CHold(const CHold&) = delete;
    CHold& operator=(const CHold&) = delete;
};

// Everything below is guarded by CHold.
struct CHandleRecord {
    // One of "file", "event", "find" or "thread", as set by the hook that made the handle.
    std::string kind;
    std::wstring path;  // files: the path as opened
    // Whether a case was tracked when the handle was made; CaseUse reports only these, and
    // ForgetCaseHandles clears the flag.
    bool fromCase = false;
};
std::unordered_map<HANDLE, CHandleRecord>* g_handles;  // handles the program holds
std::map<void*, SIZE_T>* g_regions;                    // committed VirtualAlloc regions
std::set<DWORD>* g_threadIds;                          // hooked threads still running
// Entries of the form "caption|text", appended by HookMessageBox and emptied by TakeMessageBoxes.
std::vector<std::wstring>* g_messages;

// Which armed fault is active; each hook acts only on its own kind.
enum class EFault { None, DiskFull, ReadError, Cancel };
EFault g_fault = EFault::None;
std::wstring g_faultPath;  // the folder (with separator) or the archive
// For DiskFull and Cancel, the byte count below the folder past which the fault fires; for
// ReadError, the archive offset that the failing read must cover.
uint64_t g_faultAt = 0;
uint64_t g_faultCount = 0;  // bytes written so far below the folder
// Thread whose top-level windows ClickCancel searches for the progress dialog.
DWORD g_windowThread = 0;
std::atomic<bool> g_fired{false};
HANDLE g_answered = nullptr;  // set when the Cancel question was answered

// Treats '/' and '\\' as the same and compares towlower of each unit, so "C:/Out/a.bin" starts
// with "c:\\out\\". Paths are not otherwise normalised.
bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); i++) {
        wchar_t a = text[i] == L'/' ? L'\\' : text[i];
        wchar_t b = prefix[i] == L'/' ? L'\\' : prefix[i];
        if (std::towlower(a) != std::towlower(b))
            return false;
    }
    return true;
}

// Applies delta, then raises g_peak with a compare-exchange loop; on failure the loop reloads peak
// and ends once the stored peak is at least now. Example: in use 100, delta +50 gives 150; a
// stored peak of 120 becomes 150.
void Count(int64_t delta)
{
    const int64_t now = g_inUse.fetch_add(delta) + delta;
    int64_t peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}

// True when `size` more bytes would take the case above its bound; the first such request is
// noted with its stack.
bool OverBound(uint64_t size)
{
    // Nothing is refused outside a case.
    if (!g_tracking.load())
        return false;
    // Clamping the request to INT64_MAX / 2 keeps a huge size such as SIZE_MAX from turning
    // negative when cast. Example: start 1000, in use 5000, bound 8000, request 5000: after is
    // 10000, and 9000 over the start exceeds the bound, so the request is refused.
    const int64_t after = g_inUse.load() +
                          static_cast<int64_t>(size > INT64_MAX / 2 ? INT64_MAX / 2 : size);
    if (after - g_caseStart.load() <= g_bound.load())
        return false;
    // The exchange lets only the first refusal of a case record its size and stack; later requests
    // are still refused.
    if (!g_refused.exchange(true)) {
        g_refusedSize = size;
        CaptureStack(2, g_refusedStack, sizeof(g_refusedStack));
    }
    return true;
}

void* __cdecl HookMalloc(size_t size)
{
    if (OverBound(size)) {
        errno = ENOMEM;
        return nullptr;
    }
    // The block's _msize is counted rather than the requested size, so HookFree, which subtracts
    // _msize, balances it exactly.
    void* block = g_malloc(size);
    if (block != nullptr)
        Count(static_cast<int64_t>(g_msize(block)));
    return block;
}

void* __cdecl HookCalloc(size_t count, size_t size)
{
    // Rejects counts whose product with size would wrap around before the bound is even checked.
    if (size != 0 && count > SIZE_MAX / size) {
        errno = ENOMEM;
        return nullptr;
    }
    if (OverBound(count * size)) {
        errno = ENOMEM;
        return nullptr;
    }
    void* block = g_calloc(count, size);
    if (block != nullptr)
        Count(static_cast<int64_t>(g_msize(block)));
    return block;
}

void* __cdecl HookRealloc(void* old, size_t size)
{
    const size_t oldSize = old != nullptr ? g_msize(old) : 0;
    // Only growth is checked against the bound, and only by the difference. Example: an old block
    // of 100 bytes grown to 300 asks OverBound for 200.
    if (size > oldSize && OverBound(size - oldSize)) {
        errno = ENOMEM;
        return nullptr;
    }
    void* block = g_realloc(old, size);
    if (block != nullptr)
        Count(static_cast<int64_t>(g_msize(block)) - static_cast<int64_t>(oldSize));
    else if (size == 0 && old != nullptr)
        Count(-static_cast<int64_t>(oldSize));
    return block;
}

void __cdecl HookFree(void* block)
{
    // The size must be read before the block is freed.
    if (block != nullptr)
        Count(-static_cast<int64_t>(g_msize(block)));
    g_free(block);
}

LPVOID WINAPI HookVirtualAlloc(LPVOID address, SIZE_T size, DWORD type, DWORD protection)
{
    // Only commits are counted and bounded; a reserve-only call passes straight through.
    const bool commit = (type & MEM_COMMIT) != 0;
    if (commit && OverBound(size)) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    LPVOID result = g_virtualAlloc(address, size, type, protection);
    if (result != nullptr && commit) {
        MEMORY_BASIC_INFORMATION information{};
        ::VirtualQuery(result, &information, sizeof(information));
        // Keyed by the allocation base, so that a later MEM_RELEASE, which passes the base, finds
        // the entry; several commits into one reservation add to the same entry.
        void* base = information.AllocationBase != nullptr ? information.AllocationBase : result;
        // Rounds up to 4096-byte pages: a size of 5000 counts as 8192.
        const SIZE_T rounded = (size + 4095) & ~static_cast<SIZE_T>(4095);
        const CHold hold;
        (*g_regions)[base] += rounded;
        Count(static_cast<int64_t>(rounded));
    }
    return result;
}

BOOL WINAPI HookVirtualFree(LPVOID address, SIZE_T size, DWORD type)
{
    // The bookkeeping changes only after the system call succeeds.
    const BOOL result = g_virtualFree(address, size, type);
    if (!result)
        return result;
    const CHold hold;
    // upper_bound followed by a step back gives the region with the greatest base not above
    // address.
    auto found = g_regions->upper_bound(address);
    if (found == g_regions->begin())
        return result;
    --found;
    // A release matches only when address is the recorded base, and all bytes recorded for that
    // base leave the count.
    if ((type & MEM_RELEASE) != 0 && found->first == address) {
        Count(-static_cast<int64_t>(found->second));
        g_regions->erase(found);
    } else if ((type & MEM_DECOMMIT) != 0) {
        const SIZE_T rounded = (size + 4095) & ~static_cast<SIZE_T>(4095);
        // A decommit of size 0, or of more than is recorded, takes the whole recorded amount.
        // Example: with 8192 recorded, a size of 100 takes 4096 and leaves 4096.
        const SIZE_T taken = rounded == 0 || rounded > found->second ? found->second : rounded;
        found->second -= taken;
        Count(-static_cast<int64_t>(taken));
    }
    return result;
}

void Remember(HANDLE handle, const char* kind, const wchar_t* path)
{
    // Failed creations are not recorded; a reused handle value overwrites its old record.
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return;
    const CHold hold;
    CHandleRecord& record = (*g_handles)[handle];
    record.kind = kind;
    record.path = path != nullptr ? path : L"";
    record.fromCase = g_tracking.load();
}

void Forget(HANDLE handle)
{
    const CHold hold;
    g_handles->erase(handle);
}

HANDLE WINAPI HookCreateFile(LPCWSTR path, DWORD access, DWORD share,
                             LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                             HANDLE templateFile)
{
    const HANDLE handle = g_createFile(path, access, share, security, disposition, flags,
                                       templateFile);
    // The last error is saved and restored because Remember takes a lock and may allocate, while
    // callers read GetLastError after CreateFileW even on success.
    const DWORD error = ::GetLastError();
    Remember(handle, "file", path);
    ::SetLastError(error);
    return handle;
}

BOOL WINAPI HookCloseHandle(HANDLE handle)
{
    const BOOL result = g_closeHandle(handle);
    const DWORD error = ::GetLastError();
    // The record is dropped only when the close succeeded; this hook serves every handle kind,
    // including events and threads.
    if (result)
        Forget(handle);
    ::SetLastError(error);
    return result;
}

HANDLE WINAPI HookCreateEvent(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState,
                              LPCWSTR name)
{
    const HANDLE handle = g_createEvent(security, manualReset, initialState, name);
    const DWORD error = ::GetLastError();
    Remember(handle, "event", nullptr);
    ::SetLastError(error);
    return handle;
}

HANDLE WINAPI HookFindFirstFile(LPCWSTR pattern, LPWIN32_FIND_DATAW data)
{
    const HANDLE handle = g_findFirstFile(pattern, data);
    const DWORD error = ::GetLastError();
    Remember(handle, "find", pattern);
    ::SetLastError(error);
    return handle;
}

BOOL WINAPI HookFindClose(HANDLE handle)
{
    const BOOL result = g_findClose(handle);
    const DWORD error = ::GetLastError();
    // A failed FindClose leaves the record in place.
    if (result)
        Forget(handle);
    ::SetLastError(error);
    return result;
}

// Heap copy of the caller's routine and argument; ThreadTrampoline takes ownership once the thread
// starts.
struct CThreadStart {
    ThreadRoutine routine;
    void* argument;
};

unsigned __stdcall ThreadTrampoline(void* parameter)
{
    const CThreadStart start = *static_cast<CThreadStart*>(parameter);
    // Frees the start record before running the routine, so nothing is held for the thread's
    // lifetime.
    delete static_cast<CThreadStart*>(parameter);
    const DWORD id = ::GetCurrentThreadId();
    {
        const CHold hold;
        g_threadIds->insert(id);
    }
    // The id is listed in g_threadIds, and g_liveThreads lowered, only around a routine that
    // returns; a thread that exits some other way skips both.
    const unsigned result = start.routine(start.argument);
    {
        const CHold hold;
        g_threadIds->erase(id);
    }
    g_liveThreads--;
    return result;
}

uintptr_t __cdecl HookBeginThread(void* security, unsigned stackSize, ThreadRoutine routine,
                                  void* argument, unsigned flags, unsigned* threadId)
{
    auto* start = new (std::nothrow) CThreadStart{routine, argument};
    if (start == nullptr) {
        errno = ENOMEM;
        return 0;
    }
    // The counters are raised before the thread exists, so a thread that ends at once cannot take
    // g_liveThreads below its start.
    g_liveThreads++;
    g_threadsStarted++;
    const uintptr_t handle = g_beginThread(security, stackSize, ThreadTrampoline, start, flags,
                                           threadId);
    const DWORD error = ::GetLastError();
    if (handle == 0) {
        g_liveThreads--;
        delete start;
    } else {
        // The thread handle is listed as "thread" until CloseHandle closes it.
        Remember(reinterpret_cast<HANDLE>(handle), "thread", nullptr);
    }
    ::SetLastError(error);
    return handle;
}

std::wstring PathOf(HANDLE handle)
{
    const CHold hold;
    const auto found = g_handles->find(handle);
    // Unremembered handles give an empty path, which the write and read hooks treat as no match.
    return found != g_handles->end() ? found->second.path : std::wstring();
}

HWND FindProgressWindow(DWORD thread)
{
    HWND found = nullptr;
    ::EnumThreadWindows(
        thread,
        [](HWND window, LPARAM parameter) -> BOOL {
            // Takes the first top-level window of the thread whose class is the dialog class
            // "#32770"; returning FALSE stops the enumeration.
            wchar_t className[16] = {};
            ::GetClassNameW(window, className, 16);
            if (std::wcscmp(className, L"#32770") != 0)
                return TRUE;
            *reinterpret_cast<HWND*>(parameter) = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// On the writing thread: clicks Cancel in the progress window and waits until the question it
// asks has been answered, so that the cancel lands at this point of the output.
void ClickCancel()
{
    HWND window = nullptr;
    // Polls up to 300 times at 10 ms, about three seconds, for the dialog to appear, and gives up
    // silently if it does not.
    for (int wait = 0; wait < 300 && window == nullptr; wait++) {
        window = FindProgressWindow(g_windowThread);
        if (window == nullptr)
            ::Sleep(10);
    }
    if (window == nullptr)
        return;
    ::PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    ::WaitForSingleObject(g_answered, 5000);
}

BOOL WINAPI HookWriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                          LPOVERLAPPED overlapped)
{
    // For both kinds, the requested size of every write to a remembered file below the folder is
    // counted until the fault fires.
    if (g_fault == EFault::DiskFull || g_fault == EFault::Cancel) {
        const std::wstring path = PathOf(file);
        if (!path.empty() && StartsWithNoCase(path, g_faultPath) && !g_fired.load()) {
            // Fires on the write that would take the count past g_faultAt. Example: at 1000 with
            // 900 counted, a 200-byte write gives 1100 and fires. Disk full fails that write with
            // zero written, while Cancel clicks first and then lets the write through.
            if (g_faultCount + size > g_faultAt) {
                if (g_fault == EFault::DiskFull) {
                    g_fired = true;
                    if (written != nullptr)
                        *written = 0;
                    ::SetLastError(ERROR_DISK_FULL);
                    return FALSE;
                }
                g_fired = true;
                ClickCancel();
            }
            g_faultCount += size;
        }
    }
    return g_writeFile(file, data, size, written, overlapped);
}

BOOL WINAPI HookReadFile(HANDLE file, LPVOID data, DWORD size, LPDWORD read,
                         LPOVERLAPPED overlapped)
{
    // Only synchronous reads qualify, because the read's starting offset is taken from the file
    // pointer.
    if (g_fault == EFault::ReadError && !g_fired.load() && overlapped == nullptr) {
        const std::wstring path = PathOf(file);
        // Equal length plus a matching prefix means the whole path must match, ignoring case and
        // separator kind.
        if (!path.empty() && path.size() == g_faultPath.size() &&
            StartsWithNoCase(path, g_faultPath)) {
            LARGE_INTEGER position{};
            LARGE_INTEGER zero{};
            ::SetFilePointerEx(file, zero, &position, FILE_CURRENT);
            const uint64_t from = static_cast<uint64_t>(position.QuadPart);
            // Fires when [from, from + size) covers g_faultAt. Example: a read of 4096 bytes from
            // 4096 covers byte 5000.
            if (from <= g_faultAt && g_faultAt < from + size) {
                g_fired = true;
                if (read != nullptr)
                    *read = 0;
                ::SetLastError(ERROR_READ_FAULT);
                return FALSE;
            }
        }
    }
    return g_readFile(file, data, size, read, overlapped);
}

int WINAPI HookMessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type)
{
    (void)owner;
    {
        const CHold hold;
        g_messages->push_back(std::wstring(caption != nullptr ? caption : L"") + L"|" +
                              (text != nullptr ? text : L""));
    }
    const UINT buttons = type & MB_TYPEMASK;
    // Yes/No questions are answered Yes and signal g_answered, which ends ClickCancel's wait;
    // every other box gets OK.
    if (buttons == MB_YESNO || buttons == MB_YESNOCANCEL) {
        ::SetEvent(g_answered);
        return IDYES;
    }
    return IDOK;
}

// One import to redirect: its name, the hook, where the original goes, and the module it comes
// from.
struct CImport {
    const char* function;
    void* hook;
    void** original;
    const char* module;  // null: the C run time
};

// Ties the hook type to the original pointer's type, so a hook with a mismatched signature fails
// to compile.
template <typename TFunction>
CImport Import(const char* function, TFunction hook, TFunction* original, const char* module)
{
    return {function, reinterpret_cast<void*>(hook), reinterpret_cast<void**>(original), module};
}

}  // namespace

bool Install(std::string& missing)
{
    // The containers and the event exist before any import is patched, so hooks that run right
    // after patching find them.
    g_handles = new std::unordered_map<HANDLE, CHandleRecord>;
    g_regions = new std::map<void*, SIZE_T>;
    g_threadIds = new std::set<DWORD>;
    g_messages = new std::vector<std::wstring>;
    g_answered = ::CreateEventW(nullptr, /*bManualReset=*/FALSE, FALSE, nullptr);

    // Module null: the C run time (msvcrt.dll or ucrtbase.dll).
    const CImport imports[] = {
        Import("malloc", &HookMalloc, &g_malloc, nullptr),
        Import("calloc", &HookCalloc, &g_calloc, nullptr),
        Import("realloc", &HookRealloc, &g_realloc, nullptr),
        Import("free", &HookFree, &g_free, nullptr),
        Import("_beginthreadex", &HookBeginThread, &g_beginThread, nullptr),
        Import("VirtualAlloc", &HookVirtualAlloc, &g_virtualAlloc, "kernel32.dll"),
        Import("VirtualFree", &HookVirtualFree, &g_virtualFree, "kernel32.dll"),
        Import("CreateFileW", &HookCreateFile, &g_createFile, "kernel32.dll"),
        Import("CloseHandle", &HookCloseHandle, &g_closeHandle, "kernel32.dll"),
        Import("CreateEventW", &HookCreateEvent, &g_createEvent, "kernel32.dll"),
        Import("FindFirstFileW", &HookFindFirstFile, &g_findFirstFile, "kernel32.dll"),
        Import("FindClose", &HookFindClose, &g_findClose, "kernel32.dll"),
        Import("WriteFile", &HookWriteFile, &g_writeFile, "kernel32.dll"),
        Import("ReadFile", &HookReadFile, &g_readFile, "kernel32.dll"),
        Import("MessageBoxW", &HookMessageBox, &g_messageBox, "user32.dll"),
    };
    const char* const crtModules[] = {"msvcrt.dll", "ucrtbase.dll",
                                      "api-ms-win-crt-heap-l1-1-0.dll",
                                      "api-ms-win-crt-runtime-l1-1-0.dll"};
    const char* crt = nullptr;
    // The first loaded run time module that exports _msize is used; without one, heap sizes cannot
    // be counted, and Install fails.
    for (const char* module : crtModules) {
        if (::GetModuleHandleA(module) != nullptr &&
            ::GetProcAddress(::GetModuleHandleA(module), "_msize") != nullptr) {
            crt = module;
            break;
        }
    }
    if (crt == nullptr) {
        missing = "_msize";
        return false;
    }
    g_msize = reinterpret_cast<MsizeFunction>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA(crt), "_msize")));
    for (const CImport& import : imports) {
        bool patched = false;
        // A run time import counts as redirected if PatchImport succeeds for at least one of the
        // candidate module names.
        if (import.module == nullptr) {
            for (const char* module : crtModules)
                patched = PatchImport(module, import.function, import.hook, import.original) ||
                          patched;
        } else {
            patched = PatchImport(import.module, import.function, import.hook, import.original);
        }
        if (!patched) {
            missing = import.function;
            // Stops at the first failure with its name in missing; imports patched before it are
            // not undone here.
            return false;
        }
    }
    return true;
}

void BeginCase(uint64_t memoryBound)
{
    g_refused = false;
    g_refusedSize = 0;
    g_refusedStack[0] = 0;
    // The start and peak are rebased to the current use, so CaseUse reports bytes relative to this
    // point.
    g_caseStart = g_inUse.load();
    g_peak = g_inUse.load();
    g_bound = static_cast<int64_t>(memoryBound > INT64_MAX ? INT64_MAX : memoryBound);
    g_threadsStarted = 0;
    // Tracking is switched on last, after the start, bound and refusal state it depends on.
    g_tracking = true;
}

void EndCase()
{
    // Refusals stop and new handles are no longer marked, but counting continues, so endBytes read
    // later includes frees made after the case.
    g_tracking = false;
}

CCaseUse CaseUse()
{
    CCaseUse use;
    // Both values are relative to the case's start; endBytes is negative if the case freed memory
    // allocated before it.
    use.peakBytes = g_peak.load() - g_caseStart.load();
    use.endBytes = g_inUse.load() - g_caseStart.load();
    use.refused = g_refused.load();
    use.refusedSize = g_refusedSize.load();
    use.refusedStack = g_refusedStack;
    use.threadsStarted = g_threadsStarted.load();
    const CHold hold;
    for (const auto& entry : *g_handles) {
        if (!entry.second.fromCase)
            continue;
        std::string text = entry.second.kind;
        if (!entry.second.path.empty()) {
            text += " ";
            // Narrows the path to ASCII, with any other unit written as '?'.
            for (wchar_t unit : entry.second.path)
                text += unit < 0x80 ? static_cast<char>(unit) : '?';
        }
        use.openHandles.push_back(text);
    }
    return use;
}

int64_t MemoryInUse()
{
    return g_inUse.load();
}

int LiveThreads()
{
    return g_liveThreads.load();
}

std::vector<DWORD> LiveThreadIds()
{
    const CHold hold;
    return std::vector<DWORD>(g_threadIds->begin(), g_threadIds->end());
}

void ForgetCaseHandles()
{
    const CHold hold;
    // The records are kept, so later closes still remove them, but they are no longer reported as
    // made by a case.
    for (auto& entry : *g_handles)
        entry.second.fromCase = false;
}

void ArmDiskFull(const std::wstring& folder, uint64_t afterBytes)
{
    g_fired = false;
    g_faultPath = folder;
    g_faultAt = afterBytes;
    g_faultCount = 0;
    // The fault kind is written after the parameters it selects.
    g_fault = EFault::DiskFull;
}

void ArmReadError(const std::wstring& archivePath, uint64_t atByte)
{
    g_fired = false;
    g_faultPath = archivePath;
    // No byte count is reset, since the read fault works from the file position.
    g_faultAt = atByte;
    g_fault = EFault::ReadError;
}

void ArmCancel(const std::wstring& folder, uint64_t afterBytes, DWORD windowThread)
{
    g_fired = false;
    g_faultPath = folder;
    g_faultAt = afterBytes;
    g_faultCount = 0;
    g_windowThread = windowThread;
    ::ResetEvent(g_answered);
    g_fault = EFault::Cancel;
}

void Disarm()
{
    // g_fired is left as is, so FaultFired can still be read after disarming.
    g_fault = EFault::None;
}

bool FaultFired()
{
    return g_fired.load();
}

std::vector<std::wstring> TakeMessageBoxes()
{
    const CHold hold;
    std::vector<std::wstring> taken;
    // The swap empties the list under the lock, so each box is returned once.
    taken.swap(*g_messages);
    return taken;
}

}  // namespace NProcessHooks
