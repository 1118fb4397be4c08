/*
 * Builds JSON lines and appends them to one log file. CEvent grows an open object key by key,
 * JsonQuote and Utf8 prepare its strings, and WriteEventText puts each line and its newline in the
 * file under a lock. OpenEventLog must succeed first; until then writes are dropped.
 */
#include "fuzz/EventLog.h"

#include <windows.h>

#include <cstdio>

namespace {

HANDLE g_log = INVALID_HANDLE_VALUE;
SRWLOCK g_logLock = SRWLOCK_INIT;

}  // namespace

std::string Utf8(const std::wstring& text)
{
    if (text.empty())
        return std::string();
    // Two calls are made: the first only measures the UTF-8 length, and the second fills a string
    // of that size.
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                             nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &narrow[0],
                          length, nullptr, nullptr);
    return narrow;
}

std::string JsonQuote(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// The object is left open and Text adds the closing brace, so Add may be called at any time.
CEvent::CEvent(const char* kind) : m_text("{\"event\":" + JsonQuote(kind))
{
}

CEvent& CEvent::Add(const char* key, const std::string& value)
{
    return AddRaw(key, JsonQuote(value));
}

CEvent& CEvent::Add(const char* key, const std::wstring& value)
{
    return AddRaw(key, JsonQuote(Utf8(value)));
}

CEvent& CEvent::Add(const char* key, int64_t value)
{
    return AddRaw(key, std::to_string(value));
}

CEvent& CEvent::Add(const char* key, uint64_t value)
{
    return AddRaw(key, std::to_string(value));
}

CEvent& CEvent::Add(const char* key, double value)
{
    char text[32];
    // Three decimals are kept: 2.5 becomes "2.500".
    std::snprintf(text, sizeof(text), "%.3f", value);
    return AddRaw(key, text);
}

CEvent& CEvent::AddRaw(const char* key, const std::string& json)
{
    m_text += "," + JsonQuote(key) + ":" + json;
    return *this;
}

bool OpenEventLog(const std::wstring& path)
{
    // FILE_APPEND_DATA puts every write at the end, OPEN_ALWAYS keeps an existing log, and the
    // sharing flags let other readers open the file meanwhile.
    g_log = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return g_log != INVALID_HANDLE_VALUE;
}

void WriteEventText(const char* text, size_t size)
{
    if (g_log == INVALID_HANDLE_VALUE)
        return;
    ::AcquireSRWLockExclusive(&g_logLock);
    // The lock keeps a line and its newline together when several threads write at once.
    DWORD written = 0;
    ::WriteFile(g_log, text, static_cast<DWORD>(size), &written, nullptr);
    ::WriteFile(g_log, "\n", 1, &written, nullptr);
    ::ReleaseSRWLockExclusive(&g_logLock);
}

void WriteEvent(const CEvent& event)
{
    const std::string text = event.Text();
    WriteEventText(text.data(), text.size());
}
