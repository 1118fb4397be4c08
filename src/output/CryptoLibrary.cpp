#include "output/CryptoLibrary.h"

#include <openssl/crypto.h>

void InitializeCryptoLibrary()
{
    // Without NO_LOAD_CONFIG the first digest would load openssl.cnf (and whatever providers it
    // names) from a path the machine's owner, not the installer, controls.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT, nullptr);
}
