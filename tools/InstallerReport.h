// The installer report (the `inspect` command): what a support engineer needs to know about an
// installer file.
#pragma once

#include <filesystem>
#include <string>

// Prints the report on the installer at path to standard output: the program's version, the
// configuration text, where the archive is and what it holds, the manifest and whether every
// archive file is listed with the right digest, and whether the file is signed. Returns 0 when
// everything agrees, 1 when a problem was found (each named in the report), 2 when the file
// cannot be read as an installer at all (reason in error).
int ReportOnInstaller(const std::filesystem::path& path, std::string& error);
