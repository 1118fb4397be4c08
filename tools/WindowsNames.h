// The names the installer program can create on Windows, checked before an installer is built.
#pragma once

#include <string>
#include <vector>

// Whether Windows takes `unit` inside a file or folder name: no control character and none of
// \ / : * ? " < > |.
bool IsWindowsNameUnit(char16_t unit);

// Why the program could not create a file or folder named part (one path component, UTF-16),
// or an empty text when it can: an empty, "." or ".." part; a control character or one of
// \ / : * ? " < > |; a trailing dot or space (Windows drops them); a device name (CON, PRN, AUX,
// NUL, COM1-9, LPT1-9, CONIN$, CONOUT$, also with an extension); more than 255 units.
std::string WindowsNameProblem(const std::u16string& part);

// path as Windows compares names: every unit in upper case, so that names differing only in
// letter case compare equal.
std::u16string FoldWindowsCase(const std::u16string& path);

// The parts of a relative path (separator '/'), empty parts included.
std::vector<std::u16string> SplitPath(const std::u16string& path);

// Checks every part of each path (UTF-16, '/' between parts) with WindowsNameProblem, and that
// no two paths name the same file on Windows, where letter case does not tell names apart.
// shownPaths (UTF-8) name the paths in messages. Returns false with the first problem in error.
bool CheckWindowsPaths(const std::vector<std::u16string>& paths,
                       const std::vector<std::string>& shownPaths, std::string& error);
