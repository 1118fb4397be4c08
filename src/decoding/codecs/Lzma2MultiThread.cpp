#include "decoding/codecs/Lzma2MultiThread.h"

#include <windows.h>
#include <process.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "decoding/LzmaResult.h"
#include "decoding/codecs/LzmaOutputBound.h"
#include "platform/WinHandle.h"

namespace {

// Output a block buffers at least, even when liblzma's dictionary takes its whole budget.
constexpr size_t kMinOutputChunk = 128 << 10;
// First size of a block's input buffer, which then doubles as chunks come (up to the block limit).
constexpr size_t kMinInputBlock = 1 << 20;
// Output decoded between two looks at the stop flag.
constexpr size_t kDecodeStep = 1 << 20;
constexpr uint8_t kEndMarker = 0x00;

struct CMtRun;

// One worker thread and the block it decodes. The coordinator (the calling thread) fills the
// block fields while the slot is free and signals `startEvent`; the worker decodes ahead, waits
// for `turnEvent` (the previous block is written), writes, passes the turn on and signals
// `freeEvent`.
struct CBlockSlot {
    CBlockSlot(CMtRun* owner, unsigned index, CCodecMemoryMeter* meter)
        : run(owner),
          number(index),
          allocator(MakeCodecAllocator(meter)),
          input(meter),
          output(meter)
    {
        stream.allocator = &allocator;
    }
    ~CBlockSlot() { lzma_end(&stream); }
    CBlockSlot(const CBlockSlot&) = delete;
    CBlockSlot& operator=(const CBlockSlot&) = delete;

    CMtRun* const run;
    const unsigned number;
    CWinHandle thread;
    CWinHandle startEvent;  // auto-reset: a block is ready, or the thread must end
    CWinHandle turnEvent;   // auto-reset: every block before this slot's block is written
    CWinHandle freeEvent;   // auto-reset: this slot's block is done with
    bool exitRequested = false;
    bool busy = false;  // coordinator's view: handed to the worker and not yet seen free

    // The block: whole chunks from a dictionary reset on (plus an end marker when expectEnd).
    size_t inputSize = 0;
    uint64_t unpackSize = 0;  // bytes to decode and write
    bool expectEnd = false;   // decoding must reach the end marker after unpackSize bytes
    bool truncated = false;   // the input stopped inside the last chunk
    bool cut = false;         // the output size ends inside the last chunk
    uint64_t packStart = 0;   // stream offset of the block's first packed byte
    uint64_t packSize = 0;    // packed bytes of the block in the stream
    uint64_t outStart = 0;    // output offset of the block's first byte

    lzma_allocator allocator;
    lzma_stream stream = LZMA_STREAM_INIT;
    CMeteredBuffer input;
    CMeteredBuffer output;
};

// What the coordinator and the workers of one call share.
struct CMtRun {
    explicit CMtRun(const CLzma2Job& decodeJob) : job(decodeJob) {}
    ~CMtRun() { Shutdown(); }
    CMtRun(const CMtRun&) = delete;
    CMtRun& operator=(const CMtRun&) = delete;

    // Records the first failure in stream order (the block whose turn it is fails first) and
    // stops every thread.
    void Fail(ESzResult result)
    {
        {
            CCriticalSectionLock hold(lock);
            if (failure == SZ_OK)
                failure = result;
        }
        stopped.store(true);
        ::SetEvent(stopEvent.Get());
    }
    ESzResult Failure()
    {
        CCriticalSectionLock hold(lock);
        return failure;
    }
    bool StartThreads();
    void WaitUntilIdle();
    void Shutdown();

