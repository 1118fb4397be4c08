// Texts from the program's string table.
#pragma once

#include <windows.h>

#include "platform/WideString.h"

// String resource `number` of the program (g_programInstance), however long; empty when it is
// missing. Tries a buffer of 256 characters first and doubles it until the text fits with at
// least one character to spare.
CWideString LoadResourceText(UINT number);
