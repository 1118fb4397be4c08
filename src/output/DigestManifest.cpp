#include "output/DigestManifest.h"

#include <windows.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "output/ManifestReader.h"
#include "platform/FileHandle.h"

namespace {

// The program's own file, opened at the first read, for a digest table that an installer keeps
// after its archive. The running image keeps the file from being changed while it is open.
class COwnFileDigestTable : public IManifestDigestTable {
public:
    bool ReadAt(uint64_t offset, uint8_t* out, size_t size) override
    {
        if (!m_file.IsOpen() && !OpenOwnFile())
            return false;
        // A read at an explicit offset: the handle's file pointer is shared by nobody.
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD got = 0;
        return size <= CFileHandle::kMaxTransferSize &&
               ::ReadFile(m_file.Get(), out, static_cast<DWORD>(size), &got, &at) && got == size;
    }

private:
    bool OpenOwnFile()
    {
        std::vector<wchar_t> buffer(MAX_PATH + 1);
        for (;;) {
            const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(),
                                                      static_cast<DWORD>(buffer.size()));
            if (length == 0)
                return false;
            if (length < buffer.size())
                break;
            if (buffer.size() > 32768)
                return false;
            buffer.resize(buffer.size() * 2);
        }
        // Past MAX_PATH only the extended form opens; it takes no relative parts, which a
        // module path never has.
        const wchar_t* path = buffer.data();
        CWideString extended;
        if (std::wcslen(path) >= MAX_PATH && std::wcsncmp(path, L"\\\\?\\", 4) != 0) {
            const bool share = std::wcsncmp(path, L"\\\\", 2) == 0;
            extended = share ? L"\\\\?\\UNC\\" : L"\\\\?\\";
            extended += share ? path + 2 : path;
            path = extended.Ptr();
        }
        return m_file.OpenForReading(path, /*shareWrite=*/false);
    }

    CFileHandle m_file;
};

struct CManifestState {
    std::vector<uint8_t> installed;  // the copy of an installed blob; empty otherwise
    bool wasInstalled = false;       // set once a blob was installed: the section is not read
    COwnFileDigestTable ownFile;
    CManifestReader reader;
    bool opened = false;  // the reader holds a manifest that passed its checks
};

CManifestState& State()
{
    static CManifestState state;
    return state;
}

// The manifest section of the running program, as the loader mapped it. The image's headers
// were checked by the loader; only the section's own extent is taken from them.
void OpenOwnSection(CManifestState& state)
{
    const uint8_t* base = reinterpret_cast<const uint8_t*>(::GetModuleHandleW(nullptr));
    if (base == nullptr)
        return;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; i++, section++) {
        if (std::memcmp(section->Name, NManifestFormat::kSectionName, IMAGE_SIZEOF_SHORT_NAME) != 0)
            continue;
        state.opened = state.reader.Open(base + section->VirtualAddress, section->Misc.VirtualSize,
                                         &state.ownFile);
        return;
    }
}

std::string StoredPathOf(const wchar_t* itemPath)
{
    std::string path;
    NManifestFormat::AppendPathBytes(itemPath, std::wcslen(itemPath), path);
    return path;
}

const CManifestReader& CurrentManifest()
{
    CManifestState& state = State();
    // Thread-safe once: the first lookup may come from any extraction thread.
    static const bool opened = [&state] {
        if (!state.wasInstalled)
            OpenOwnSection(state);
        return true;
    }();
    (void)opened;
    return state.reader;
}

}  // namespace

CByteVector FindExpectedDigest(const wchar_t* itemPath)
{
    uint32_t entryIndex = 0;
    CByteVector digest;
    FindManifestEntry(itemPath, entryIndex, digest);
    return digest;
}

uint32_t ManifestEntryCount()
{
    return CurrentManifest().EntryCount();
}

bool FindManifestEntry(const wchar_t* itemPath, uint32_t& entryIndex, CByteVector& digest,
                       uint64_t& size)
{
    const CManifestReader& manifest = CurrentManifest();
    const std::string path = StoredPathOf(itemPath);
    CStoredEntry entry;
    const uint32_t index = manifest.LowerBound(reinterpret_cast<const uint8_t*>(path.data()),
                                               path.size(), entry);
    uint8_t bytes[NManifestFormat::kDigestSize];
    if (index >= manifest.EntryCount() || entry.path != path || entry.isFolder ||
        !manifest.ReadDigest(index, bytes))
        return false;
    CByteVector found;
    for (uint8_t byte : bytes)
        found.Add(byte);
    digest = found;
    entryIndex = index;
    size = entry.size;
    return true;
}

bool FindManifestEntry(const wchar_t* itemPath, uint32_t& entryIndex, CByteVector& digest)
{
    uint64_t size = 0;
    return FindManifestEntry(itemPath, entryIndex, digest, size);
}

bool IsListedEmptyFolder(const wchar_t* itemPath)
{
    const CManifestReader& manifest = CurrentManifest();
    const std::string path = StoredPathOf(itemPath);
    CStoredEntry entry;
    const uint32_t index = manifest.LowerBound(reinterpret_cast<const uint8_t*>(path.data()),
                                               path.size(), entry);
    return index < manifest.EntryCount() && entry.path == path && entry.isFolder;
}

bool HasListedEntryBelow(const wchar_t* folderPath)
{
    const CManifestReader& manifest = CurrentManifest();
    const std::string prefix = StoredPathOf(folderPath) + '\\';
    // Every path that begins with the prefix sorts at or after it, and the first path at or
    // after it begins with it when any does.
    CStoredEntry entry;
    const uint32_t index = manifest.LowerBound(reinterpret_cast<const uint8_t*>(prefix.data()),
                                               prefix.size(), entry);
    return index < manifest.EntryCount() && entry.path.compare(0, prefix.size(), prefix) == 0;
}

bool IsListedFile(uint32_t entryIndex)
{
    const CManifestReader& manifest = CurrentManifest();
    return entryIndex < manifest.EntryCount() && !manifest.ReadEntryAt(entryIndex).isFolder;
}

uint64_t ManifestFileBytes()
{
    return CurrentManifest().FileBytes();
}

bool ManifestLargestDictionary(uint64_t& bytes)
{
    const CManifestReader& manifest = CurrentManifest();
    if (!State().opened) {
        bytes = 0;
        return true;
    }
    if (!manifest.LargestDictionary())
        return false;
    bytes = *manifest.LargestDictionary();
    return true;
}

bool IsFirstEntryForItsPath(uint32_t entryIndex)
{
    const CManifestReader& manifest = CurrentManifest();
    if (entryIndex >= manifest.EntryCount())
        return false;
    // Entries are sorted by path and equal paths keep their order, so an entry is the first
    // for its path unless the one before it has the same path.
    return entryIndex == 0 || manifest.ReadPath(entryIndex - 1) != manifest.ReadPath(entryIndex);
}

bool InstallDigestManifest(const uint8_t* blob, size_t size)
{
    if (blob == nullptr)
        return false;
    std::vector<uint8_t> copy(blob, blob + size);
    CManifestReader candidate;
    if (!candidate.Open(copy.data(), copy.size()))
        return false;
    CManifestState& state = State();
    state.reader.Close();
    state.installed.swap(copy);
    state.wasInstalled = true;
    // The vector's buffer moved with the swap, so the reader opens the kept copy.
    state.opened = state.reader.Open(state.installed.data(), state.installed.size());
    return state.opened;
}
