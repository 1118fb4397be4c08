// The codec table every test program expects: the eleven codecs in their fixed registration order.
#pragma once

// Checks with gtest expectations that the codec table holds the eleven codecs in their fixed
// order, with their method IDs, stream counts, filter flags and creating functions, and that the
// copy coder uses one function for both directions. Fails the calling test otherwise.
void ExpectElevenCodecsInOrder();
