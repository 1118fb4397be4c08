#include "output/DigestManifest.h"

#include <windows.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "output/ManifestReader.h"
#include "platform/FileHandle.h"

namespace {

// The program's own file as the launcher opened it, for a digest table that an installer keeps
// after its archive: read through that handle only, never by path.
class COwnFileDigestTable : public IManifestDigestTable {
public:
    void Use(const CFileHandle* file) { m_file = file; }

    bool ReadAt(uint64_t offset, uint8_t* out, size_t size) override
    {
        // Positional reads: the archive is read through the same handle on another thread.
        UINT32 got = 0;
        return m_file != nullptr && size <= CFileHandle::kMaxTransferSize &&
               m_file->ReadAllAt(offset, out, static_cast<UINT32>(size), got) && got == size;
    }

private:
    const CFileHandle* m_file = nullptr;  // borrowed; null until the launcher gives it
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

void UseProgramFileForDigests(const CFileHandle* file)
{
    State().ownFile.Use(file);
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
