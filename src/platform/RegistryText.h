// Reading a text value from the registry.
#pragma once

#include <windows.h>

#include "platform/WideString.h"

// The value `valueName` (null: the key's default value) of the key `subKey` under `root`, in the
// program's own view of the registry, when it is a REG_SZ or REG_EXPAND_SZ (whose environment
// variables are expanded). False when the key or the value is missing, of another type or
// empty.
bool ReadRegistryText(HKEY root, const wchar_t* subKey, const wchar_t* valueName,
                      CWideString& value);
