/*
 * Holds the program's module handle; null until the entry point stores it.
 */
#include "platform/ProgramInstance.h"

HINSTANCE g_programInstance = nullptr;
