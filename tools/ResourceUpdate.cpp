/*
 * Edits the resources of a loaded PE image. It finds the section that begins at the resource
 * directory and reads its tree into a flat list. It then swaps the program's icon group and
 * rewrites the version strings in that list, rebuilds the section, and hands it to CPeImage. Every
 * edit works on a local list and on a copy of the image, which is assigned back only when all
 * steps succeed. ReadProgramVersion reuses the lookup and reading steps without changing anything.
 */
#include "ResourceUpdate.h"

#include <algorithm>
#include <set>

#include "InstallerAssembler.h"
#include "ResourceTree.h"

namespace {

// The only sections the linker puts behind the resources; their contents hold no address of
// their own.
const std::vector<std::string> kMovableSections = {".reloc"};

uint32_t Load16(const std::vector<uint8_t>& bytes, size_t at)
{
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8;
}

uint32_t Load32(const std::vector<uint8_t>& bytes, size_t at)
{
    return Load16(bytes, at) | Load16(bytes, at + 2) << 16;
}

// Only a section that starts exactly at the resource directory's RVA counts; a zero RVA means
// there is no resource directory and matches nothing.
int ResourceSection(const CPeImage& image, std::string& error)
{
    const uint32_t rva = image.DirectoryRva(kPeDirectoryResource);
    for (size_t i = 0; i < image.Sections().size(); ++i) {
        if (image.Sections()[i].m_virtualAddress == rva && rva != 0)
            return static_cast<int>(i);
    }
    error = "the program has no resource section of its own";
    return -1;
}

bool ReadSectionResources(const CPeImage& image, int index, std::vector<CResource>& resources,
                          std::string& error)
{
    const CPeSection& section = image.Sections()[static_cast<size_t>(index)];
    // Takes the smaller of raw and virtual size: bytes past the virtual size are file padding, and
    // bytes past the raw size are not in the file.
    const std::vector<uint8_t> bytes(image.Bytes().begin() + section.m_rawPointer,
                                     image.Bytes().begin() + section.m_rawPointer +
                                         std::min(section.m_rawSize, section.m_virtualSize));
    if (!ReadResources(bytes, section.m_virtualAddress, resources, error)) {
        error = "the program's resources: " + error;
        return false;
    }
    return true;
}

// Replaces the program's icon group by the images of an .ico file.
bool ReplaceIcon(std::vector<CResource>& resources, const std::filesystem::path& path,
                 std::string& error)
{
    std::vector<uint8_t> ico;
    if (!ReadWholeFile(path, "icon", ico, error))
        return false;
    const std::string bad = "not an icon file (.ico): " + path.u8string();
    // An .ico starts with a reserved zero, type 1 and a non-zero image count, followed by 16 bytes
    // per image, all of which must lie in the file.
    if (ico.size() < 6 || Load16(ico, 0) != 0 || Load16(ico, 2) != 1 || Load16(ico, 4) == 0) {
        error = bad;
        return false;
    }
    const uint32_t count = Load16(ico, 4);
    if (6 + 16 * static_cast<size_t>(count) > ico.size()) {
        error = bad;
        return false;
    }
    // The old group, its language and the icons it names go.
    CResourceId language = CResourceId::Number(0x409);
    std::set<uint32_t> oldIcons;
    for (const CResource& resource : resources) {
        if (resource.m_type == CResourceId::Number(kResourceGroupIcon) &&
            resource.m_name == CResourceId::Number(kProgramIconGroup)) {
            language = resource.m_language;
            const std::vector<uint8_t>& group = resource.m_data;
            // A group holds a 6-byte header and then 14-byte entries whose last two bytes are an
            // icon's id; entries that do not fit are skipped rather than failing.
            for (size_t i = 0; group.size() >= 6 && i < Load16(group, 4); ++i) {
                if (6 + 14 * (i + 1) <= group.size())
                    oldIcons.insert(Load16(group, 6 + 14 * i + 12));
            }
        }
    }
    resources.erase(
        std::remove_if(resources.begin(), resources.end(),
                       [&](const CResource& resource) {
                           return (resource.m_type == CResourceId::Number(kResourceGroupIcon) &&
                                   resource.m_name == CResourceId::Number(kProgramIconGroup)) ||
                                  (resource.m_type == CResourceId::Number(kResourceIcon) &&
                                   !resource.m_name.m_isName &&
                                   oldIcons.count(resource.m_name.m_number) != 0);
                       }),
        resources.end());
    // Ids of the icons that stay, including those of other groups, so that new ids never collide
    // with them.
    std::set<uint32_t> usedIcons;
    for (const CResource& resource : resources) {
        if (resource.m_type == CResourceId::Number(kResourceIcon) && !resource.m_name.m_isName) {
            usedIcons.insert(resource.m_name.m_number);
        }
    }
    CResource group;
    group.m_type = CResourceId::Number(kResourceGroupIcon);
    group.m_name = CResourceId::Number(kProgramIconGroup);
    group.m_language = language;
    group.m_data.assign(ico.begin(), ico.begin() + 6);
    // New ids take the lowest free numbers from 1: with icons 1, 2 and 5 left, three images get
    // ids 3, 4 and 6.
    uint32_t nextId = 1;
    for (uint32_t i = 0; i < count; ++i) {
        const size_t entry = 6 + 16 * static_cast<size_t>(i);
        const uint32_t size = Load32(ico, entry + 8);
        const uint32_t offset = Load32(ico, entry + 12);
        // Each image must start after the directory entries and end inside the file. On failure
        // the list is already partly changed, but it is local to UpdateResources and is discarded.
        if (size == 0 || offset < 6 + 16 * count || uint64_t{offset} + size > ico.size()) {
            error = bad + " (image " + std::to_string(i + 1) + " lies outside the file)";
            return false;
        }
        while (usedIcons.count(nextId) != 0)
            ++nextId;
        usedIcons.insert(nextId);
        CResource image;
        image.m_type = CResourceId::Number(kResourceIcon);
        image.m_name = CResourceId::Number(nextId);
        image.m_language = language;
        image.m_data.assign(ico.begin() + offset, ico.begin() + offset + size);
        resources.push_back(std::move(image));
        // The group's entry: the file's first 12 bytes of the entry, then the icon's id.
        group.m_data.insert(group.m_data.end(), ico.begin() + static_cast<std::ptrdiff_t>(entry),
                            ico.begin() + static_cast<std::ptrdiff_t>(entry + 12));
        // The id in two little-endian bytes takes the place of the file's 4-byte offset, so each
        // group entry is 14 bytes.
        group.m_data.push_back(static_cast<uint8_t>(nextId));
        group.m_data.push_back(static_cast<uint8_t>(nextId >> 8));
    }
    resources.push_back(std::move(group));
    return true;
}

bool ChangeVersion(std::vector<CResource>& resources,
                   const std::vector<std::pair<std::string, std::string>>& values,
                   std::string& error)
{
    // Every version resource, in any language, is rewritten; the first one that fails to parse or
    // take the strings stops the change.
    for (CResource& resource : resources) {
        if (resource.m_type == CResourceId::Number(kResourceVersion)) {
            CVersionNode root;
            if (!ReadVersionBlock(resource.m_data, root, error) ||
                !SetVersionStrings(root, values, error)) {
                return false;
            }
            resource.m_data = WriteVersionBlock(root);
        }
    }
    return true;
}

}  // namespace

