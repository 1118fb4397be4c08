#include "platform/ResourceText.h"

#include "platform/ProgramInstance.h"

CWideString LoadResourceText(UINT number)
{
    for (uint32_t size = 256;; size *= 2) {
        CWideString text;
        wchar_t* buffer = text.GetBuffer(size);
        const int length = ::LoadStringW(g_programInstance, number, buffer, static_cast<int>(size));
        if (length <= 0)
            return CWideString();
        // A text that fills the buffer to the last slot may have been cut.
        if (static_cast<uint32_t>(length) < size - 1) {
            text.ReleaseBuffer(static_cast<uint32_t>(length));
            return text;
        }
    }
}
