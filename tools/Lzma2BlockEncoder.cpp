#include "Lzma2BlockEncoder.h"

#include <deque>
#include <future>
#include <vector>

#include "LzmaStream.h"

namespace {

struct CEncodedBlock {
  bool m_Ok = false;
  std::vector<uint8_t> m_Data;  // the block's chunks without the stream end marker
  std::string m_Error;
};

CEncodedBlock EncodeBlock(std::vector<uint8_t> input, lzma_options_lzma options) {
  CEncodedBlock block;
  lzma_filter chain[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  block.m_Data.resize(lzma_block_buffer_bound(input.size()));
  size_t written = 0;
  const lzma_ret result = lzma_raw_buffer_encode(chain, nullptr, input.data(), input.size(),
                                                 block.m_Data.data(), &written,
                                                 block.m_Data.size());
  if (result != LZMA_OK) {
    block.m_Error = "LZMA2 encoder: " + DescribeLzmaResult(result);
    return block;
  }
  // Each raw stream ends with the end marker 0x00; only the joined stream may have one.
  if (written == 0 || block.m_Data[written - 1] != 0x00) {
    block.m_Error = "LZMA2 encoder: the block has no end marker";
    return block;
  }
  block.m_Data.resize(written - 1);
  block.m_Ok = true;
  return block;
}

}  // namespace

bool CLzma2BlockEncoder::Encode(IByteSource& source, COutputFile& out, uint64_t& packedSize,
                                uint64_t& unpackedSize, std::string& error) {
  packedSize = 0;
  unpackedSize = 0;
  std::deque<std::future<CEncodedBlock>> pending;
  auto writeOldest = [&]() {
    CEncodedBlock block = pending.front().get();
    pending.pop_front();
    if (!block.m_Ok) {
      error = block.m_Error;
      return false;
    }
    packedSize += block.m_Data.size();
    return out.Write(block.m_Data.data(), block.m_Data.size(), error);
  };
  for (;;) {
    // The next block is read (and filtered) while the earlier ones are being encoded.
    std::vector<uint8_t> input(m_BlockSize);
    size_t got = 0;
    if (!ReadFully(source, input.data(), input.size(), got, error)) return false;
    if (got == 0) break;
    input.resize(got);
    unpackedSize += got;
    while (pending.size() >= m_Threads) {
      if (!writeOldest()) return false;
    }
    pending.push_back(std::async(std::launch::async, EncodeBlock, std::move(input), m_Options));
    if (got < m_BlockSize) break;
  }
  while (!pending.empty()) {
    if (!writeOldest()) return false;
  }
  const uint8_t endMarker = 0x00;
  packedSize += 1;
  return out.Write(&endMarker, 1, error);
}
