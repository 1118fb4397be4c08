// Turning a path into a full one, and splitting a full path into folder and name.
#pragma once

#include "platform/WideString.h"

// Folds "." and ".." components of a relative tail in place, left to right: "." goes with one
// neighbouring separator, ".." with the component before it and their separators. False (the
// text then partly folded) when a ".." has no component before it.
bool FoldDotComponents(CWideString& tail);

// The full form of `path`. A path with a root (drive, UNC, device, extended) keeps it and has its
// dot components folded (left unchanged when they cannot be folded). Any other path is taken
// relative to `baseFolder` (the current folder when null): a path that begins with a separator
// is put under the base's root, others under the base itself; then its dots are folded. False
// when the current folder cannot be had, the base has no usable root (drive, UNC share or
// extended form) or a ".." climbs above the root; `result` is then unspecified.
bool MakeFullPath(const wchar_t* baseFolder, const CWideString& path, CWideString& result);

// MakeFullPath without a base (the unchanged path when that fails), then `folder` gets
// everything up to and including the last separator and `name` the rest. Returns whether
// MakeFullPath succeeded.
bool SplitFullPath(const CWideString& path, CWideString& folder, CWideString& name);
