// The format registry of one run: the registered archive formats as the opening tries them.
#pragma once

#include <windows.h>

#include <vector>

#include "archive/ArchiveInterfaces.h"
#include "archive/Registration.h"
#include "base/ComPtr.h"
#include "base/UnknownImpl.h"
#include "platform/WideString.h"

// An extension of a format with its optional additional extension (empty when none).
struct CExtensionPair {
    CWideString extension;
    CWideString additionalExtension;
};

// One format of the registry, copied and widened from its CFormatEntry.
struct CFormatInfo {
    UINT16 flags = 0;
    UINT8 formatId = 0;
    UINT8 signatureSize = 0;
    UINT16 signatureOffset = 0;
    CreateHandlerFunction createHandler = nullptr;
    CWideString name;
    std::vector<CExtensionPair> extensions;

    // Index of the first pair whose extension equals `extension` without regard to case, or -1.
    int FindExtension(const wchar_t* extension) const;
};

// Splits `text` at blanks (U+0020) into non-empty words; a null text gives none.
std::vector<CWideString> SplitAtBlanks(const char* text);

// Makes the CFormatInfo of `entry`: copied fields, the widened name, and one extension pair per
// extension word whose second element is the additional word of the same place (empty when
// there is none or when that word is "*").
CFormatInfo MakeFormatInfo(const CFormatEntry& entry);

// Reference-counted; answers QueryInterface only for IUnknown. Created with a count of 0 (the
// creator takes the first reference), filled by LoadFormats, then only read, so the extraction
// thread may borrow it. The codec table stays global (decoding/CodecTable.h).
class CFormatRegistry : public CUnknownOnlyImpl<> {
public:
    // Replaces the format list by one CFormatInfo per registered handler, in registration order.
    // Returns 0; running out of memory throws.
    HRESULT LoadFormats();
    // As LoadFormats, from a given table.
    HRESULT LoadFormatsFrom(const CRegistrationTable<CFormatEntry>& table);

    UINT32 FormatCount() const { return static_cast<UINT32>(m_formats.size()); }
    // `index` must be below FormatCount().
    const CFormatInfo& Format(UINT32 index) const { return m_formats[index]; }

    // Makes a handler of format `index` (below FormatCount()), takes one reference on it and
    // stores it in `handler` (releasing what that held). S_OK; E_OUTOFMEMORY when the creating
    // function throws.
    HRESULT CreateHandler(UINT32 index, CComPtr<IArchiveHandler>& handler) const;

private:
    ~CFormatRegistry() override = default;

    std::vector<CFormatInfo> m_formats;  // in registration order
};
