// The Delta filter: each byte is stored as its difference to the byte `distance` positions
// before it (bytes before the start count as 0). Byte-exact with liblzma's Delta filter.
#pragma once

#include <cstddef>
#include <cstdint>

// The history a Delta decoder carries between calls: the last 256 bytes it produced, oldest
// first.
constexpr size_t DELTA_STATE_SIZE = 256;

// Clears the history, as at the start of a stream.
void Delta_Init(uint8_t state[DELTA_STATE_SIZE]);

// Decodes data[0, size) in place with the distance `delta` (1 to 256) and the history in `state`,
// which it brings up to date for the next call. Any split of a stream into calls gives the same
// bytes. Thread-safe for distinct states.
void Delta_Decode(uint8_t state[DELTA_STATE_SIZE], unsigned delta, uint8_t* data, size_t size);
