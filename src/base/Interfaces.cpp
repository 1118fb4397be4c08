/*
 * Compares interface identifiers as 16 raw bytes, ignoring GUID field structure.
 */
#include "base/Interfaces.h"

#include <cstring>

bool SameInterfaceId(const GUID& a, const GUID& b)
{
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}
