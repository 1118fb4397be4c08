/*
 * Splits the source into pieces of m_blockSize bytes, encodes each on its own std::async task with
 * a raw LZMA2 encoder, and writes the results in input order. Each block's own end marker is cut
 * off, and a single 0x00 follows the last block, so the output forms one LZMA2 stream.
 */
#include "Lzma2BlockEncoder.h"

#include <deque>
#include <future>
#include <vector>

#include "LzmaStream.h"

namespace {

struct CEncodedBlock {
    bool m_ok = false;
    std::vector<uint8_t> m_data;  // the block's chunks without the stream end marker
    std::string m_error;
};

// Takes input and options by value so each task owns its copies; the filter chain points at this
// local options.
CEncodedBlock EncodeBlock(std::vector<uint8_t> input, lzma_options_lzma options)
{
    CEncodedBlock block;
    lzma_filter chain[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    block.m_data.resize(lzma_block_buffer_bound(input.size()));
    size_t written = 0;
    const lzma_ret result = lzma_raw_buffer_encode(chain, nullptr, input.data(), input.size(),
                                                   block.m_data.data(), &written,
                                                   block.m_data.size());
    if (result != LZMA_OK) {
        block.m_error = "LZMA2 encoder: " + DescribeLzmaResult(result);
        return block;
    }
    // Each raw stream ends with the end marker 0x00; only the joined stream may have one.
    if (written == 0 || block.m_data[written - 1] != 0x00) {
        block.m_error = "LZMA2 encoder: the block has no end marker";
        return block;
    }
    block.m_data.resize(written - 1);
    block.m_ok = true;
    return block;
}

}  // namespace

bool CLzma2BlockEncoder::Encode(IByteSource& source, COutputFile& out, uint64_t& packedSize,
                                uint64_t& unpackedSize, std::string& error)
{
    packedSize = 0;
    unpackedSize = 0;
    std::deque<std::future<CEncodedBlock>> pending;
    // Waits for the oldest task, so blocks reach out in the order they were read, and adds its
    // size to packedSize before writing it.
    auto writeOldest = [&]() {
        CEncodedBlock block = pending.front().get();
        pending.pop_front();
        if (!block.m_ok) {
            error = block.m_error;
            return false;
        }
        packedSize += block.m_data.size();
        return out.Write(block.m_data.data(), block.m_data.size(), error);
    };
    for (;;) {
        // The next block is read (and filtered) while the earlier ones are being encoded.
        std::vector<uint8_t> input(m_blockSize);
        size_t got = 0;
        if (!ReadFully(source, input.data(), input.size(), got, error))
            return false;
        if (got == 0)
            break;
        input.resize(got);
        unpackedSize += got;
        // At most m_threads blocks are in flight: with 2 threads, the third block waits here until
        // the first has been written.
        while (pending.size() >= m_threads) {
            if (!writeOldest())
                return false;
        }
        pending.push_back(std::async(std::launch::async, EncodeBlock, std::move(input), m_options));
        // A short read means the source is exhausted. A source whose size is an exact multiple of
        // m_blockSize ends instead with one more read that returns 0. An empty source writes only
        // the end marker, giving packedSize 1.
        if (got < m_blockSize)
            break;
    }
    while (!pending.empty()) {
        if (!writeOldest())
            return false;
    }
    const uint8_t endMarker = 0x00;
    packedSize += 1;
    return out.Write(&endMarker, 1, error);
}
