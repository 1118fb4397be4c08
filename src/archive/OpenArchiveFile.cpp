#include "archive/OpenArchiveFile.h"

#include <algorithm>
#include <vector>

#include "archive/OpenSinkRelay.h"
#include "archive/PropertyIds.h"
#include "platform/FileReader.h"
#include "platform/FindFileInfo.h"
#include "platform/FullPath.h"
#include "platform/HandleReader.h"
#include "platform/PropertyValue.h"

namespace {

// Releases the request's open sink however the opening ends: the relay borrows the driver's
// open progress and must not outlive the call.
class COpenSinkRelease {
public:
    explicit COpenSinkRelease(COpenRequest& request) : m_request(request) {}
    COpenSinkRelease(const COpenSinkRelease&) = delete;
    COpenSinkRelease& operator=(const COpenSinkRelease&) = delete;
    ~COpenSinkRelease() { m_request.openSink.Release(); }

private:
    COpenRequest& m_request;
};

bool IsSplitFormat(const CFormatInfo& format)
{
    return EqualsAscii(format.name, "Split");
}

CWideString ExtensionOf(const CWideString& path)
{
    const CWideString name = path.FileNamePart();
    const int dot = name.ReverseFind(L'.');
    if (dot < 0)
        return CWideString();
    return CWideString(name.Ptr() + dot + 1, name.Len() - static_cast<uint32_t>(dot) - 1);
}

// The formats to try, in order: those whose extension matches the file's go in front.
// `frontCount` is the size of that front group, or of the whole list when none matched.
std::vector<UINT32> ListCandidates(const COpenRequest& request, const COpenedArchive& archive,
                                   size_t& frontCount)
{
    const CWideString extension = ExtensionOf(archive.path);
    std::vector<UINT32> matching;
    std::vector<UINT32> others;
    const CFormatRegistry& registry = *request.registry;
    for (UINT32 index = 0; index < registry.FormatCount(); index++) {
        if (request.formatIndex >= 0 && static_cast<UINT32>(request.formatIndex) != index)
            continue;
        const CFormatInfo& format = registry.Format(index);
        if (archive.openedHere && IsSplitFormat(format))
            continue;
        if (std::binary_search(request.excludedFormats.begin(), request.excludedFormats.end(),
                               static_cast<int>(index)))
            continue;
        if (format.FindExtension(extension) >= 0)
            matching.push_back(index);
        else
            others.push_back(index);
    }
    frontCount = matching.empty() ? others.size() : matching.size();
    matching.insert(matching.end(), others.begin(), others.end());
    return matching;
}

HRESULT ReadErrorInfo(IArchiveHandler* handler, CArchiveErrorInfo& info)
{
    CPropertyValue value;
    RETURN_IF_FAILED(handler->GetHandlerProperty(kpidErrorFlags, &value));
    info = CArchiveErrorInfo();
    switch (value.vt) {
    case VT_EMPTY:
        break;
    case VT_UI4:
        info.flagsDefined = true;
        info.flags = value.ulVal;
        break;
    case VT_UI8:
        info.flagsDefined = true;
        info.flags = static_cast<UINT32>(value.uhVal.QuadPart);
        break;
    default:
        throw kBadErrorFlagsCode;
    }
    return S_OK;
}

HRESULT TryHandlers(COpenedArchive& archive, COpenRequest& request)
{
    archive.handler.Release();
    archive.errorInfo = CArchiveErrorInfo();

    size_t frontCount = 0;
    const std::vector<UINT32> candidates = ListCandidates(request, archive, frontCount);

    IRandomReader* stream = request.stream;
    UINT64 fileSize = 0;
    RETURN_IF_FAILED(stream->Seek(0, /*origin=*/2, &fileSize));
    RETURN_IF_FAILED(stream->Seek(0, /*origin=*/0, nullptr));
    archive.fileSize = fileSize;

    for (size_t i = 0; i < candidates.size(); i++) {
        RETURN_IF_FAILED(request.openSink->ReportOpenTotal(/*files=*/nullptr, &fileSize));
        RETURN_IF_FAILED(stream->Seek(0, /*origin=*/0, nullptr));
        CComPtr<IArchiveHandler> handler;
        RETURN_IF_FAILED(request.registry->CreateHandler(candidates[i], handler));
        if (!handler)
            continue;
        // A copy, so that a handler cannot change the limit for the next one.
        const UINT64 searchLimit = request.EffectiveSearchLimit();
        const HRESULT result = handler->Open(stream, &searchLimit, request.openSink);
        RETURN_IF_FAILED(ReadErrorInfo(handler, archive.errorInfo));
        if (result == S_OK) {
            archive.handler = handler;
            archive.formatIndex = static_cast<int>(candidates[i]);
            return S_OK;
        }
        if (result != S_FALSE)
            return result;
        // Only a verdict that no other format can overrule counts for the ".dat" decision.
        if (i == 0 && frontCount == 1) {
            archive.failedOpenInfo = archive.errorInfo;
            if (archive.errorInfo.RecognisedArchive())
                return S_FALSE;
        }
    }
    return S_FALSE;
}

// The file's information: from the caller's handle when it opened the file, else by its path.
bool FileInfoOf(const CFileHandle* file, const CWideString& path, CEntryInfo& info)
{
    return file != nullptr ? FindOpenFileInfo(*file, info) : FindFileInfo(path, info);
}

// The ".dat" sibling as a stream: through the caller's handle when the caller opened the files
// (none when it found no sibling), else opened by name with the stream that opened the path.
bool OpenSibling(const COpenRequest& request, const CWideString& sibling, CFileReader* reader,
                 CEntryInfo& info, CComPtr<IRandomReader>& stream)
{
    if (request.files.program != nullptr) {
        if (request.files.dat == nullptr || !FileInfoOf(request.files.dat, sibling, info))
            return false;
        stream = new CHandleReader(*request.files.dat);
        return true;
    }
    if (!FindFileInfo(sibling, info) || info.IsFolder() || !reader->Open(sibling))
        return false;
    stream = reader;
    return true;
}

HRESULT OpenDatSibling(COpenedArchive& archive, COpenRequest& request, CFileReader* reader,
                       COpenSinkRelay& relay)
{
    const CWideString sibling = DatSiblingPath(request.archivePath);
    if (sibling.IsEmpty())
        return S_FALSE;

    const CFormatRegistry& registry = *request.registry;
    for (UINT32 index = 0; index < registry.FormatCount(); index++) {
        if (IsSplitFormat(registry.Format(index)))
            continue;
        archive.path = sibling;
        CComPtr<IRandomReader> stream;
        if (!OpenSibling(request, sibling, reader, relay.fileInfo, stream))
            continue;
        request.stream = stream;
        archive.failedOpenInfo = CArchiveErrorInfo();
        if (TryHandlers(archive, request) == S_OK)
            return S_OK;
    }
    return S_FALSE;
}

HRESULT OpenFile(COpenedArchive& archive, COpenRequest& request, COpenSinkRelay& relay)
{
    CComPtr<CFileReader> reader;
    if (request.files.program != nullptr) {
        request.stream = new CHandleReader(*request.files.program);
    } else {
        reader = new CFileReader;
        if (!reader->Open(request.archivePath))
            return static_cast<HRESULT>(::GetLastError());
        request.stream = reader.Get();
    }
    archive.path = request.archivePath;
    archive.openedHere = true;
    HRESULT result = TryHandlers(archive, request);
    archive.openedHere = false;
    if (result == S_FALSE && !archive.failedOpenInfo.RecognisedArchive())
        result = OpenDatSibling(archive, request, reader.Get(), relay);
    if (result != S_OK)
        request.stream.Release();
    return result;
}

}  // namespace

