// Decoding speed of the codec adapters, for scripts/bench-codecs (run on demand, never by the
// tests). Every mode decodes from memory into a writer that only counts, and prints the best of
// a few runs as "<label> <output bytes> <seconds> <MB/s>" (MB = 10^6 bytes of output).
//
//   CodecBench lzma2 FILE PROP THREADS SIZE      our LZMA2 adapter on THREADS threads
//   CodecBench liblzma2 FILE PROP SIZE           liblzma's raw LZMA2 decoder alone
//   CodecBench lzma FILE PROPS_HEX SIZE          our LZMA adapter
//   CodecBench liblzma1 FILE PROPS_HEX SIZE      liblzma's raw LZMA1 decoder alone
//   CodecBench x86 FILE                          x86 filter adapter on FILE's code, x86-encoded
//   CodecBench bcj2 FILE                         BCJ2 adapter on FILE's code, BCJ2-encoded
#include <windows.h>

#include <lzma.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>

#include "base/ComPtr.h"
#include "decoding/Bcj2StreamDecoder.h"
#include "decoding/FilterStreamCoder.h"
#include "decoding/Lzma2StreamDecoder.h"
#include "decoding/LzmaStreamDecoder.h"
#include "decoding/X86Filter.h"
#include "decoding/codecs/BranchConvert.h"
#include "support/Bcj2TestEncoder.h"

