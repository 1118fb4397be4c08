// Bytes nobody can foresee, from the system's cryptographic generator.
#pragma once

#include <cstdint>

// Fills `data` with `size` bytes of the system's cryptographic generator (RtlGenRandom, exported
// by advapi32 as SystemFunction036). It is looked up when first needed rather than imported: the
// export forwards to cryptbase.dll, which an import would load from the program's own folder
// before the program could harden library loading. False with ERROR_CALL_NOT_IMPLEMENTED when
// the generator is missing, or ERROR_GEN_FAILURE when it fails; `data` is then unspecified.
// Safe to call from any thread.
bool FillRandomBytes(void* data, uint32_t size);
