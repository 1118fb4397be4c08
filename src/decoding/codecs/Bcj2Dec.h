// The BCJ2 decoder: restores x86 code from the four streams of the BCJ2 transform.
//
// MAIN holds the code with the targets of converted CALL (E8) and JMP (E9, 0F 8x) instructions
// taken out; CALL and JUMP hold those targets as absolute 32-bit big-endian values; RC is a range
// coded stream of one flag per candidate opcode saying whether it was converted.
//
// The caller owns every buffer and drives the decoder as a state machine: it points bufs[i] and
// lims[i] at the bytes available of stream i and dest/destLim at free output space, then calls
// Bcj2Dec_Decode, which runs until it needs more of one stream or more output space and says which
// in `state`. CALL and JUMP must be offered in whole 4-byte units (lims[i] - bufs[i] a multiple of
// 4); the caller carries a stream's partial unit over to its next fill.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decoding/codecs/SzResult.h"

// Stream indices; also the values of `state` while the decoder waits for that stream.
constexpr unsigned BCJ2_STREAM_MAIN = 0;
constexpr unsigned BCJ2_STREAM_CALL = 1;
constexpr unsigned BCJ2_STREAM_JUMP = 2;
constexpr unsigned BCJ2_STREAM_RC = 3;
constexpr unsigned BCJ2_NUM_STREAMS = 4;

// States of 4 and more: the decoder waits for output space. BCJ2_DEC_STATE_ORIG_0 + k means k
// bytes of a restored 4-byte target were already written; BCJ2_DEC_STATE_ORIG means none are
// pending (it stopped between units).
constexpr unsigned BCJ2_DEC_STATE_ORIG_0 = 4;
constexpr unsigned BCJ2_DEC_STATE_ORIG = 8;

// True in a state where the data may end: waiting for MAIN or for output space between units.
// The stream ended cleanly if this holds and `code` is 0.
inline bool Bcj2Dec_IsMaybeFinished(unsigned state)
{
    return state == BCJ2_STREAM_MAIN || state == BCJ2_DEC_STATE_ORIG;
}

struct CBcj2Dec {
    const uint8_t* bufs[BCJ2_NUM_STREAMS];  // next unread byte of each stream; set by the caller
    const uint8_t* lims[BCJ2_NUM_STREAMS];  // end of the bytes available; set by the caller
    uint8_t* dest;                          // next free output byte; set by the caller
    const uint8_t* destLim;                 // end of the output space; set by the caller

    unsigned state;     // what the decoder waits for (a stream index or a BCJ2_DEC_STATE_* value)
    uint32_t ip;        // output bytes produced so far, modulo 2^32
    uint32_t range;     // range decoder width
    uint32_t code;      // range decoder value, always below `range` once started
    uint32_t initLeft;  // RC bytes still to shift in before the first flag (5 at the start)
    unsigned target;    // 0, or the stream (CALL or JUMP) a target must be read from next
    uint8_t prevByte;   // the output byte before the next MAIN byte, for the 0F 8x pair test
    uint8_t temp[4];    // a restored target, little-endian, while it is being written out
    uint16_t probs[256 + 2];  // flag probabilities (11 bits): E8 by the byte before it, E9, Jcc
};

// Resets the decoder for a new stream: no bytes read, all probabilities 1024. Leaves the buffer
// pointers alone.
void Bcj2Dec_Init(CBcj2Dec* p);

// Decodes until a stream is needed (state 0 to 3, that stream's bufs == lims) or the output is
// full (state >= 4). Returns SZ_OK, or SZ_ERROR_DATA when the RC stream is corrupt (its first
// byte is not 0, or its start value is out of range); after an error the state is undefined.
ESzResult Bcj2Dec_Decode(CBcj2Dec* p);