bool UpdateResources(CPeImage& image, const std::filesystem::path& icon,
                     const std::vector<std::pair<std::string, std::string>>& versionInfo,
                     std::string& error)
{
    const int index = ResourceSection(image, error);
    if (index < 0)
        return false;
    std::vector<CResource> resources;
    if (!ReadSectionResources(image, index, resources, error))
        return false;
    if (!icon.empty() && !ReplaceIcon(resources, icon, error))
        return false;
    if (!versionInfo.empty()) {
        // Checked first because ChangeVersion succeeds without doing anything when the list has no
        // version resource.
        const bool hasVersion = std::any_of(resources.begin(), resources.end(), [](const auto& r) {
            return r.m_type == CResourceId::Number(kResourceVersion);
        });
        if (!hasVersion) {
            error = "the program has no version block to change";
            return false;
        }
        if (!ChangeVersion(resources, versionInfo, error))
            return false;
    }
    const uint32_t rva = image.Sections()[static_cast<size_t>(index)].m_virtualAddress;
    const std::vector<uint8_t> data = WriteResources(resources, rva);
    // The work goes on a copy, so a failing ReplaceSectionData leaves image as it was.
    CPeImage changed = image;
    if (!changed.ReplaceSectionData(index, kMovableSections, data, error))
        return false;
    // The directory covers the whole rebuilt section, which starts at the same rva as before.
    changed.SetDirectory(kPeDirectoryResource, rva, static_cast<uint32_t>(data.size()));
    image = std::move(changed);
    return true;
}

bool ReadProgramVersion(const CPeImage& image, CVersionNode& root, std::string& error)
{
    const int index = ResourceSection(image, error);
    if (index < 0)
        return false;
    std::vector<CResource> resources;
    if (!ReadSectionResources(image, index, resources, error))
        return false;
    // The first version resource in tree order is the one read.
    for (const CResource& resource : resources) {
        if (resource.m_type == CResourceId::Number(kResourceVersion)) {
            return ReadVersionBlock(resource.m_data, root, error);
        }
    }
    error = "the program has no version block";
    return false;
}
