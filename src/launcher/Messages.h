// What the launcher shows the user, and the texts it builds for that.
#pragma once

#include <windows.h>

#include "platform/WideString.h"

// Error box with no owner, caption "Vellicor Installer", MB_ICONERROR. The caller skips it
// under "-y".
void ShowInstallerError(const wchar_t* text);

// The system's text for `code` without a trailing CR LF, or "Error #" and the code as eight
// upper-case hexadecimal digits when the system has none.
CWideString DescribeSystemError(DWORD code);

// How a failed extraction reaches the user: nothing under "-y" or after a cancel; string 8 for a
// data error (S_FALSE or the flag), the extraction's own message, or the system text, under
// string 7 as caption, system-modal.
void ReportExtractionFailure(HRESULT result, const CWideString& message, bool dataError,
                             bool assumeYes);
