/*
 * Table-driven tests of the result mappings the decoders share: liblzma codes to core SZ results
 * and to pipeline HRESULTs, core results to HRESULTs, and HRESULTs back to core results with a
 * caller-given default. Each loop tags a failing row with its input value so the broken mapping
 * can be found.
 */
#include "decoding/LzmaResult.h"
#include "base/Results.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

// One row gives a liblzma code and both results it must map to.
struct CLzmaCase {
    lzma_ret ret;
    ESzResult sz;
    HRESULT result;
};

// Every liblzma code lands on the core result and the pipeline result the decoders rely on.
TEST(LzmaResultTest, MapsEveryLzmaCode)
{
    // Several liblzma failures collapse together: format and buffer errors count as data errors,
    // and both memory codes as out of memory. LZMA_STREAM_END counts as success, like LZMA_OK.
    const CLzmaCase cases[] = {
        {LZMA_OK, SZ_OK, S_OK},
        {LZMA_STREAM_END, SZ_OK, S_OK},
        {LZMA_DATA_ERROR, SZ_ERROR_DATA, S_FALSE},
        {LZMA_FORMAT_ERROR, SZ_ERROR_DATA, S_FALSE},
        {LZMA_BUF_ERROR, SZ_ERROR_DATA, S_FALSE},
        {LZMA_MEM_ERROR, SZ_ERROR_MEM, E_OUTOFMEMORY},
        {LZMA_MEMLIMIT_ERROR, SZ_ERROR_MEM, E_OUTOFMEMORY},
        {LZMA_OPTIONS_ERROR, SZ_ERROR_UNSUPPORTED, E_NOTIMPL},
        {LZMA_UNSUPPORTED_CHECK, SZ_ERROR_UNSUPPORTED, E_NOTIMPL},
        {LZMA_PROG_ERROR, SZ_ERROR_PARAM, E_INVALIDARG},
        {LZMA_NO_CHECK, SZ_ERROR_FAIL, E_FAIL},
        {LZMA_GET_CHECK, SZ_ERROR_FAIL, E_FAIL},
    };
    for (const CLzmaCase& c : cases) {
        EXPECT_EQ(SzResultFromLzma(c.ret), c.sz) << c.ret;
        EXPECT_EQ(ResultFromLzma(c.ret), c.result) << c.ret;
    }
}

// Core results come back as the pipeline's results; negative values pass through.
TEST(LzmaResultTest, FromSdkResultTable)
{
    // The last row passes a negative HRESULT held in an int and expects the same bits back.
    const std::pair<int, HRESULT> cases[] = {
        {SZ_OK, S_OK},
        {SZ_ERROR_DATA, S_FALSE},
        {SZ_ERROR_CRC, S_FALSE},
        {SZ_ERROR_INPUT_EOF, S_FALSE},
        {SZ_ERROR_MEM, E_OUTOFMEMORY},
        {SZ_ERROR_UNSUPPORTED, E_NOTIMPL},
        {SZ_ERROR_PARAM, E_INVALIDARG},
        {SZ_ERROR_PROGRESS, E_ABORT},
        {SZ_ERROR_READ, E_FAIL},
        {SZ_ERROR_WRITE, E_FAIL},
        {SZ_ERROR_THREAD, E_FAIL},
        {static_cast<int>(0x80070005), static_cast<HRESULT>(0x80070005)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FromSdkResult(c.first), c.second) << c.first;
}

// Results handed into a core callback keep their meaning; unknown ones take the default.
TEST(LzmaResultTest, ToSdkResultTable)
{
    const std::pair<HRESULT, ESzResult> cases[] = {
        {S_OK, SZ_OK},
        {S_FALSE, SZ_ERROR_DATA},
        {E_NOTIMPL, SZ_ERROR_UNSUPPORTED},
        {E_ABORT, SZ_ERROR_PROGRESS},
        {E_OUTOFMEMORY, SZ_ERROR_MEM},
        {E_INVALIDARG, SZ_ERROR_PARAM},
        {E_FAIL, SZ_ERROR_READ},
        {RESULT_WRITE_STOPPED, SZ_ERROR_READ},
    };
    // SZ_ERROR_READ is the default here, so the E_FAIL and RESULT_WRITE_STOPPED rows both expect
    // it.
    for (const auto& c : cases)
        EXPECT_EQ(ToSdkResult(c.first, SZ_ERROR_READ), c.second) << c.first;
}

}  // namespace
