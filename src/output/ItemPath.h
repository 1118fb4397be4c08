// The place below the output folder that the path of an archive item names.
#pragma once

#include "platform/WideString.h"
#include "platform/WideStringVector.h"

// Splits `itemPath` at '\' and '/' into the names of the folders and of the file (or folder)
// below the output folder that it names, and refuses every path that could reach anything else.
// "." parts are dropped (writers put "./" in front of relative paths); a folder's path may end
// with one separator. False, with `parts` left unspecified, for:
// - an empty part: a rooted path ("\x", "/x"), a UNC or device form ("\\server\share",
//   "\\?\C:\x", "\\.\x"), a doubled separator, a file path ending in a separator;
// - a ".." part;
// - a ':' anywhere (drives "C:x", alternate streams "a:b");
// - a unit Windows refuses in names: below 32, < > " | ? *;
// - a part that ends with a dot or a space ("." alone excepted): Windows strips them, so the
//   part would reach another name than the one checked;
// - a reserved device name as a part, in any case, with or without an extension: CON, PRN, AUX,
//   NUL, CONIN$, CONOUT$, COM0-COM9 and LPT0-LPT9 (the superscript digits 1-3 too);
// - an empty path, and a file path made of "." parts only.
// A folder path made of "." parts only gives true and no parts: the output folder itself.
bool SplitItemPath(const CWideString& itemPath, bool isDirectory, CWideStringVector& parts);

// The parts joined by backslashes: the place below the output folder.
CWideString JoinItemPath(const CWideStringVector& parts);

// The path under which the digest manifest lists the item: the item path with every '/' made a
// '\' and nothing else changed ("./a.txt" is listed as ".\a.txt"), as the installer builder
// lists what an archive stores. Both separators split the path on disk, so both must name the
// same entry.
CWideString ManifestPathOf(const CWideString& itemPath);
