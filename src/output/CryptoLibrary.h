// The SHA-512 provider's set-up.
#pragma once

// Initialises libcrypto without ever reading an OpenSSL configuration file, so nothing planted
// on the machine changes what the program loads or does. Call once at start-up, before any
// digest is made; later calls do nothing.
void InitializeCryptoLibrary();
