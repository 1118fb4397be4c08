/*
 * Gets a file's identity (volume serial plus two index words) either from a handle that is already
 * open or by briefly opening a path, so callers can compare two names or handles with
 * CFileIdentity's equality. Both routes share TakeIdentity, which copies the three fields out of
 * BY_HANDLE_FILE_INFORMATION.
 */
#include "platform/FileIdentity.h"

#include "platform/LongPath.h"
#include "platform/WinHandle.h"

namespace {

void TakeIdentity(const BY_HANDLE_FILE_INFORMATION& information, CFileIdentity& identity)
{
    identity.volume = information.dwVolumeSerialNumber;
    identity.indexHigh = information.nFileIndexHigh;
    identity.indexLow = information.nFileIndexLow;
}

}  // namespace

bool IdentityOfOpenFile(const CFileHandle& file, CFileIdentity& identity)
{
    BY_HANDLE_FILE_INFORMATION information;
    if (!file.GetInformation(information))
        return false;
    TakeIdentity(information, identity);
    return true;
}

bool IdentityOfPath(const CWideString& path, CFileIdentity& identity)
{
    // Reading attributes is no data access, so no share mode of another handle refuses it.
    const HANDLE opened = ::CreateFileW(ToSystemPath(path), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, /*hTemplateFile=*/nullptr);
    // On failure `identity` is left untouched and CreateFileW's last error stays in place.
    if (opened == INVALID_HANDLE_VALUE)
        return false;
    // The wrapper closes the handle on both returns below, after GetFileInformationByHandle has
    // set the last error.
    const CWinHandle file(opened);
    BY_HANDLE_FILE_INFORMATION information;
    if (!::GetFileInformationByHandle(file.Get(), &information))
        return false;
    TakeIdentity(information, identity);
    return true;
}
