#include "output/Sha512Digest.h"

#include <openssl/evp.h>

#include "output/CryptoLibrary.h"

CSha512Digest::~CSha512Digest()
{
    EVP_MD_CTX_free(m_context);
}

bool CSha512Digest::Start()
{
    if (m_context != nullptr)
        return false;
    // The first EVP call of a process would otherwise load openssl.cnf; after the first call
    // this does nothing.
    InitializeCryptoLibrary();
    m_context = EVP_MD_CTX_new();
    if (m_context == nullptr)
        return false;
    // A context whose start failed has no update function; it must never be fed.
    m_running = EVP_DigestInit_ex(m_context, EVP_sha512(), /*impl=*/nullptr) == 1;
    return m_running;
}

bool CSha512Digest::Update(const void* data, size_t size)
{
    if (!m_running)
        return false;
    return EVP_DigestUpdate(m_context, data, size) == 1;
}

bool CSha512Digest::Finish(uint8_t (&digest)[kSize], uint32_t& length)
{
    length = 0;
    if (!m_running)
        return false;
    m_running = false;
    unsigned int reported = 0;
    if (EVP_DigestFinal_ex(m_context, digest, &reported) != 1)
        return false;
    length = reported;
    return true;
}
