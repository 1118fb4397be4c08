#include "decoding/codecs/Bcj2Dec.h"

namespace {

constexpr uint32_t kTopValue = 1u << 24;
constexpr unsigned kProbBits = 11;
constexpr unsigned kProbMoveBits = 5;
constexpr uint16_t kProbInit = 1u << (kProbBits - 1);

// A MAIN byte that may start a converted branch: E8, E9, or 80 to 8F right after 0F.
inline bool IsCandidate(uint8_t prev, uint8_t b)
{
    return (b & 0xFE) == 0xE8 || (prev == 0x0F && (b & 0xF0) == 0x80);
}

}  // namespace

void Bcj2Dec_Init(CBcj2Dec* p)
{
    p->state = BCJ2_STREAM_RC;
    p->ip = 0;
    p->range = 0xFFFFFFFF;
    p->code = 0;
    p->initLeft = 5;
    p->target = 0;
    p->prevByte = 0;
    for (uint16_t& prob : p->probs)
        prob = kProbInit;
}

ESzResult Bcj2Dec_Decode(CBcj2Dec* p)
{
    while (p->initLeft != 0) {
        if (p->bufs[BCJ2_STREAM_RC] == p->lims[BCJ2_STREAM_RC]) {
            p->state = BCJ2_STREAM_RC;
            return SZ_OK;
        }
        const uint8_t b = *p->bufs[BCJ2_STREAM_RC]++;
        // The encoder's first byte is the carry-free top of its start value: always 0.
        if (p->initLeft == 5 && b != 0)
            return SZ_ERROR_DATA;
        p->code = (p->code << 8) | b;
        --p->initLeft;
    }
    if (p->code == 0xFFFFFFFF)
        return SZ_ERROR_DATA;

    for (;;) {
        // Normalizing right after each flag, not before the next, makes the decoder take exactly
        // the RC bytes the encoder wrote, so the end of RC can be checked.
        while (p->range < kTopValue) {
            if (p->bufs[BCJ2_STREAM_RC] == p->lims[BCJ2_STREAM_RC]) {
                p->state = BCJ2_STREAM_RC;
                return SZ_OK;
            }
            p->range <<= 8;
            p->code = (p->code << 8) | *p->bufs[BCJ2_STREAM_RC]++;
        }

        if (p->target != 0) {
            const unsigned s = p->target;
            if (p->lims[s] - p->bufs[s] < 4) {
                p->state = s;
                return SZ_OK;
            }
            const uint8_t* v = p->bufs[s];
            const uint32_t absolute = (static_cast<uint32_t>(v[0]) << 24) |
                                      (static_cast<uint32_t>(v[1]) << 16) |
                                      (static_cast<uint32_t>(v[2]) << 8) | v[3];
            p->bufs[s] += 4;
            // Relative to the end of the 4-byte field, which starts at the current output position.
            const uint32_t relative = absolute - (p->ip + 4);
            p->ip += 4;
            p->temp[0] = static_cast<uint8_t>(relative);
            p->temp[1] = static_cast<uint8_t>(relative >> 8);
            p->temp[2] = static_cast<uint8_t>(relative >> 16);
            p->temp[3] = static_cast<uint8_t>(relative >> 24);
            p->prevByte = p->temp[3];
            p->target = 0;
            p->state = BCJ2_DEC_STATE_ORIG_0;
        }

        while (p->state >= BCJ2_DEC_STATE_ORIG_0 && p->state < BCJ2_DEC_STATE_ORIG) {
            if (p->dest == p->destLim)
                return SZ_OK;
            *p->dest++ = p->temp[p->state - BCJ2_DEC_STATE_ORIG_0];
            ++p->state;
        }

        // Copy MAIN up to the next candidate opcode.
        const uint8_t* src = p->bufs[BCJ2_STREAM_MAIN];
        const uint8_t* srcLim = p->lims[BCJ2_STREAM_MAIN];
        uint8_t* dest = p->dest;
        uint8_t prev = p->prevByte;
        bool candidate = false;
        uint8_t b = 0;
        for (;;) {
            if (dest == p->destLim) {
                p->state = BCJ2_DEC_STATE_ORIG;
                break;
            }
            if (src == srcLim) {
                p->state = BCJ2_STREAM_MAIN;
                break;
            }
            b = *src++;
            *dest++ = b;
            if (IsCandidate(prev, b)) {
                candidate = true;
                break;
            }
            prev = b;
        }
        p->ip += static_cast<uint32_t>(dest - p->dest);
        p->bufs[BCJ2_STREAM_MAIN] = src;
        p->dest = dest;
        if (!candidate) {
            p->prevByte = prev;
            return SZ_OK;
        }

        uint16_t* prob = &p->probs[b == 0xE8 ? prev : (b == 0xE9 ? 256u : 257u)];
        const uint32_t bound = (p->range >> kProbBits) * *prob;
        if (p->code < bound) {
            p->range = bound;
            *prob = static_cast<uint16_t>(*prob + ((2048 - *prob) >> kProbMoveBits));
            p->prevByte = b;
        } else {
            p->range -= bound;
            p->code -= bound;
            *prob = static_cast<uint16_t>(*prob - (*prob >> kProbMoveBits));
            p->target = b == 0xE8 ? BCJ2_STREAM_CALL : BCJ2_STREAM_JUMP;
        }
        p->state = BCJ2_DEC_STATE_ORIG;
    }
}