CWideString DatSiblingPath(const CWideString& path)
{
    if (path.Len() <= 4 || !EqualsAsciiNoCase(path.Ptr() + path.Len() - 4, ".exe"))
        return CWideString();
    // The stem keeps its case: Setup.EXE leads to Setup.dat.
    CWideString sibling(path.Ptr(), path.Len() - 4);
    sibling += L".dat";
    return sibling;
}

HRESULT OpenArchiveFile(COpenedArchive& archive, COpenRequest& request, IOpenProgress* openProgress)
{
    request.formatIndex = -1;
    CComPtr<COpenSinkRelay> relay(new COpenSinkRelay(openProgress));
    CWideString name;
    SplitFullPath(request.archivePath, relay->folderPrefix, name);
    if (!FileInfoOf(request.files.program, relay->folderPrefix + name, relay->fileInfo))
        throw kArchiveVanishedCode;
    request.openSink = relay.Get();
    const COpenSinkRelease releaseSink(request);

    archive.Close();
    RETURN_IF_NOT_OK(OpenFile(archive, request, *relay));

    CPropertyValue mainSubfile;
    RETURN_IF_FAILED(archive.handler->GetHandlerProperty(kpidMainSubfile, &mainSubfile));
    // The 7z handler names no item to be opened in turn, so an open archive is the answer.
    return S_OK;
}
