/*
 * Resolves configured program names to full paths without looking in the installer's folder or the
 * current folder. LookUpProgram tries the temporary folder first, then the system folders and the
 * absolute PATH entries gathered by GetSearchFolders, in that order. IsUrl and HasExtension
 * classify names for the callers, and LookUpAppPath reads the App Paths registration, first the
 * current user's and then the machine's.
 */
#include "launcher/ProgramLookup.h"

#include <initializer_list>

#include "platform/FindFileInfo.h"
#include "platform/FolderQueries.h"
#include "platform/LongPath.h"
#include "platform/PathForms.h"
#include "platform/RegistryText.h"
#include "platform/WideStringVector.h"

namespace {

bool HasFolderPart(const CWideString& name)
{
    // A separator anywhere counts, so "tools\run.exe" and ".\run.exe" both have a folder part.
    return name.ReverseFindSeparator() >= 0;
}

CWideString JoinPath(const CWideString& folder, const CWideString& name)
{
    CWideString path = folder;
    AddTrailingSeparator(path);
    path += name;
    return path;
}

// The folders a bare name is looked for in after the temporary folder.
void GetSearchFolders(CWideStringVector& folders)
{
    CWideString folder;
    if (GetSystemFolder(folder))
        folders.Add(folder);
    CWideString windows;
    if (GetWindowsFolder(windows)) {
        folders.Add(JoinPath(windows, L"System"));
        folders.Add(windows);
    }
    CWideString path;
    if (GetEnvironmentText(L"PATH", path)) {
        CWideString entry;
        // The loop runs one step past the end so that the last entry, which has no ';' after it,
        // is taken too.
        for (uint32_t i = 0; i <= path.Len(); i++) {
            if (i < path.Len() && path[i] != L';') {
                entry += path[i];
                continue;
            }
            // Quotes may wrap an entry; a relative entry would name the current folder.
            entry.Replace(L"\"", L"");
            entry.Trim();
            // An entry whose root prefix is at most one character, an empty one included, is
            // dropped.
            if (GetRootPrefixLength(entry) > 1)
                folders.Add(entry);
            entry.Empty();
        }
    }
}

}  // namespace

bool IsUrl(const CWideString& name)
{
    const auto isLetter = [](wchar_t c) {
        return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
    };
    if (name.IsEmpty() || !isLetter(name[0]))
        return false;
    for (uint32_t i = 1; i < name.Len(); i++) {
        const wchar_t c = name[i];
        // "http:" reaches ':' at i=4 and is a URL; "C:\x" reaches it at i=1 and is taken as a
        // drive.
        if (c == L':')
            return i >= 2;
        if (!isLetter(c) && !(c >= L'0' && c <= L'9') && c != L'+' && c != L'-' && c != L'.')
            return false;
    }
    // A name with no colon is not a URL.
    return false;
}

bool LookUpAppPath(const CWideString& name, CWideString& path)
{
    if (name.IsEmpty() || HasFolderPart(name))
        return false;
    CWideString key(L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\");
    key += name;
    // "setup" looks up "setup.exe", while "setup.msi" is used as it is.
    if (!HasExtension(name))
        key += L".exe";
    // The user's own registration comes before the machine's, as the shell takes them.
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        CWideString value;
        if (!ReadRegistryText(root, key, /*valueName=*/nullptr, value))
            continue;
        value.Trim();
        // The quotes are stripped only when they stand at both ends.
        if (value.Len() >= 2 && value[0] == L'"' && value.Back() == L'"')
            value = CWideString(value.Ptr() + 1, value.Len() - 2);
        if (!value.IsEmpty()) {
            path = value;
            return true;
        }
    }
    return false;
}

bool HasExtension(const CWideString& name)
{
    const int dot = name.ReverseFind(L'.');
    // The dot must come after the last separator: "a.b\run" has no extension, while "run.exe" has
    // one.
    return dot >= 0 && dot > name.ReverseFindSeparator();
}

CWideString LookUpProgram(const CWideString& name, const CWideString& tempFolder,
                          EProgramExtension extension, bool& found)
{
    CWideString fileName = name;
    if (extension == EProgramExtension::AppendExe && !HasExtension(fileName))
        fileName += L".exe";

    if (HasFolderPart(fileName)) {
        // The full form as Windows makes it: dots folded, slashes turned into backslashes.
        const CWideString joined = GetRootPrefixLength(fileName) > 0
                                       ? fileName
                                       : JoinPath(tempFolder, fileName);
        CWideString full;
        if (!GetSystemFullPath(joined, full))
            full = joined;
        found = FileExists(full);
        return full;
    }

    const CWideString inTempFolder = JoinPath(tempFolder, fileName);
    found = FileExists(inTempFolder);
    if (found)
        return inTempFolder;
    CWideStringVector folders;
    GetSearchFolders(folders);
    // The folders are tried in the order they were gathered, and the first file found wins.
    for (uint32_t i = 0; i < folders.Size(); i++) {
        const CWideString candidate = JoinPath(folders[i], fileName);
        if (FileExists(candidate)) {
            found = true;
            return candidate;
        }
    }
    // When nothing is found anywhere, the path in the temporary folder is still returned, with
    // found false.
    return inTempFolder;
}
