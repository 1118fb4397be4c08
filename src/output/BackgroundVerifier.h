// Checks the sealed files of one extraction run on a thread of its own.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>

#include "base/ComPtr.h"
#include "output/ProgressShared.h"
#include "output/VerifyingFileWriter.h"
#include "platform/WinHandle.h"

// Hears how each check ended, on the verifier's thread.
class IVerificationListener {
public:
    // `result` is the writer's Check result: S_OK when the file passed (the writer then holds
    // it), E_ABORT when the check was called off.
    virtual void FileChecked(CVerifyingFileWriter* writer, uint32_t entry, HRESULT result) = 0;

protected:
    ~IVerificationListener() = default;
};

// The digest of a finished file is taken while the decoders go on with the next files, instead
// of between them: with a single decoder the reading back and hashing then costs the run no
// time on a second core. Files are checked one at a time in the order they came, each through
// the read-only handle its Seal opened, so nothing changes between the check and the start of a
// program from the file. Submit may come from several threads at once (folders decoded side by
// side); Finish from the thread that owns the run, after the last Submit. The listener is called
// from the verifier's thread and must outlive Finish.
class CBackgroundVerifier {
public:
    explicit CBackgroundVerifier(IVerificationListener& listener) : m_listener(listener) {}
    CBackgroundVerifier(const CBackgroundVerifier&) = delete;
    CBackgroundVerifier& operator=(const CBackgroundVerifier&) = delete;
    ~CBackgroundVerifier() { Finish(/*abandon=*/true, nullptr); }

    // Queues the sealed `writer` (a reference is taken) with its manifest `entry`; the thread is
    // started with the first file. When the thread cannot start the file is checked at once on
    // the caller's thread. E_OUTOFMEMORY when the queue cannot take it (nothing queued).
    HRESULT Submit(CVerifyingFileWriter* writer, uint32_t entry);

    // Ends the thread. With `abandon` the files still queued are dropped unchecked and the check
    // in progress is called off; otherwise every queued file is checked first. While waiting, a
    // stop requested through `progress` (optional) abandons the rest and gives E_ABORT. S_OK
    // otherwise; afterwards the verifier takes files again.
    HRESULT Finish(bool abandon, CProgressShared* progress);

private:
    struct CQueuedFile {
        CComPtr<CVerifyingFileWriter> writer;
        uint32_t entry = 0;
    };

    static unsigned __stdcall ThreadMain(void* parameter);
    void Run();
    void CheckOne(CVerifyingFileWriter* writer, uint32_t entry);

    IVerificationListener& m_listener;
    CWinHandle m_thread;
    SRWLOCK m_lock = SRWLOCK_INIT;  // guards the queue and m_ending
    CONDITION_VARIABLE m_changed = CONDITION_VARIABLE_INIT;
    std::deque<CQueuedFile> m_queue;
    bool m_ending = false;  // no more files come: the thread ends once the queue is empty
    std::atomic<bool> m_callOff{false};  // drop what is queued and stop the check in progress
};
