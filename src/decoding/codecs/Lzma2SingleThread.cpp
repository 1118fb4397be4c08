/*
 * Sets up a raw liblzma LZMA2 decoder whose dictionary is trimmed to what the remaining output and
 * packed input can use. It then decodes in a loop that feeds the caller's prefix bytes first and
 * the cursor after them, collecting output in one metered buffer of outStep_ST bytes. A full
 * buffer, and any partial one when decoding stops, goes through the shared flush, which writes it
 * and reports progress. When the output size is known, every call is capped to the bytes still
 * wanted; under finish, a one-byte probe checks that the end marker follows.
 */
#include "decoding/codecs/Lzma2SingleThread.h"

#include <algorithm>

#include "decoding/LzmaResult.h"
#include "decoding/codecs/LzmaOutputBound.h"

uint32_t Lzma2DecoderDictSize(uint32_t dictSize, const uint64_t* outputLimit, uint64_t packedSize)
{
    // Example: dictSize 64 MiB and packedSize 100 give MaxLzmaOutput (100 + 64) * 8192 = 1343488,
    // so the dictionary shrinks to that; an outputLimit of 1000 shrinks it further, and the max
    // below then lifts it to liblzma's minimum.
    uint64_t size = std::min<uint64_t>(dictSize, MaxLzmaOutput(packedSize));
    if (outputLimit != nullptr && *outputLimit < size)
        size = *outputLimit;
    // size never exceeds dictSize here, so the cast to 32 bits cannot lose bits.
    return static_cast<uint32_t>(std::max<uint64_t>(size, LZMA_DICT_SIZE_MIN));
}

ESzResult DecodeLzma2SingleThread(const CLzma2Job& job, lzma_stream* stream, const uint8_t* prefix,
                                  size_t prefixSize, uint64_t outBase, uint64_t* prefixLeft)
{
    *prefixLeft = prefixSize;
    uint64_t remaining = 0;
    const uint64_t* outLimit = nullptr;
    if (job.outSize != nullptr) {
        // Bytes still wanted after the outBase already written; outLimit stays null when the total
        // is unknown, which turns off every output cap below.
        remaining = *job.outSize - outBase;
        outLimit = &remaining;
    }
    lzma_options_lzma options{};
    options.dict_size = Lzma2DecoderDictSize(job.dictSize, outLimit, job.props->inSizeMax);
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    const lzma_ret initResult = lzma_raw_decoder(stream, filters);
    if (initResult != LZMA_OK)
        return SzResultFromLzma(initResult);

    // An outStep_ST of 0 becomes 1 so the buffer, and with it the room offered to liblzma, is
    // never empty.
    const size_t step = std::max<size_t>(job.props->outStep_ST, 1);
    CMeteredBuffer out(job.meter);
    if (!out.Ensure(step, step, 0))
        return SZ_ERROR_MEM;
    CLzma2InputCursor& cursor = *job.cursor;
    size_t fill = 0;
    uint64_t total = 0;  // decoded bytes, those still in the buffer included
    uint64_t written = 0;
    // Passes the buffered output on and reports progress.
    const auto flush = [&]() -> ESzResult {
        if (job.output->Write(job.output, out.Data(), fill) != fill)
            return SZ_ERROR_WRITE;
        written += fill;
        fill = 0;
        // The prefix was already counted by the cursor, so subtracting its unused bytes leaves the
        // packed bytes actually decoded from.
        if (job.progress != nullptr &&
            job.progress->Progress(job.progress, cursor.Consumed() - *prefixLeft,
                                   outBase + written) != SZ_OK)
            return SZ_ERROR_PROGRESS;
        return SZ_OK;
    };
    ESzResult result = SZ_OK;
    for (;;) {
        // Refill only once the prefix is used up and the cursor is empty; if Fill brings nothing,
        // the call below consumes and produces nothing and the stall branch ends the loop.
        if (*prefixLeft == 0 && cursor.Available() == 0)
            cursor.Fill();
        const uint8_t* in = *prefixLeft != 0 ? prefix + (prefixSize - *prefixLeft) : cursor.Data();
        const size_t available = *prefixLeft != 0 ? *prefixLeft : cursor.Available();

        size_t room = step - fill;
        bool probe = false;
        uint8_t probeByte = 0;
        if (outLimit != nullptr) {
            const uint64_t left = remaining - total;
            if (left == 0) {
                if (!job.finish)
                    break;
                // Every byte wanted is out; under finish the end marker must come next, which a
                // one-byte probe tells: the marker ends the stream, anything else decodes a byte.
                probe = true;
                room = 1;
            } else {
                room = static_cast<size_t>(std::min<uint64_t>(room, left));
            }
        }
        stream->next_in = in;
        stream->avail_in = available;
        stream->next_out = probe ? &probeByte : out.Data() + fill;
        stream->avail_out = room;
        const lzma_ret ret = lzma_code(stream, LZMA_RUN);
        const size_t consumed = available - stream->avail_in;
        const size_t produced = room - stream->avail_out;
        if (*prefixLeft != 0)
            *prefixLeft -= consumed;
        else
            cursor.Skip(consumed);

        // Order matters: a probe that yields a byte means data beyond *outSize even when liblzma
        // says LZMA_OK, and a call that neither consumes nor produces leaves the verdict to the
        // cursor's ShortResult.
        bool stop = true;
        if (probe && produced != 0)
            result = SZ_ERROR_DATA;
        else if (ret == LZMA_STREAM_END)
            result = SZ_OK;
        else if (ret != LZMA_OK)
            result = SzResultFromLzma(ret);
        else if (consumed == 0 && produced == 0)
            result = cursor.ShortResult();
        else
            stop = false;
        // The probe byte is never kept, so it cannot reach the output or the totals.
        if (!probe) {
            fill += produced;
            total += produced;
        }
        // Flush when the buffer is full, or at any stop with bytes pending, so nothing decoded is
        // lost on an error return.
        if (fill == step || (stop && fill != 0)) {
            const ESzResult flushResult = flush();
            if (flushResult != SZ_OK)
                return flushResult;
        }
        if (stop)
            return result;
    }
    // Reached only through the break, when every wanted byte is out and finish is not set.
    return fill != 0 ? flush() : SZ_OK;
}
