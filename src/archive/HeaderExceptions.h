// The exceptions of the 7z header reader. They never leave the reading: ReadCatalog turns them
// into S_FALSE with status flags.
#pragma once

namespace NArchive {
namespace N7z {

// Malformed header data: ends as the header-error flag.
class CInArchiveException {};

// A feature the reader does not support (counts or graphs beyond its limits): ends as the
// unsupported-feature-error flag.
class CUnsupportedFeatureException : public CInArchiveException {};

}  // namespace N7z
}  // namespace NArchive

// Thrown by DescribeFolder when a folder's description does not end where the catalog says.
constexpr int kFolderDescriptionEndCode = 20120424;
