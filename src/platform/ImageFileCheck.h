// Whether an open file is the file an image in memory was mapped from.
#pragma once

#include <cstdint>

#include "platform/FileHandle.h"
#include "platform/MappedImage.h"

enum class EImageFileVerdict {
    Same,            // the file holds the mapped image
    Unreadable,      // a read of the file failed; the last error tells why
    TooShort,        // the file ends before the headers' or a section's raw data does
    SignatureEnd,    // the image names a certificate table and the file does not end with it
    HeadersDiffer,   // the headers differ
    SectionDiffers,  // a compared section differs
    Uncheckable,     // a base relocation of a kind the check cannot undo, or one across the
                     // edge of a compared section, or a relocation table outside the image
};

// Where the first difference lies, for the message.
struct CImageFileDifference {
    uint64_t fileOffset = 0;  // offset of the first differing byte (or the file's size)
    char section[IMAGE_SIZEOF_SHORT_NAME + 1] = {};  // the section it lies in; empty in headers
};

// Compares the file behind `file` (read with positional reads only, so the handle may be shared)
// with `image`. The file must:
// - be long enough to hold the headers and every section's raw data, and, when the image's
//   security directory names a certificate table, end exactly where that table ends;
// - hold the same headers, except the ImageBase field, which may hold the address the loader
//   chose instead of the linked one;
// - hold the same raw bytes (as far as the loader mapped them) for every section that is not
//   writable and for the resources, once the image's base relocations are applied to the file's
//   bytes with the distance the image was moved by. The import address table is not compared:
//   the loader fills it.
// So a file that passes holds the code, the read-only data and the resources the process runs
// with, in the same places. It says nothing about writable sections (data the program changes
// while it runs), about anything the file holds after the image (an archive, a table of
// digests: those need checks of their own), or about whether a signature is valid.
// Reads each compared section once; holds one section's bytes at a time.
EImageFileVerdict CheckImageFile(const CMappedImage& image, const CFileHandle& file,
                                 CImageFileDifference& difference);
