// The launcher's reading of its own command line.
#pragma once

#include "platform/WideString.h"

struct CLauncherCommandLine {
    CWideString arguments;   // after the program's name, trimmed, a leading "-y" removed
    bool assumeYes = false;  // a leading "-y": no questions, no message boxes
};

// Splits off the program's name (quotes toggle, the first blank outside them ends it), trims
// the rest (right, then left; a carriage return stays) and takes a leading "-y" in any case as
// a prefix: "-yes" leaves "es" as arguments. A "-y" anywhere else is an ordinary argument.
CLauncherCommandLine ParseLauncherCommandLine(const wchar_t* commandLine);
