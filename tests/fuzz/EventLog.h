// The harness's report to scripts/fuzz: one JSON object per line in a file that survives the
// harness (each line goes to the file as it is written, so a crash loses nothing before it).
#pragma once

#include <cstdint>
#include <string>

// Builds one JSON object.
class CEvent {
public:
    explicit CEvent(const char* kind);
    CEvent& Add(const char* key, const std::string& value);
    CEvent& Add(const char* key, const std::wstring& value);
    CEvent& Add(const char* key, const char* value) { return Add(key, std::string(value)); }
    CEvent& Add(const char* key, int64_t value);
    CEvent& Add(const char* key, uint64_t value);
    CEvent& Add(const char* key, int value) { return Add(key, static_cast<int64_t>(value)); }
    CEvent& Add(const char* key, double value);
    CEvent& AddRaw(const char* key, const std::string& json);
    std::string Text() const { return m_text + "}"; }

private:
    std::string m_text;
};

// Opens the log (appending). False when it cannot be opened.
bool OpenEventLog(const std::wstring& path);
// Writes one line; safe from any thread and from the crash handler (no allocation after the
// text is built).
void WriteEvent(const CEvent& event);
void WriteEventText(const char* text, size_t size);

std::string JsonQuote(const std::string& text);
std::string Utf8(const std::wstring& text);
