/*
 * Opens the installer's own file and its optional ".dat" sibling, each held sharing reading only,
 * and turns every failure into a message that names the file. Open checks the program file against
 * the mapped image before anything is read through it. StillInPlace later compares the identity of
 * each held handle with what its path leads to now, and ArchiveFiles hands the held handles on.
 * Open has to succeed before the other two calls mean anything.
 */
#include "launcher/ProgramFiles.h"

#include "archive/OpenArchiveFile.h"
#include "launcher/Messages.h"
#include "platform/FileIdentity.h"
#include "platform/ImageFileCheck.h"

namespace {

CWideString Quoted(const CWideString& path)
{
    return CWideString(L"'") + path + L"'";
}

CWideString DescribeMismatch(EImageFileVerdict verdict, const CImageFileDifference& difference)
{
    // The offset text is made once and used by every case that reports a byte.
    const CWideString at = NumberToText(difference.fileOffset);
    switch (verdict) {
    case EImageFileVerdict::TooShort:
        return CWideString(L"it ends at byte ") + at + L", before the program's own parts do";
    case EImageFileVerdict::SignatureEnd:
        return CWideString(L"it does not end where its signature does (it holds ") + at +
               L" bytes)";
    case EImageFileVerdict::HeadersDiffer:
        return CWideString(L"its headers differ at byte ") + at;
    case EImageFileVerdict::SectionDiffers: {
        CWideString name;
        // Section names are bytes; each one is widened through unsigned char, so a value above 127
        // does not turn negative.
        for (const char* c = difference.section; *c != 0; c++)
            name += static_cast<wchar_t>(static_cast<unsigned char>(*c));
        return CWideString(L"its section ") + name + L" differs at byte " + at;
    }
    // Every verdict not named above gets the relocation text.
    default:
        return CWideString(L"its base relocations cannot be checked");
    }
}

bool StillLeadsTo(const CWideString& path, const CFileHandle& file)
{
    CFileIdentity held;
    CFileIdentity named;
    // If either identity cannot be had, the file counts as not in place.
    return IdentityOfOpenFile(file, held) && IdentityOfPath(path, named) && held == named;
}

}  // namespace

bool CProgramFiles::Open(const CWideString& programPath, const CMappedImage& image,
                         CWideString& message)
{
    // Kept so that StillInPlace can check the path against the held handle.
    m_programPath = programPath;
    if (!m_program.OpenForReading(programPath, /*shareWrite=*/false)) {
        message = CWideString(L"Cannot open the installer file ") + Quoted(programPath) + L": " +
                  DescribeSystemError(::GetLastError());
        return false;
    }
    CImageFileDifference difference;
    const EImageFileVerdict verdict = CheckImageFile(image, m_program, difference);
    if (verdict == EImageFileVerdict::Unreadable) {
        // The error code is read straight after the failed check, before anything else can change
        // it.
        message = CWideString(L"Cannot read the installer file ") + Quoted(programPath) + L": " +
                  DescribeSystemError(::GetLastError());
        return false;
    }
    if (verdict != EImageFileVerdict::Same) {
        message = CWideString(L"The installer file ") + Quoted(programPath) +
                  L" is not the program that was started: " +
                  DescribeMismatch(verdict, difference) + L".";
        return false;
    }

    const CWideString sibling = DatSiblingPath(programPath);
    // A folder of that name cannot be opened as a file, so it is no sibling either.
    if (!sibling.IsEmpty() && m_dat.OpenForReading(sibling, /*shareWrite=*/false))
        m_datPath = sibling;
    return true;
}

bool CProgramFiles::StillInPlace(CWideString& message) const
{
    if (!StillLeadsTo(m_programPath, m_program)) {
        message = CWideString(L"The installer file ") + Quoted(m_programPath) +
                  L" was replaced, moved or deleted while the installer ran.";
        return false;
    }
    if (!m_datPath.IsEmpty() && !StillLeadsTo(m_datPath, m_dat)) {
        message = CWideString(L"The archive file ") + Quoted(m_datPath) +
                  L" was replaced, moved or deleted while the installer ran.";
        return false;
    }
    return true;
}

CArchiveFiles CProgramFiles::ArchiveFiles() const
{
    CArchiveFiles files;
    files.program = &m_program;
    // An empty sibling path means no sibling was opened, so the handle is passed as null.
    files.dat = m_datPath.IsEmpty() ? nullptr : &m_dat;
    return files;
}
