#include "decoding/codecs/Delta.h"

#include <cstring>

void Delta_Init(uint8_t state[DELTA_STATE_SIZE])
{
    std::memset(state, 0, DELTA_STATE_SIZE);
}

void Delta_Decode(uint8_t state[DELTA_STATE_SIZE], unsigned delta, uint8_t* data, size_t size)
{
    size_t i = 0;
    // The first `delta` bytes refer to the history: the byte k positions before data[0] is
    // state[DELTA_STATE_SIZE - k].
    for (; i < size && i < delta; ++i)
        data[i] = static_cast<uint8_t>(data[i] + state[DELTA_STATE_SIZE - delta + i]);
    for (; i < size; ++i)
        data[i] = static_cast<uint8_t>(data[i] + data[i - delta]);

    if (size >= DELTA_STATE_SIZE) {
        std::memcpy(state, data + size - DELTA_STATE_SIZE, DELTA_STATE_SIZE);
    } else {
        std::memmove(state, state + size, DELTA_STATE_SIZE - size);
        std::memcpy(state + DELTA_STATE_SIZE - size, data, size);
    }
}