    const CLzma2Job& job;
    std::vector<std::unique_ptr<CBlockSlot>> slots;
    CWinHandle stopEvent;  // manual-reset: set once by Fail
    std::atomic<bool> stopped{false};
    bool threadsRunning = false;
    CCriticalSection lock;
    ESzResult failure = SZ_OK;  // guarded by `lock`
};

// Output beyond which a slot gives its look-ahead buffer back after the block, so that only a
// slot that is decoding ahead holds one.
constexpr size_t kKeptOutput = 4 << 20;

// Decodes into the output buffer until it is full, the block is done, an error or a stop. Once
// the slot has its turn (*haveTurn), every step is returned at once to be written, so a block
// decoded in turn needs no more buffer than one step; a slot decoding ahead looks for its turn
// after every step (`turnEvent` is null when the slot never waits for one).
ESzResult DecodeAhead(CBlockSlot& s, size_t capacity, size_t* fill, uint64_t* produced, bool* done,
                      bool* haveTurn, HANDLE turnEvent)
{
    while (*fill < capacity && !*done) {
        if (s.run->stopped.load())
            return SZ_OK;
        if (*haveTurn && *fill != 0)
            return SZ_OK;
        if (!*haveTurn && turnEvent != nullptr && *fill != 0 &&
            ::WaitForSingleObject(turnEvent, 0) == WAIT_OBJECT_0) {
            *haveTurn = true;
            return SZ_OK;
        }
        const size_t room = static_cast<size_t>(std::min<uint64_t>(
            std::min<uint64_t>(capacity - *fill, s.unpackSize - *produced), kDecodeStep));
        if (room == 0) {
            *done = true;
            if (!s.expectEnd)
                return SZ_OK;
            // Every byte is out; the end marker after the last chunk proves the chunks were
            // consumed exactly.
            s.stream.next_out = s.output.Data() + *fill;
            s.stream.avail_out = 0;
            return lzma_code(&s.stream, LZMA_RUN) == LZMA_STREAM_END ? SZ_OK : SZ_ERROR_DATA;
        }
        const size_t inBefore = s.stream.avail_in;
        s.stream.next_out = s.output.Data() + *fill;
        s.stream.avail_out = room;
        const lzma_ret ret = lzma_code(&s.stream, LZMA_RUN);
        const size_t got = room - s.stream.avail_out;
        *fill += got;
        *produced += got;
        if (ret == LZMA_STREAM_END) {
            *done = true;
            return *produced == s.unpackSize ? SZ_OK : SZ_ERROR_DATA;
        }
        if (ret != LZMA_OK)
            return SzResultFromLzma(ret);
        if (got == 0 && s.stream.avail_in == inBefore) {
            // The block's input is used up: a truncated block has given what it can.
            *done = true;
            return s.truncated ? SZ_OK : SZ_ERROR_DATA;
        }
    }
    return SZ_OK;
}

// Decodes one block; with `waitForTurn`, writes only once the blocks before it are written.
// *aborted when another thread stopped the run first (nothing of this block was written then).
ESzResult RunBlock(CBlockSlot& s, bool waitForTurn, bool* aborted)
{
    const CLzma2Job& job = s.run->job;
    *aborted = false;
    const uint32_t dictSize = Lzma2DecoderDictSize(job.dictSize, &s.unpackSize, s.inputSize);
    // liblzma keeps a dictionary of its own besides the output the block buffers; both come out
    // of the block's output budget. The chunk headers claim the unpacked size, so what the
    // block's packed bytes can decode to bounds the buffer too.
    const size_t budget = job.props->outBlockMax > dictSize ? job.props->outBlockMax - dictSize : 0;
    size_t capacity = static_cast<size_t>(
        std::min({s.unpackSize, static_cast<uint64_t>(std::max(budget, kMinOutputChunk)),
                  MaxLzmaOutput(s.inputSize)}));

    ESzResult result = SZ_OK;
    if (!s.output.Ensure(capacity, std::max(budget, kMinOutputChunk), 0)) {
        result = SZ_ERROR_MEM;
    } else {
        lzma_options_lzma options{};
        options.dict_size = dictSize;
        const lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
        result = SzResultFromLzma(lzma_raw_decoder(&s.stream, filters));
    }
    s.stream.next_in = s.input.Data();
    s.stream.avail_in = s.inputSize;
    size_t fill = 0;
    size_t highWater = 0;
    uint64_t produced = 0;
    bool done = false;
    bool haveTurn = !waitForTurn;
    if (waitForTurn && ::WaitForSingleObject(s.turnEvent.Get(), 0) == WAIT_OBJECT_0)
        haveTurn = true;
    const HANDLE turnEvent = waitForTurn ? s.turnEvent.Get() : nullptr;
    // Gives a look-ahead buffer back once the block no longer needs it, whatever way it ends.
    struct CReleaseLookAhead {
        CBlockSlot& slot;
        const size_t& high;
        ~CReleaseLookAhead()
        {
            if (high > kKeptOutput)
                slot.output.Free();
        }
    } release{s, highWater};
    if (result == SZ_OK)
        result = DecodeAhead(s, capacity, &fill, &produced, &done, &haveTurn, turnEvent);
    highWater = fill;

    if (!haveTurn) {
        const HANDLE waits[2] = {s.turnEvent.Get(), s.run->stopEvent.Get()};
        if (::WaitForMultipleObjects(2, waits, /*bWaitAll=*/FALSE, INFINITE) != WAIT_OBJECT_0) {
            *aborted = true;
            return SZ_OK;
        }
        haveTurn = true;
    }
    if (s.run->stopped.load()) {
        *aborted = true;
        return SZ_OK;
    }

    uint64_t written = 0;
    for (;;) {
        if (fill != 0) {
            if (job.output->Write(job.output, s.output.Data(), fill) != fill)
                return SZ_ERROR_WRITE;
            written += fill;
            fill = 0;
            // What was decoded ahead is written: the rest of the block goes out step by step, so
            // a large look-ahead buffer is given back now rather than at the block's end, while
            // the next slot may already be filling one of its own.
            if (highWater > kKeptOutput && capacity > kDecodeStep) {
                s.output.Free();
                capacity = std::min<size_t>(capacity, kDecodeStep);
                if (!s.output.Ensure(capacity, capacity, 0))
                    return SZ_ERROR_MEM;
            }
            if (job.progress != nullptr) {
                const uint64_t packDone = s.unpackSize != 0
                                              ? s.packStart + s.packSize * written / s.unpackSize
                                              : s.packStart;
                if (job.progress->Progress(job.progress, packDone, s.outStart + written) != SZ_OK)
                    return SZ_ERROR_PROGRESS;
            }
        }
        if (result != SZ_OK || done)
            return result;
        result = DecodeAhead(s, capacity, &fill, &produced, &done, &haveTurn, nullptr);
        highWater = std::max(highWater, fill);
        if (s.run->stopped.load()) {
            *aborted = true;
            return SZ_OK;
        }
    }
}

unsigned __stdcall WorkerMain(void* argument)
{
    CBlockSlot& s = *static_cast<CBlockSlot*>(argument);
    for (;;) {
        ::WaitForSingleObject(s.startEvent.Get(), INFINITE);
        if (s.exitRequested)
            return 0;
        bool aborted = false;
        ESzResult result = SZ_OK;
        // The output and the progress are the caller's code; nothing may leave a thread.
        try {
            result = RunBlock(s, /*waitForTurn=*/true, &aborted);
        } catch (const std::bad_alloc&) {
            result = SZ_ERROR_MEM;
        } catch (...) {
            result = SZ_ERROR_FAIL;
        }
        if (!aborted) {
            if (result != SZ_OK) {
                s.run->Fail(result);
            } else {
                const auto& slots = s.run->slots;
                ::SetEvent(slots[(s.number + 1) % slots.size()]->turnEvent.Get());
            }
        }
        ::SetEvent(s.freeEvent.Get());
    }
}

bool CMtRun::StartThreads()
{
    for (auto& slot : slots) {
        slot->startEvent.Reset(::CreateEventW(nullptr, /*bManualReset=*/FALSE, FALSE, nullptr));
        slot->turnEvent.Reset(::CreateEventW(nullptr, /*bManualReset=*/FALSE, FALSE, nullptr));
        slot->freeEvent.Reset(::CreateEventW(nullptr, /*bManualReset=*/FALSE, FALSE, nullptr));
        if (!slot->startEvent.Get() || !slot->turnEvent.Get() || !slot->freeEvent.Get())
            return false;
    }
    // The first block may write as soon as it is decoded.
    ::SetEvent(slots[0]->turnEvent.Get());
    for (auto& slot : slots) {
        const uintptr_t thread = _beginthreadex(nullptr, 0, WorkerMain, slot.get(), 0, nullptr);
        if (thread == 0) {
            Shutdown();
            return false;
        }
        slot->thread.Reset(reinterpret_cast<HANDLE>(thread));
        threadsRunning = true;
    }
    return true;
}

void CMtRun::WaitUntilIdle()
{
    for (auto& slot : slots) {
        if (slot->busy) {
            ::WaitForSingleObject(slot->freeEvent.Get(), INFINITE);
            slot->busy = false;
        }
    }
}

void CMtRun::Shutdown()
{
    WaitUntilIdle();
    for (auto& slot : slots) {
        if (slot->thread.Get() == nullptr)
            continue;
        slot->exitRequested = true;
        ::SetEvent(slot->startEvent.Get());
        ::WaitForSingleObject(slot->thread.Get(), INFINITE);
        slot->thread.Reset();
    }
    threadsRunning = false;
}

// The coordinator: cuts blocks from the cursor and hands them out.
class CBlockCutter {
public:
    CBlockCutter(CMtRun& run, lzma_stream* singleStream)
        : m_run(run), m_job(run.job), m_cursor(*run.job.cursor), m_singleStream(singleStream)
    {
    }

