/*
 * Builds and shows the launcher's error boxes: a plain one with a fixed caption, and one for a
 * failed extraction whose text comes from a resource string, the extraction's own message or the
 * system's description of the code.
 */
#include "launcher/Messages.h"

#include "platform/ResourceText.h"
#include "resources/ResourceIds.h"

void ShowInstallerError(const wchar_t* text)
{
    ::MessageBoxW(nullptr, text, L"Vellicor Installer", MB_ICONERROR);
}

CWideString DescribeSystemError(DWORD code)
{
    wchar_t* buffer = nullptr;
    // The system allocates the buffer itself, and it is released with LocalFree below.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
        nullptr, code, /*languageId=*/0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    CWideString text;
    if (length != 0 && buffer != nullptr)
        text = CWideString(buffer, length);
    if (buffer != nullptr)
        ::LocalFree(buffer);
    // Only one trailing CR LF pair is cut.
    if (text.Len() >= 2 && text[text.Len() - 2] == L'\r' && text[text.Len() - 1] == L'\n')
        text.Delete(text.Len() - 2, 2);
    if (!text.IsEmpty())
        return text;

    static const wchar_t kHex[] = L"0123456789ABCDEF";
    CWideString fallback(L"Error #");
    // Eight nibbles, highest first: code 5 gives "Error #00000005".
    for (int shift = 28; shift >= 0; shift -= 4)
        fallback += kHex[(code >> shift) & 0xF];
    return fallback;
}

void ReportExtractionFailure(HRESULT result, const CWideString& message, bool dataError,
                             bool assumeYes)
{
    if (assumeYes)
        return;
    CWideString text = message;
    if (result == S_FALSE || dataError) {
        text = LoadResourceText(IDS_EXTRACTION_DATA_ERROR);
        // E_FAIL matters only when the resource string is empty and the system text is used
        // instead.
        result = E_FAIL;
    } else if (result == E_ABORT) {
        return;
    }
    if (text.IsEmpty())
        text = DescribeSystemError(static_cast<DWORD>(result));
    const CWideString caption = LoadResourceText(IDS_EXTRACTION_FAILED_CAPTION);
    ::MessageBoxW(nullptr, text, caption, MB_SYSTEMMODAL | MB_ICONERROR);
}
