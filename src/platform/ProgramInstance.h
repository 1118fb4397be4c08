// The program's module handle, stored first thing by the entry point; used for the module path,
// string resources, the icon and the dialog template.
#pragma once

#include <windows.h>

extern HINSTANCE g_programInstance;
