// The folders of one 7z Extract call decoded side by side.
#pragma once

#include <windows.h>

#include <vector>

#include "archive/ArchiveInterfaces.h"
#include "archive/GroupRunner.h"
#include "base/ComPtr.h"

namespace NArchive {
namespace N7z {

// Decodes the folder groups side by side, one lane per sink in `laneSinks` (the first on the
// calling thread, the others on threads of their own), each lane taking the next group when it
// is done with one and starting from `base` for its settings (its thread count divided among the
// lanes; each reads `base.input` on its own). The coders of all lanes count against one
// memory budget (`base.memoryLimit`). Returns
// the first failure of any lane (the others stop at their next group or progress report), S_OK
// when none failed. Sets `unheard` when a folder failed after all its items had their
// result and its lane's sink could not hear it; `completed` gets what the lanes reported.
HRESULT ExtractSideBySide(const std::vector<CGroup>& folderGroups, const CGroupSettings& base,
                          IProgressSink* runProgress,
                          const std::vector<CComPtr<IArchiveExtractSink>>& laneSinks, bool& unheard,
                          UINT64& completed);

}  // namespace N7z
}  // namespace NArchive