namespace {

using codectest::CBytes;

// Each mode times this many runs and keeps the fastest, so one slow run from a cold cache or a
// busy machine does not set the figure.
constexpr int kRuns = 3;

// Serves a fixed memory block front to back. Reads never fail, and once the block is used up they
// report 0 bytes with S_OK, which is how the decoders see the end of input.
class CMemoryReader final : public CUnknownImpl<ISequentialReader> {
public:
    CMemoryReader(const BYTE* data, size_t size) : m_data(data), m_size(size) {}
    STDMETHODIMP Read(void* data, UINT32 size, UINT32* processed) override
    {
        // The request is clamped to what remains. With 10 bytes left and a 64-byte request, 10 are
        // copied and m_pos reaches m_size, so every later call copies 0.
        const size_t n = std::min<size_t>(size, m_size - m_pos);
        std::memcpy(data, m_data + m_pos, n);
        m_pos += n;
        if (processed != nullptr)
            *processed = static_cast<UINT32>(n);
        return S_OK;
    }

private:
    const BYTE* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// Accepts every byte it is offered and keeps none, so the timing measures decoding rather than
// storing output. total is the only result.
class CCountingWriter final : public CUnknownImpl<ISequentialWriter> {
public:
    STDMETHODIMP Write(const void*, UINT32 size, UINT32* processed) override
    {
        total += size;
        if (processed != nullptr)
            *processed = size;
        return S_OK;
    }
    // Report compares this count with the expected size, so it also checks that the decoder
    // produced the full output.
    UINT64 total = 0;
};

// Reads the high-resolution counter and divides by its tick rate to get seconds. Only differences
// between two calls mean anything.
double Now()
{
    LARGE_INTEGER counter;
    LARGE_INTEGER frequency;
    ::QueryPerformanceCounter(&counter);
    ::QueryPerformanceFrequency(&frequency);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Runs `decode` (which returns the bytes it produced, 0 on failure) kRuns times and prints the
// best time.
int Report(const std::string& label, UINT64 expected, const std::function<UINT64()>& decode)
{
    double best = 1e30;
    for (int run = 0; run < kRuns; ++run) {
        const double start = Now();
        // The decode callback returns 0 on failure, so any error also shows up here as a wrong
        // byte count.
        const UINT64 produced = decode();
        const double seconds = Now() - start;
        if (produced != expected) {
            std::printf("%s FAILED: %llu bytes instead of %llu\n", label.c_str(),
                        static_cast<unsigned long long>(produced),
                        static_cast<unsigned long long>(expected));
            // A nonzero return leaves the benchmark from main with that value as the exit code.
            return 1;
        }
        best = std::min(best, seconds);
    }
    // Throughput uses the best run. For example, 100000000 output bytes in a best time of 0.5 s
    // prints 200.0.
    std::printf("%s %llu %.3f %.1f\n", label.c_str(), static_cast<unsigned long long>(expected),
                best, static_cast<double>(expected) / best / 1e6);
    return 0;
}

// Returns an empty buffer if the file cannot be opened or is not read in full. main treats an
// empty result as unreadable, so an empty file is rejected too.
CBytes ReadFileBytes(const char* path)
{
    CBytes data;
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr)
        return data;
    std::fseek(file, 0, SEEK_END);
    data.resize(static_cast<size_t>(_ftelli64(file)));
    std::fseek(file, 0, SEEK_SET);
    if (std::fread(data.data(), 1, data.size(), file) != data.size())
        data.clear();
    std::fclose(file);
    return data;
}

// Takes two hex digits at a time, so a trailing odd digit is ignored. For example, ten digits give
// five bytes.
CBytes ParseHex(const char* text)
{
    CBytes bytes;
    for (size_t i = 0; text[i] != 0 && text[i + 1] != 0; i += 2)
        bytes.push_back(
            static_cast<uint8_t>(std::strtoul(std::string(text + i, 2).c_str(), nullptr, 16)));
    return bytes;
}

// Decodes with one of our stream coders; props are set on every run, as the folder decoder does.
UINT64 RunStreamCoder(IUnknown* (*create)(), const CBytes& props, UINT32 threads,
                      const CBytes& packed, UINT64 size)
{
    // A fresh coder is built on every run, so state from one run cannot carry into the next.
    CComPtr<IUnknown> object(create());
    CComPtr<IStreamCoder> coder;
    CComPtr<IDecoderProperties> setProps;
    // Both the coding face and the properties face are required, while the thread-count face below
    // is optional and used only if the coder has one.
    if (object.QueryInterface(coder) != S_OK || object.QueryInterface(setProps) != S_OK)
        return 0;
    if (setProps->SetDecoderProperties(props.data(), static_cast<UINT32>(props.size())) != S_OK)
        return 0;
    CComPtr<IThreadCountSetting> threadSetting;
    if (object.QueryInterface(threadSetting) == S_OK)
        threadSetting->SetThreadCount(threads);
    CComPtr<CMemoryReader> reader(new CMemoryReader(packed.data(), packed.size()));
    CComPtr<CCountingWriter> writer(new CCountingWriter());
    // The input size is left unknown and the expected output size is passed, so the coder stops
    // after producing that many bytes.
    if (coder->Code(reader, writer, nullptr, &size, nullptr) != S_OK)
        return 0;
    return writer->total;
}

// liblzma alone, from memory into a 1 MiB buffer, the way a plain raw decoder would run.
UINT64 RunLiblzma(const lzma_filter* filters, const CBytes& packed)
{
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&stream, filters) != LZMA_OK)
        return 0;
    // One static 1 MiB output area is reused on every pass and never inspected; only the number of
    // bytes written into it is added up.
    static BYTE out[1 << 20];
    stream.next_in = packed.data();
    stream.avail_in = packed.size();
    UINT64 total = 0;
    lzma_ret ret = LZMA_OK;
    while (ret == LZMA_OK) {
        stream.next_out = out;
        stream.avail_out = sizeof(out);
        // With LZMA_FINISH the whole input is already supplied. The loop keeps handing over an
        // emptied buffer while liblzma returns LZMA_OK.
        ret = lzma_code(&stream, LZMA_FINISH);
        total += sizeof(out) - stream.avail_out;
    }
    lzma_end(&stream);
    // Only a clean LZMA_STREAM_END counts as success. Any other result reports 0 produced bytes.
    return ret == LZMA_STREAM_END ? total : 0;
}

// Expects at least five property bytes: the first packs lc, lp and pb, and the next four hold the
// little-endian dictionary size. For example, a first byte of 93 gives lc = 3, lp = 10 % 5 = 0 and
// pb = 2.
lzma_options_lzma Lzma1Options(const CBytes& props)
{
    lzma_options_lzma options{};
    options.lc = props[0] % 9;
    options.lp = (props[0] / 9) % 5;
    options.pb = props[0] / 45;
    options.dict_size = props[1] | (props[2] << 8) | (props[3] << 16) |
                        (static_cast<uint32_t>(props[4]) << 24);
    return options;
}

