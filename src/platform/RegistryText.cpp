/*
 * Reads a REG_SZ or REG_EXPAND_SZ value in two queries: the first learns the type and the byte
 * size, the second fills a buffer one character larger, which is always terminated afterwards.
 * Expandable text then goes through ExpandEnvironmentStringsW, again sized first and filled
 * second. CRegistryKey closes the key on every return path.
 */
#include "platform/RegistryText.h"

#include <vector>

namespace {

// Closes the key however the read ends.
class CRegistryKey {
public:
    CRegistryKey() = default;
    CRegistryKey(const CRegistryKey&) = delete;
    CRegistryKey& operator=(const CRegistryKey&) = delete;
    ~CRegistryKey()
    {
        if (m_key != nullptr)
            ::RegCloseKey(m_key);
    }

    bool Open(HKEY root, const wchar_t* subKey)
    {
        // Asks only for KEY_QUERY_VALUE, which is all that the two value queries need.
        return ::RegOpenKeyExW(root, subKey, /*ulOptions=*/0, KEY_QUERY_VALUE, &m_key) ==
               ERROR_SUCCESS;
    }
    HKEY Get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

bool Expand(const std::vector<wchar_t>& text, CWideString& value)
{
    // With no buffer the call returns the size required, terminator included; 0 means the call
    // failed.
    const DWORD needed = ::ExpandEnvironmentStringsW(text.data(), nullptr, 0);
    if (needed == 0)
        return false;
    std::vector<wchar_t> expanded(needed);
    if (::ExpandEnvironmentStringsW(text.data(), expanded.data(), needed) == 0)
        return false;
    value = expanded.data();
    return true;
}

}  // namespace

bool ReadRegistryText(HKEY root, const wchar_t* subKey, const wchar_t* valueName,
                      CWideString& value)
{
    CRegistryKey key;
    if (!key.Open(root, subKey))
        return false;
    DWORD type = 0;
    DWORD size = 0;
    // The null data pointer makes this query report only the type and the byte size.
    if (::RegQueryValueExW(key.Get(), valueName, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    // The stored text need not end with a zero: room for one more is kept zeroed.
    std::vector<wchar_t> text(size / sizeof(wchar_t) + 1, L'\0');
    if (::RegQueryValueExW(key.Get(), valueName, nullptr, &type,
                           reinterpret_cast<BYTE*>(text.data()), &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    // The value may change between the two queries, so the index is clamped to the last slot.
    // Example: 10 bytes give 5 characters and a vector of 6, so text[5] is set to zero.
    text[size / sizeof(wchar_t) < text.size() ? size / sizeof(wchar_t) : text.size() - 1] = L'\0';
    if (type == REG_EXPAND_SZ) {
        if (!Expand(text, value))
            return false;
    } else {
        value = text.data();
    }
    // A value that is present but empty after expansion also counts as a failure.
    return !value.IsEmpty();
}
