/*
 * Encodes one byte stream for a 7z folder and counts its packed and unpacked sizes in a
 * CCoderOutput. CompressStream picks the method by compressor. Copy passes the bytes through, and
 * Lzma runs a raw LZMA1 encoder and stores the 5-byte property block. Any other value splits the
 * data into LZMA2 blocks encoded on several threads. CompressSolidLzma2 instead runs one LZMA2
 * chain, optionally behind the x86 branch filter. Both reset result first, so a caller sees only
 * the sizes from the latest call.
 */
#include "StreamCompressor.h"

#include <algorithm>
#include <thread>

#include "Lzma2BlockEncoder.h"
#include "LzmaStream.h"

namespace {

constexpr size_t kBufferSize = 1 << 20;

// Writes each chunk as it is read, so packed and unpacked sizes stay equal; a read of zero bytes
// ends the copy.
bool CopyStream(IByteSource& source, COutputFile& out, CCoderOutput& result, std::string& error)
{
    std::vector<uint8_t> buffer(kBufferSize);
    for (;;) {
        size_t got = 0;
        if (!source.Read(buffer.data(), buffer.size(), got, error))
            return false;
        if (got == 0)
            return true;
        if (!out.Write(buffer.data(), got, error))
            return false;
        result.m_packedSize += got;
        result.m_unpackedSize += got;
    }
}

// Runs a raw liblzma encoder chain over all of source; name goes into its error messages.
bool EncodeRaw(IByteSource& source, const lzma_filter* chain, const char* name, COutputFile& out,
               CCoderOutput& result, std::string& error)
{
    CLzmaStream encoder;
    lzma_stream* stream = encoder.Get();
    // The raw encoder writes no container header; a decoder gets its settings from the folder's
    // coder properties.
    lzma_ret code = lzma_raw_encoder(stream, chain);
    if (code != LZMA_OK) {
        error = std::string(name) + " encoder: " + DescribeLzmaResult(code);
        return false;
    }
    std::vector<uint8_t> input(kBufferSize);
    std::vector<uint8_t> output(kBufferSize);
    bool inputEnded = false;
    for (;;) {
        // A new buffer is read only after the encoder has taken all of the last one; refilling
        // earlier would skip unread bytes.
        if (stream->avail_in == 0 && !inputEnded) {
            size_t got = 0;
            if (!ReadFully(source, input.data(), input.size(), got, error))
                return false;
            // A short read marks the end, and from then on LZMA_FINISH is passed. A source whose
            // size is an exact multiple of 1 MiB ends with one more read of zero bytes.
            inputEnded = got < input.size();
            result.m_unpackedSize += got;
            stream->next_in = input.data();
            stream->avail_in = got;
        }
        stream->next_out = output.data();
        stream->avail_out = output.size();
        // The loop keeps calling with LZMA_FINISH until LZMA_STREAM_END even with no input left,
        // because the pending output can exceed one buffer.
        code = lzma_code(stream, inputEnded ? LZMA_FINISH : LZMA_RUN);
        const size_t produced = output.size() - stream->avail_out;
        if (!out.Write(output.data(), produced, error))
            return false;
        result.m_packedSize += produced;
        if (code == LZMA_STREAM_END)
            return true;
        if (code != LZMA_OK) {
            error = std::string(name) + " encoder: " + DescribeLzmaResult(code);
            return false;
        }
    }
}

bool EncodeLzma(IByteSource& source, lzma_options_lzma options, COutputFile& out,
                CCoderOutput& result, std::string& error)
{
    // LZMA1EXT writes the end marker only with LZMA_LZMA1EXT_ALLOW_EOPM; without it the
    // folder's unpack size ends the stream, as in the archives common 7z writers make.
    lzma_filter chain[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    return EncodeRaw(source, chain, "LZMA", out, result, error);
}

}  // namespace

uint32_t PresetOf(uint32_t level, bool extreme)
{
    // For example, level 9 with extreme gives 9 | LZMA_PRESET_EXTREME; the flag sits above the
    // level bits.
    return extreme ? level | LZMA_PRESET_EXTREME : level;
}

bool CompressStream(IByteSource& source, uint64_t sizeHint, ECompressor compressor,
                    const CCompressionSettings& settings, const CStreamTraits& traits,
                    COutputFile& out, CCoderOutput& result, std::string& error)
{
    result = CCoderOutput();
    if (compressor == ECompressor::Copy)
        return CopyStream(source, out, result, error);

    lzma_options_lzma options;
    if (!MakeLzmaOptions(PresetOf(settings.m_level, settings.m_extreme), sizeHint, options, error))
        return false;
    // For branch-target data, lc=0 drops the previous byte as literal context and lp=2 models
    // literals by position modulo 4.
    if (traits.m_branchTargets) {
        options.lc = 0;
        options.lp = 2;
    }
    if (compressor == ECompressor::Lzma) {
        result.m_properties.resize(5);
        LzmaProperties(options, result.m_properties.data());
        // The properties are taken before ext_flags is set, so they describe only lc, lp, pb and
        // the dictionary.
        options.ext_flags = traits.m_endMarker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
        return EncodeLzma(source, options, out, result, error);
    }

    result.m_properties.push_back(Lzma2DictionaryProperty(options.dict_size));
    // Without a set block size each block holds three dictionary sizes, e.g. 3 × 64 MiB = 192 MiB.
    const uint64_t blockSize = settings.m_lzma2BlockSize != 0
                                   ? settings.m_lzma2BlockSize
                                   : 3 * static_cast<uint64_t>(options.dict_size);
    unsigned threads = settings.m_threads != 0 ? settings.m_threads
                                               : std::max(1u, std::thread::hardware_concurrency());
    // One more than the whole blocks in sizeHint, so a hint of zero still gives one block. Threads
    // are capped at this count: a 400 MiB hint with 192 MiB blocks gives 3 blocks, so 8 threads
    // become 3.
    const uint64_t blocks = sizeHint / blockSize + 1;
    if (blocks < threads)
        threads = static_cast<unsigned>(blocks);
    CLzma2BlockEncoder encoder(options, blockSize, threads);
    return encoder.Encode(source, out, result.m_packedSize, result.m_unpackedSize, error);
}

bool CompressSolidLzma2(IByteSource& source, const lzma_options_lzma& options, bool x86,
                        COutputFile& out, CCoderOutput& result, std::string& error)
{
    result = CCoderOutput();
    result.m_properties.push_back(Lzma2DictionaryProperty(options.dict_size));
    lzma_options_lzma lzma2 = options;
    // The third entry is used only when x86 puts the filter in front; entries run in order, so the
    // x86 filter converts the bytes before LZMA2 sees them.
    lzma_filter chain[3] = {{LZMA_FILTER_LZMA2, &lzma2}, {LZMA_VLI_UNKNOWN, nullptr}, {}};
    if (x86) {
        chain[0] = {LZMA_FILTER_X86, nullptr};
        chain[1] = {LZMA_FILTER_LZMA2, &lzma2};
        chain[2] = {LZMA_VLI_UNKNOWN, nullptr};
    }
    return EncodeRaw(source, chain, x86 ? "BCJ + LZMA2" : "LZMA2", out, result, error);
}