int Usage()
{
    std::printf("usage: CodecBench lzma2|liblzma2|lzma|liblzma1|x86|bcj2 FILE [args]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return Usage();
    const std::string mode = argv[1];
    const CBytes file = ReadFileBytes(argv[2]);
    if (file.empty()) {
        std::printf("cannot read %s\n", argv[2]);
        return 2;
    }
    // Each mode is taken only when the argument count matches it exactly. Any other combination
    // falls through to Usage at the end.
    if (mode == "lzma2" && argc == 6) {
        const CBytes props = {static_cast<uint8_t>(std::atoi(argv[3]))};
        const UINT32 threads = static_cast<UINT32>(std::atoi(argv[4]));
        const UINT64 size = std::strtoull(argv[5], nullptr, 10);
        return Report("lzma2-adapter-" + std::to_string(threads) + "t", size, [&] {
            return RunStreamCoder(CreateLzma2Decoder, props, threads, file, size);
        });
    }
    if (mode == "liblzma2" && argc == 5) {
        lzma_options_lzma options{};
        // Rebuilds the LZMA2 dictionary size from the one-byte property the same way the adapter
        // receives it. For example, a property of 16 gives (2 | 0) << (8 + 11), which is 1 MiB.
        options.dict_size = ((2u | (std::atoi(argv[3]) & 1u)) << (std::atoi(argv[3]) / 2 + 11));
        const lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
        return Report("lzma2-liblzma", std::strtoull(argv[4], nullptr, 10),
                      [&] { return RunLiblzma(filters, file); });
    }
    if (mode == "lzma" && argc == 5) {
        const CBytes props = ParseHex(argv[3]);
        const UINT64 size = std::strtoull(argv[4], nullptr, 10);
        return Report("lzma-adapter", size,
                      [&] { return RunStreamCoder(CreateLzmaDecoder, props, 1, file, size); });
    }
    if (mode == "liblzma1" && argc == 5) {
        lzma_options_lzma options = Lzma1Options(ParseHex(argv[3]));
        const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
        return Report("lzma-liblzma", std::strtoull(argv[4], nullptr, 10),
                      [&] { return RunLiblzma(filters, file); });
    }
    if (mode == "x86" && argc == 3) {
        // The x86 encoding is done once, outside the timed runs. Report expects the decoder to
        // give back exactly the file's size.
        CBytes encoded = file;
        uint32_t state = 0;
        const size_t done = x86_Convert(encoded.data(), encoded.size(), 0, &state, 1);
        (void)done;  // the last bytes stay as they are, as in a stream
        return Report("x86-filter", file.size(), [&] {
            CComPtr<IUnknown> filterObject(CreateX86Filter());
            CComPtr<IBufferFilter> filter;
            filterObject.QueryInterface(filter);
            CComPtr<IStreamCoder> coder(CreateFilterStreamCoder(filter));
            CComPtr<CMemoryReader> reader(new CMemoryReader(encoded.data(), encoded.size()));
            CComPtr<CCountingWriter> writer(new CCountingWriter());
            return coder->Code(reader, writer, nullptr, nullptr, nullptr) == S_OK ? writer->total
                                                                                  : 0;
        });
    }
    if (mode == "bcj2" && argc == 3) {
        // The four BCJ2 streams are produced once by the test encoder before timing starts, and
        // their sizes are printed for reference.
        const codectest::CBcj2Streams s = codectest::EncodeBcj2(file);
        std::printf("bcj2 streams: main %zu call %zu jump %zu rc %zu\n", s.main.size(),
                    s.call.size(), s.jump.size(), s.rc.size());
        return Report("bcj2-decoder", file.size(), [&] {
            CComPtr<IUnknown> object(CreateBcj2Decoder());
            CComPtr<IMultiStreamCoder> coder;
            object.QueryInterface(coder);
            // The input order is main, call, jump, rc. The CComPtr array keeps each reader alive
            // while the raw pointers are passed to Code.
            const CBytes* streams[4] = {&s.main, &s.call, &s.jump, &s.rc};
            CComPtr<CMemoryReader> readers[4];
            ISequentialReader* inputs[4];
            for (int i = 0; i < 4; ++i) {
                readers[i] = new CMemoryReader(streams[i]->data(), streams[i]->size());
                inputs[i] = readers[i];
            }
            CComPtr<CCountingWriter> writer(new CCountingWriter());
            ISequentialWriter* outputs[1] = {writer};
            // Four inputs with no sizes and one output with no size, so decoding runs until the
            // streams are used up.
            return coder->Code(inputs, nullptr, 4, outputs, nullptr, 1, nullptr) == S_OK
                       ? writer->total
                       : 0;
        });
    }
    return Usage();
}
