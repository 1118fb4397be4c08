// SHA-512 through OpenSSL's digest interface; the one place that talks to OpenSSL.
#pragma once

#include <cstddef>
#include <cstdint>

struct evp_md_ctx_st;

// Owner of one running SHA-512. Every operation returns false when OpenSSL fails (or when the
// digest was never started) and leaves nothing else behind; the caller picks its own result.
// Not copyable; the destructor frees the context. Used by one thread at a time.
class CSha512Digest {
public:
    static constexpr uint32_t kSize = 64;

    CSha512Digest() = default;
    CSha512Digest(const CSha512Digest&) = delete;
    CSha512Digest& operator=(const CSha512Digest&) = delete;
    ~CSha512Digest();

    // Creates the context and starts SHA-512 on it. OpenSSL is set up first without reading any
    // configuration file, whether or not the program did that at start-up. Call once; a second
    // call returns false and leaves the running digest alone.
    bool Start();
    // Adds `size` bytes (none when 0; `data` may then be null). False unless running.
    bool Update(const void* data, size_t size);
    // Finishes into `digest`; `length` is the count OpenSSL reports (64). False unless running
    // or when OpenSSL fails. Either way the digest stops running: later calls return false.
    bool Finish(uint8_t (&digest)[kSize], uint32_t& length);

private:
    evp_md_ctx_st* m_context = nullptr;  // null until Start created it
    bool m_running = false;              // started and not yet finished
};
