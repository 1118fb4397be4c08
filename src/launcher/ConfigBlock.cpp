/*
 * Finds the installer's settings text between two markers in the running image's read-only bytes
 * and turns it into name/value pairs. LoadConfigBlock wraps the image in an IConfigBytes reader
 * that walks forward from offset 0, and ScanConfigBlock pulls fixed 4096-byte windows from it,
 * carrying any unmatched tail over to the next read. ParseConfigText then runs the shared grammar
 * and copies its UTF-16 units into CWideString entries, which FindConfigEntry and ConfigValueOf
 * search by exact ASCII name.
 */
#include "launcher/ConfigBlock.h"

#include <cstring>

#include "launcher/ConfigGrammar.h"

namespace {

char g_startMarkerBytes[] = ",!@Install@!UTF-8!";
char g_endMarkerBytes[] = ",!@InstallEnd@!";

struct CMarkerInitializer {
    CMarkerInitializer()
    {
        g_startMarkerBytes[0] = ';';
        g_endMarkerBytes[0] = ';';
    }
} g_markerInitializer;

constexpr uint32_t kWindowSize = 4096;
// The scan gives up once this much of the file has been passed over.
constexpr uint64_t kScanLimit = 0x100000;

// The image's read-only bytes at their file offsets, from the start.
class CImageConfigBytes : public IConfigBytes {
public:
    explicit CImageConfigBytes(const CMappedImage& image) : m_image(image) {}

    bool ReadNext(char* data, uint32_t size, uint32_t& got) override
    {
        // This reader never reports a failed read: the image decides the count, the offset moves
        // on by exactly that, and a count of 0 is taken as the end.
        got = m_image.ReadReadOnlyPart(m_offset, reinterpret_cast<uint8_t*>(data), size);
        m_offset += got;
        return true;
    }

private:
    const CMappedImage& m_image;
    uint64_t m_offset = 0;
};

void CopyUnits(const std::u16string& units, CWideString& out)
{
    // One wchar_t per UTF-16 unit, so a surrogate pair stays two units.
    wchar_t* buffer = out.GetBuffer(static_cast<uint32_t>(units.size()));
    for (size_t i = 0; i < units.size(); i++)
        buffer[i] = static_cast<wchar_t>(units[i]);
    out.ReleaseBuffer(static_cast<uint32_t>(units.size()));
}

// Asks until `size` bytes have come or the bytes end.
bool ReadWindow(IConfigBytes& bytes, char* data, uint32_t size, uint32_t& got)
{
    got = 0;
    while (got < size) {
        uint32_t count = 0;
        if (!bytes.ReadNext(data + got, size - got, count))
            return false;
        // A zero count ends the bytes; the window comes back partly filled and the caller sees a
        // short `got`.
        if (count == 0)
            break;
        got += count;
    }
    return true;
}

}  // namespace

const char* const g_configStartMarker = g_startMarkerBytes;
const char* const g_configEndMarker = g_endMarkerBytes;

bool LoadConfigBlock(const CMappedImage& image, const char* startMarker, const char* endMarker,
                     CByteString& text)
{
    CImageConfigBytes bytes(image);
    return ScanConfigBlock(bytes, startMarker, endMarker, text);
}

bool ScanConfigBlock(IConfigBytes& bytes, const char* startMarker, const char* endMarker,
                     CByteString& text)
{
    text.Empty();

    const uint32_t startLength = static_cast<uint32_t>(std::strlen(startMarker));
    const uint32_t endLength = static_cast<uint32_t>(std::strlen(endMarker));
    char window[kWindowSize];
    uint32_t held = 0;
    uint64_t consumed = 0;
    bool inside = false;
    for (;;) {
        uint32_t got = 0;
        // New bytes go after the carried-over tail, so a marker split between two reads still
        // matches.
        if (!ReadWindow(bytes, window + held, kWindowSize - held, got))
            return false;
        if (got == 0)
            return true;
        held += got;

        uint32_t position = 0;
        for (;;) {
            if (!inside) {
                // Too few bytes left to hold a whole marker wait for the next read. Example: with
                // 4096 bytes held and no start marker found, the last comparison is at 4078,
                // position stops at 4079, and 17 bytes move to the front.
                if (held - position < startLength)
                    break;
                if (std::memcmp(window + position, startMarker, startLength) == 0) {
                    inside = true;
                    position += startLength;
                } else {
                    position++;
                }
            } else {
                if (held - position < endLength)
                    break;
                if (std::memcmp(window + position, endMarker, endLength) == 0)
                    return true;
                // A zero byte inside the block fails the whole scan instead of ending the text.
                if (window[position] == 0)
                    return false;
                text.AppendByte(window[position]);
                position++;
            }
        }
        std::memmove(window, window + position, held - position);
        held -= position;
        consumed += position;
        // `consumed` counts only bytes shifted out, so the limit is checked once per window. Past
        // it, an empty text (no block found, or an empty one) is success, and a partly collected
        // block is failure.
        if (consumed > kScanLimit)
            return text.IsEmpty();
    }
}

bool SkipConfigSpace(const CByteString& text, uint32_t& position)
{
    return SkipConfigBlanks(text.Ptr(), text.Len(), position);
}

bool ParseConfigText(const CByteString& text, std::vector<CConfigEntry>& entries)
{
    entries.clear();
    std::vector<CConfigSyntaxEntry> parsed;
    CConfigSyntaxFailure failure;
    // Entries parsed before a failure are still copied, so `entries` may be non-empty when false
    // comes back.
    const bool ok = ParseConfigSyntax(text.Ptr(), text.Len(), parsed, failure);
    for (const CConfigSyntaxEntry& pair : parsed) {
        CConfigEntry entry;
        CopyUnits(pair.name, entry.name);
        CopyUnits(pair.value, entry.value);
        entries.push_back(std::move(entry));
    }
    return ok;
}

int FindConfigEntry(const std::vector<CConfigEntry>& entries, const char* name)
{
    // A linear search; with duplicate names the first one wins.
    for (size_t i = 0; i < entries.size(); i++)
        if (EqualsAscii(entries[i].name.Ptr(), name))
            return static_cast<int>(i);
    return -1;
}

CWideString ConfigValueOf(const std::vector<CConfigEntry>& entries, const char* name)
{
    const int index = FindConfigEntry(entries, name);
    // A missing name and an empty value both give an empty string.
    return index < 0 ? CWideString() : entries[static_cast<size_t>(index)].value;
}
