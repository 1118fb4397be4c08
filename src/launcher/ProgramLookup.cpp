#include "launcher/ProgramLookup.h"

#include "platform/FindFileInfo.h"
#include "platform/FolderQueries.h"
#include "platform/LongPath.h"
#include "platform/PathForms.h"
#include "platform/WideStringVector.h"

namespace {

bool HasFolderPart(const CWideString& name)
{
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
        for (uint32_t i = 0; i <= path.Len(); i++) {
            if (i < path.Len() && path[i] != L';') {
                entry += path[i];
                continue;
            }
            // Quotes may wrap an entry; a relative entry would name the current folder.
            entry.Replace(L"\"", L"");
            entry.Trim();
            if (GetRootPrefixLength(entry) > 1)
                folders.Add(entry);
            entry.Empty();
        }
    }
}

}  // namespace

bool HasExtension(const CWideString& name)
{
    const int dot = name.ReverseFind(L'.');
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
    for (uint32_t i = 0; i < folders.Size(); i++) {
        const CWideString candidate = JoinPath(folders[i], fileName);
        if (FileExists(candidate)) {
            found = true;
            return candidate;
        }
    }
    return inTempFolder;
}
