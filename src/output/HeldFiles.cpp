/*
 * Admits a writer only while it holds a verified file; running out of memory keeps nothing and
 * answers false.
 */
#include "output/HeldFiles.h"

#include <new>

bool CHeldFiles::Keep(CVerifyingFileWriter* writer)
{
    if (writer == nullptr || !writer->HoldsVerifiedFile())
        return false;
    try {
        m_writers.emplace_back(writer);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}
