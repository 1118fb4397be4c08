#include "decoding/codecs/Crc32Fast.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define VELLICOR_CRC_CLMUL 1
#endif

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

struct CSliceTables {
    uint32_t t[8][256];
    CSliceTables()
    {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c >> 1) ^ (kPolynomial & (0u - (c & 1u)));
            t[0][i] = c;
        }
        for (uint32_t i = 0; i < 256; ++i)
            for (int k = 1; k < 8; ++k)
                t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
};

const CSliceTables& Tables()
{
    static const CSliceTables tables;
    return tables;
}

// Works on the inverted value, as the register of the CRC holds it.
uint32_t SliceInverted(uint32_t c, const uint8_t* p, size_t size)
{
    const CSliceTables& k = Tables();
    while (size != 0 && (reinterpret_cast<uintptr_t>(p) & 7) != 0) {
        c = k.t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
        --size;
    }
    for (; size >= 8; size -= 8, p += 8) {
        uint32_t lo;
        uint32_t hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + 4, 4);
        lo ^= c;
        c = k.t[7][lo & 0xFF] ^ k.t[6][(lo >> 8) & 0xFF] ^ k.t[5][(lo >> 16) & 0xFF] ^
            k.t[4][lo >> 24] ^ k.t[3][hi & 0xFF] ^ k.t[2][(hi >> 8) & 0xFF] ^
            k.t[1][(hi >> 16) & 0xFF] ^ k.t[0][hi >> 24];
    }
    while (size-- != 0)
        c = k.t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    return c;
}

#ifdef VELLICOR_CRC_CLMUL

bool HasClmul()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return false;
    // PCLMULQDQ and SSE4.1 (for the final extract).
    return (c & bit_PCLMUL) != 0 && (c & bit_SSE4_1) != 0;
}

// One lane moved on by the distance `k` stands for, plus the lane that comes next.
__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i x, __m128i k, __m128i next)
{
    const __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
    const __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

// Folds 16-byte lanes with the constants x^(k) mod P of the reflected polynomial (four lanes of
// 64 bytes, then one lane), then reduces 128 to 32 bits with Barrett's method. size >= 64.
// Returns the inverted register value, as SliceInverted takes and gives it; *used tells how many
// bytes it consumed (a multiple of 16).
__attribute__((target("pclmul,sse4.1"))) uint32_t FoldInverted(uint32_t c, const uint8_t* p,
                                                               size_t size, size_t* used)
{
    const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
    const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124);
    const __m128i poly = _mm_set_epi64x(0x1F7011641, 0x1DB710641);
    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
    const uint8_t* const start = p;

    __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    __m128i x4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(c)));
    p += 64;
    size -= 64;

    for (; size >= 64; size -= 64, p += 64) {
        x1 = Fold(x1, k1k2, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        x2 = Fold(x2, k1k2, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
        x3 = Fold(x3, k1k2, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)));
        x4 = Fold(x4, k1k2, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)));
    }
    x1 = Fold(x1, k3k4, x2);
    x1 = Fold(x1, k3k4, x3);
    x1 = Fold(x1, k3k4, x4);
    for (; size >= 16; size -= 16, p += 16)
        x1 = Fold(x1, k3k4, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));

    // 128 to 64 bits (adding 32 zero bits), then 64 to 32, then Barrett's reduction.
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(k3k4, x1, 0x01), _mm_srli_si128(x1, 8));
    __m128i x2r = _mm_and_si128(x1, mask32);
    x1 = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(x1, _mm_clmulepi64_si128(x2r, k5, 0x00));
    x2r = _mm_and_si128(x1, mask32);
    x2r = _mm_clmulepi64_si128(x2r, poly, 0x10);
    x2r = _mm_and_si128(x2r, mask32);
    x2r = _mm_clmulepi64_si128(x2r, poly, 0x00);
    x1 = _mm_xor_si128(x1, x2r);
    *used = static_cast<size_t>(p - start);
    return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

// Asked once, on first use, so that a call from another file's static initialiser sees it too.
bool UseClmul()
{
    static const bool use = HasClmul();
    return use;
}

#endif

}  // namespace

uint32_t Crc32Sliced(uint32_t crc, const void* data, size_t size)
{
    return ~SliceInverted(~crc, static_cast<const uint8_t*>(data), size);
}

uint32_t Crc32Fast(uint32_t crc, const void* data, size_t size)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t c = ~crc;
#ifdef VELLICOR_CRC_CLMUL
    if (size >= 64 && UseClmul()) {
        size_t used = 0;
        c = FoldInverted(c, p, size, &used);
        p += used;
        size -= used;
    }
#endif
    return ~SliceInverted(c, p, size);
}

bool Crc32UsesClmul()
{
#ifdef VELLICOR_CRC_CLMUL
    return UseClmul();
#else
    return false;
#endif
}
