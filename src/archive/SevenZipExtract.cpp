#include "archive/7zArchiveHandler.h"

namespace NArchive {
namespace N7z {

STDMETHODIMP C7zArchiveHandler::Extract(const UINT32* /*indices*/, UINT32 /*count*/,
                                        INT32 /*testMode*/, IArchiveExtractSink* /*sink*/)
{
    return E_NOTIMPL;
}

}  // namespace N7z
}  // namespace NArchive