    ESzResult Run(bool* usedThreads, uint64_t* prefixLeft);

private:
    enum class EChunkStep { Next, Stop, Oversized };

    void BeginBlock(CBlockSlot* slot);
    // Hands the current block to its worker, or decodes it here.
    void HandOver();
    // Moves on to the next slot once it is free. False when the run has stopped.
    bool Advance();
    // Makes room for `size` more input bytes in the current block, growing it geometrically.
    bool ReserveInput(size_t size);
    bool AppendToBlock(const uint8_t* data, size_t size);
    EChunkStep ReadChunk();

    CMtRun& m_run;
    const CLzma2Job& m_job;
    CLzma2InputCursor& m_cursor;
    lzma_stream* m_singleStream;
    CBlockSlot* m_block = nullptr;
    uint64_t m_blockNumber = 0;
    uint64_t m_scheduled = 0;  // output bytes of the chunks taken so far
    bool m_inline = false;     // no worker threads: blocks are decoded here, one by one
    bool m_usedThreads = false;
    ESzResult m_result = SZ_OK;  // what ended the cutting, reported after the blocks before it
    uint8_t m_header[6] = {};
    size_t m_headerSize = 0;
};

void CBlockCutter::BeginBlock(CBlockSlot* slot)
{
    m_block = slot;
    slot->inputSize = 0;
    slot->unpackSize = 0;
    slot->expectEnd = false;
    slot->truncated = false;
    slot->cut = false;
    slot->packStart = m_cursor.Consumed();
    slot->packSize = 0;
    slot->outStart = m_scheduled;
}

bool CBlockCutter::ReserveInput(size_t size)
{
    CBlockSlot& b = *m_block;
    const size_t need = b.inputSize + size;
    if (need <= b.input.Size())
        return true;
    const size_t doubled = std::max<size_t>(b.input.Size() * 2, kMinInputBlock);
    const size_t grown = std::max(need, std::min(doubled, m_job.props->inBlockMax));
    return b.input.Ensure(grown, grown, b.inputSize);
}

bool CBlockCutter::AppendToBlock(const uint8_t* data, size_t size)
{
    if (!ReserveInput(size))
        return false;
    std::memcpy(m_block->input.Data() + m_block->inputSize, data, size);
    m_block->inputSize += size;
    return true;
}

void CBlockCutter::HandOver()
{
    CBlockSlot& b = *m_block;
    if (!m_inline && !m_run.threadsRunning && !m_run.StartThreads())
        m_inline = true;
    if (m_inline) {
        bool aborted = false;
        const ESzResult result = RunBlock(b, /*waitForTurn=*/false, &aborted);
        if (result != SZ_OK)
            m_run.Fail(result);
        return;
    }
    b.busy = true;
    m_usedThreads = true;
    ::SetEvent(b.startEvent.Get());
}

bool CBlockCutter::Advance()
{
    ++m_blockNumber;
    CBlockSlot* next = m_run.slots[m_blockNumber % m_run.slots.size()].get();
    if (next->busy) {
        const HANDLE waits[2] = {next->freeEvent.Get(), m_run.stopEvent.Get()};
        if (::WaitForMultipleObjects(2, waits, /*bWaitAll=*/FALSE, INFINITE) == WAIT_OBJECT_0)
            next->busy = false;
    }
    if (m_run.stopped.load())
        return false;
    BeginBlock(next);
    return true;
}

CBlockCutter::EChunkStep CBlockCutter::ReadChunk()
{
    const uint64_t chunkStart = m_cursor.Consumed();
    m_headerSize = 0;
    if (m_job.outSize != nullptr && m_scheduled >= *m_job.outSize) {
        // Under finish the stream must end right where the wanted output does.
        if (m_job.finish) {
            uint8_t control = 0;
            if (m_cursor.Take(&control, 1) != 1)
                m_result = m_cursor.ShortResult();
            else if (control != kEndMarker)
                m_result = SZ_ERROR_DATA;
        }
        return EChunkStep::Stop;
    }
    if (m_cursor.Take(m_header, 1) != 1) {
        m_result = m_cursor.ShortResult();
        return EChunkStep::Stop;
    }
    m_headerSize = 1;
    const uint8_t control = m_header[0];
    if (control == kEndMarker)
        return EChunkStep::Stop;
    // 0x01 and 0x02 are stored chunks; 0x80 to 0xFF LZMA chunks; the rest is undefined.
    if (control > 0x02 && control < 0x80) {
        m_result = SZ_ERROR_DATA;
        return EChunkStep::Stop;
    }
    const size_t rest = control < 0x80 ? 2 : (control >= 0xC0 ? 5 : 4);
    const size_t got = m_cursor.Take(m_header + 1, rest);
    m_headerSize += got;
    if (got != rest) {
        m_result = m_cursor.ShortResult();
        return EChunkStep::Stop;
    }
    uint64_t unpack = 0;
    uint64_t pack = 0;
    if (control < 0x80) {
        unpack = ((static_cast<uint64_t>(m_header[1]) << 8) | m_header[2]) + 1;
        pack = unpack;
    } else {
        unpack = ((static_cast<uint64_t>(control & 0x1F) << 16) |
                  (static_cast<uint64_t>(m_header[1]) << 8) | m_header[2]) +
                 1;
        pack = ((static_cast<uint64_t>(m_header[3]) << 8) | m_header[4]) + 1;
    }

    const bool resetsDictionary = control == 0x01 || control >= 0xE0;
    if (resetsDictionary && m_block->inputSize != 0) {
        m_block->packSize = chunkStart - m_block->packStart;
        m_block->expectEnd = true;
        if (!AppendToBlock(&kEndMarker, 1)) {
            m_result = SZ_ERROR_MEM;
            return EChunkStep::Stop;
        }
        HandOver();
        if (!Advance())
            return EChunkStep::Stop;
        m_block->packStart = chunkStart;
    }
    // One byte stays free for the end marker.
    if (m_block->inputSize + m_headerSize + pack + 1 > m_job.props->inBlockMax)
        return EChunkStep::Oversized;
    if (!AppendToBlock(m_header, m_headerSize)) {
        m_result = SZ_ERROR_MEM;
        return EChunkStep::Stop;
    }
    CBlockSlot& b = *m_block;
    if (!ReserveInput(static_cast<size_t>(pack) + 1)) {
        m_result = SZ_ERROR_MEM;
        return EChunkStep::Stop;
    }
    const size_t taken = m_cursor.Take(b.input.Data() + b.inputSize, static_cast<size_t>(pack));
    b.inputSize += taken;
    uint64_t wanted = unpack;
    if (m_job.outSize != nullptr && m_scheduled + unpack > *m_job.outSize) {
        wanted = *m_job.outSize - m_scheduled;
        b.cut = true;
    }
    b.unpackSize += wanted;
    m_scheduled += unpack;
    if (taken != pack) {
        b.truncated = true;
        m_result = m_cursor.ShortResult();
        return EChunkStep::Stop;
    }
    if (b.cut) {
        if (m_job.finish)
            m_result = SZ_ERROR_DATA;
        return EChunkStep::Stop;
    }
    return EChunkStep::Next;
}

ESzResult CBlockCutter::Run(bool* usedThreads, uint64_t* prefixLeft)
{
    *prefixLeft = 0;
    BeginBlock(m_run.slots[0].get());
    EChunkStep step = EChunkStep::Next;
    while (step == EChunkStep::Next && !m_run.stopped.load())
        step = ReadChunk();

    CBlockSlot& b = *m_block;
    if (step == EChunkStep::Oversized) {
        // A piece too big for a block: once everything before it is written, the rest of the
        // stream is decoded here, from this block's first byte on.
        m_run.WaitUntilIdle();
        m_run.Shutdown();
        *usedThreads = m_usedThreads;
        const ESzResult failure = m_run.Failure();
        if (failure != SZ_OK)
            return failure;
        if (!AppendToBlock(m_header, m_headerSize))
            return SZ_ERROR_MEM;
        return DecodeLzma2SingleThread(m_job, m_singleStream, b.input.Data(), b.inputSize,
                                       b.outStart, prefixLeft);
    }
    if (b.inputSize != 0 && !m_run.stopped.load()) {
        b.packSize = m_cursor.Consumed() - b.packStart;
        b.expectEnd = !b.truncated && !b.cut;
        if (b.expectEnd && !AppendToBlock(&kEndMarker, 1)) {
            m_run.WaitUntilIdle();
            *usedThreads = m_usedThreads;
            const ESzResult failure = m_run.Failure();
            return failure != SZ_OK ? failure : SZ_ERROR_MEM;
        }
        // A stream of one block is decoded here: worker threads would gain nothing.
        if (!m_run.threadsRunning)
            m_inline = true;
        HandOver();
    }
    m_run.WaitUntilIdle();
    m_run.Shutdown();
    *usedThreads = m_usedThreads;
    const ESzResult failure = m_run.Failure();
    return failure != SZ_OK ? failure : m_result;
}

}  // namespace

ESzResult DecodeLzma2MultiThread(const CLzma2Job& job, lzma_stream* singleStream, bool* usedThreads,
                                 uint64_t* prefixLeft)
{
    *usedThreads = false;
    *prefixLeft = 0;
    CMtRun run(job);
    run.stopEvent.Reset(::CreateEventW(nullptr, /*bManualReset=*/TRUE, FALSE, nullptr));
    if (run.stopEvent.Get() == nullptr)
        return SZ_ERROR_THREAD;
    const unsigned threads = std::max(job.props->numThreads, 1u);
    for (unsigned i = 0; i < threads; ++i)
        run.slots.push_back(std::make_unique<CBlockSlot>(&run, i, job.meter));
    CBlockCutter cutter(run, singleStream);
    return cutter.Run(usedThreads, prefixLeft);
}
