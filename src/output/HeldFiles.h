// The checked files of one run, kept open until the program they make up has ended.
#pragma once

#include <cstdint>
#include <vector>

#include "base/ComPtr.h"
#include "output/VerifyingFileWriter.h"

// Keeps the writers whose Close passed, and with them each checked file open for reading only,
// sharing reading only: until Release (or the destructor) no process can write, delete or
// rename any of them, so what runs is what was checked. The launcher owns one per run and lets
// go of it after the setup program has ended and before the temporary folder is removed.
// Filled by the item output sink on whichever thread runs the folder's final coder, one call at
// a time; read only after the extraction has ended.
class CHeldFiles {
public:
    CHeldFiles() = default;
    CHeldFiles(const CHeldFiles&) = delete;
    CHeldFiles& operator=(const CHeldFiles&) = delete;

    // Takes a reference on `writer`, which must hold a verified file. False when it does not or
    // when memory runs out; nothing is kept then.
    bool Keep(CVerifyingFileWriter* writer);
    // Closes every file kept.
    void Release() { m_writers.clear(); }

    uint32_t Count() const { return static_cast<uint32_t>(m_writers.size()); }

private:
    std::vector<CComPtr<CVerifyingFileWriter>> m_writers;
};
