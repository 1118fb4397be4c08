/*
 * Builds the run's format list from the registration table, widening each entry's name and its
 * blank-separated extension strings, and creates handlers by index.
 */
#include "archive/FormatRegistry.h"

int CFormatInfo::FindExtension(const wchar_t* extension) const
{
    for (size_t i = 0; i < extensions.size(); i++) {
        if (EqualsNoCase(extensions[i].extension, extension))
            return static_cast<int>(i);
    }
    return -1;
}

std::vector<CWideString> SplitAtBlanks(const char* text)
{
    std::vector<CWideString> words;
    if (text == nullptr)
        return words;
    CWideString word;
    for (const char* p = text; *p != 0; p++) {
        if (*p != ' ') {
            // Each byte is widened as unsigned, so bytes 0x80 to 0xFF become those code points
            // rather than sign-extended values.
            word += static_cast<wchar_t>(static_cast<unsigned char>(*p));
        } else if (!word.IsEmpty()) {
            words.push_back(word);
            word.Empty();
        }
    }
    if (!word.IsEmpty())
        words.push_back(word);
    return words;
}

CFormatInfo MakeFormatInfo(const CFormatEntry& entry)
{
    CFormatInfo info;
    info.flags = entry.flags;
    info.formatId = entry.formatId;
    info.signatureSize = entry.signatureSize;
    info.signatureOffset = entry.signatureOffset;
    info.createHandler = entry.createHandler;
    info.name = CWideString(entry.name);
    const std::vector<CWideString> extensions = SplitAtBlanks(entry.extensions);
    const std::vector<CWideString> additional = SplitAtBlanks(entry.additionalExtensions);
    for (size_t i = 0; i < extensions.size(); i++) {
        CExtensionPair pair;
        pair.extension = extensions[i];
        // Additional words are paired by position. Extensions "a b c" with additional "x *" give a
        // with x, and b and c with none.
        if (i < additional.size() && !EqualsAscii(additional[i], "*"))
            pair.additionalExtension = additional[i];
        info.extensions.push_back(pair);
    }
    return info;
}

HRESULT CFormatRegistry::LoadFormats()
{
    return LoadFormatsFrom(RegisteredFormats());
}

HRESULT CFormatRegistry::LoadFormatsFrom(const CRegistrationTable<CFormatEntry>& table)
{
    // Clearing first makes a repeated load replace the list instead of appending to it.
    m_formats.clear();
    for (UINT32 i = 0; i < table.count; i++)
        m_formats.push_back(MakeFormatInfo(*table.entries[i]));
    return S_OK;
}

HRESULT CFormatRegistry::CreateHandler(UINT32 index, CComPtr<IArchiveHandler>& handler) const
{
    // If the creating function throws, the assignment never happens, so `handler` keeps what it
    // held.
    try {
        handler = m_formats[index].createHandler();
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}
