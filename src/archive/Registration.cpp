#include "archive/Registration.h"

#include "archive/7zArchiveHandler.h"
#include "archive/SevenZipFormat.h"

// The table and the 7z format's registration live in one file: whoever looks a format up links
// this object and with it the registration (a registrar alone in a file would be dropped by the
// linker, since nothing refers to it).

namespace {

CRegistrationTable<CFormatEntry> g_formatTable;  // zero-initialised before any initialiser runs

}  // namespace

// Kept with its first byte one too high, so that the program file never holds the signature:
// searching the program's own file for an appended archive must find no false candidate here.
using NArchive::N7z::kSignature;
BYTE g_7zSignature[NArchive::N7z::kSignatureSize] = {kSignature[0] + 1, kSignature[1],
                                                     kSignature[2],     kSignature[3],
                                                     kSignature[4],     kSignature[5]};

void RegisterFormat(const CFormatEntry* entry)
{
    g_formatTable.Add(entry);
}

const CRegistrationTable<CFormatEntry>& RegisteredFormats()
{
    return g_formatTable;
}

const BYTE* SevenZipSignature()
{
    return g_7zSignature;
}

namespace {

IArchiveHandler* Create7zHandler()
{
    return NArchive::N7z::Create7zArchiveHandler();
}

const CFormatEntry k7zFormat = {
    /*flags=*/0x0008,
    /*formatId=*/7,
    /*signatureSize=*/NArchive::N7z::kSignatureSize,
    /*signatureOffset=*/0,
    g_7zSignature,
    "7z",
    /*extensions=*/"7z",
    /*additionalExtensions=*/nullptr,
    Create7zHandler,
    /*reservedFunction1=*/nullptr,
    /*reservedFunction2=*/nullptr,
};

struct C7zFormatRegistration {
    C7zFormatRegistration()
    {
        // Through a volatile access, so that the compiler cannot fold the correction into the
        // stored bytes and put the real signature into the program file after all.
        volatile BYTE* first = &g_7zSignature[0];
        *first = static_cast<BYTE>(*first - 1);
        RegisterFormat(&k7zFormat);
    }
};
const C7zFormatRegistration g_7zFormatRegistration;

}  // namespace
