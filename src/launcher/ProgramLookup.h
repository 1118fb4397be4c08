// Finding the file a configured program name stands for, without ever taking it from the
// installer's own folder or from wherever the process happens to stand.
#pragma once

#include "platform/WideString.h"

// How a name without an extension is taken: as it is (the shell opens any file), or with ".exe"
// appended (what starting a command line does).
enum class EProgramExtension { AsGiven, AppendExe };

// The full path of the program `name` of the configuration, given the run's temporary folder
// (no trailing separator):
// - a name with a folder part or a root ("tools\run.exe", ".\setup.exe", "C:\x\setup.exe") is
//   taken against the temporary folder, or as it is when absolute;
// - a bare name is the file of that name in the temporary folder when there is one; otherwise
//   the first file of that name in the system folder, the 16-bit system folder, the Windows
//   folder and the absolute folders of PATH, in this order; otherwise again the one in the
//   temporary folder, which then does not exist and fails to start.
// Never the folder of the running program and never the current folder, which Windows would
// search first for a bare name. `found` tells whether a file stands at the result.
CWideString LookUpProgram(const CWideString& name, const CWideString& tempFolder,
                          EProgramExtension extension, bool& found);

// True when the last component of `name` holds a '.' (the name has an extension).
bool HasExtension(const CWideString& name);

// True when `name` begins with a URL scheme: a letter, then letters, digits, '+', '-' or '.',
// then ':', at least two characters before the ':' (one letter and a colon is a drive).
bool IsUrl(const CWideString& name);

// The file App Paths registers for the bare program name `name`, as the shell reads it: the
// default value of Software\Microsoft\Windows\CurrentVersion\App Paths\NAME (NAME with ".exe"
// appended when it has no extension) under HKEY_CURRENT_USER, else under HKEY_LOCAL_MACHINE,
// with its environment variables expanded and the quotes around it removed. False when neither
// names a file, and for a name with a folder part.
bool LookUpAppPath(const CWideString& name, CWideString& path);
