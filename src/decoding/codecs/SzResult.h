// Result codes of the codec cores in this folder. The cores are plain functions and structs that
// know nothing of the pipeline's interfaces; the adapters convert these codes at their border.
#pragma once

enum ESzResult : int {
    SZ_OK = 0,
    SZ_ERROR_DATA = 1,         // corrupt data
    SZ_ERROR_MEM = 2,          // an allocation failed
    SZ_ERROR_CRC = 3,          // a checksum did not match
    SZ_ERROR_UNSUPPORTED = 4,  // properties or features this decoder does not handle
    SZ_ERROR_PARAM = 5,        // bad arguments from the caller
    SZ_ERROR_INPUT_EOF = 6,    // the input ended before the data did
    SZ_ERROR_OUTPUT_EOF = 7,   // the output has no room for the data
    SZ_ERROR_READ = 8,         // the read callback failed
    SZ_ERROR_WRITE = 9,        // the write callback took fewer bytes than offered
    SZ_ERROR_PROGRESS = 10,    // the progress callback asked to stop
    SZ_ERROR_FAIL = 11,        // anything else
    SZ_ERROR_THREAD = 12,      // a thread or an event could not be made
};
