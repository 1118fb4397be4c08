#include "platform/FullPath.h"

#include "platform/FolderQueries.h"
#include "platform/PathForms.h"

namespace {

// Index of the separator or end behind the component that begins at `start`.
uint32_t ComponentEnd(const CWideString& text, uint32_t start)
{
    uint32_t end = start;
    while (end < text.Len() && !IsPathSeparator(text[end]))
        end++;
    return end;
}

bool IsDotComponent(const CWideString& text, uint32_t start, uint32_t end)
{
    return end - start == 1 && text[start] == L'.';
}

bool IsDotDotComponent(const CWideString& text, uint32_t start, uint32_t end)
{
    return end - start == 2 && text[start] == L'.' && text[start + 1] == L'.';
}

// Where the component before the one at `start` begins; false when only separators (or
// nothing) come before.
bool FindPreviousComponent(const CWideString& text, uint32_t start, uint32_t& previous)
{
    uint32_t last = start;
    while (last > 0 && IsPathSeparator(text[last - 1]))
        last--;
    if (last == 0)
        return false;
    previous = last - 1;
    while (previous > 0 && !IsPathSeparator(text[previous - 1]))
        previous--;
    return true;
}

}  // namespace

bool FoldDotComponents(CWideString& tail)
{
    uint32_t start = 0;  // always the beginning of a component
    for (;;) {
        const uint32_t end = ComponentEnd(tail, start);
        const bool atEnd = end == tail.Len();
        if (IsDotComponent(tail, start, end)) {
            if (start == 0) {
                tail.Delete(0, atEnd ? 1 : 2);
                continue;
            }
            tail.Delete(start - 1, 2);
            start--;  // now the separator behind the removed component, or the end
        } else if (IsDotDotComponent(tail, start, end)) {
            uint32_t previous = 0;
            if (!FindPreviousComponent(tail, start, previous))
                return false;
            if (!atEnd) {
                tail.Delete(previous, end + 1 - previous);
                start = previous;
                continue;
            }
            // Last component: the separator in front of the previous one goes instead.
            const uint32_t from = previous > 0 ? previous - 1 : 0;
            tail.Delete(from, end - from);
            return true;
        } else {
            start = end;
        }
        if (start >= tail.Len())
            return true;
        start++;  // past the separator
    }
}

bool MakeFullPath(const wchar_t* baseFolder, const CWideString& path, CWideString& result)
{
    result = path;
    const uint32_t prefix = GetRootPrefixLength(path);
    // A single leading separator names the root of the base, so only longer roots stand alone.
    if (prefix > 1) {
        CWideString rest(path.Ptr() + prefix, path.Len() - prefix);
        if (FoldDotComponents(rest)) {
            result = CWideString(path.Ptr(), prefix);
            result += rest;
        }
        return true;
    }

    CWideString base;
    if (baseFolder != nullptr)
        base = baseFolder;
    else if (!GetCurrentFolder(base))
        return false;
    AddTrailingSeparator(base);

    uint32_t baseRoot = 0;
    if (IsExtendedPath(base)) {
        baseRoot = GetRootPrefixLength(base);
    } else if (IsDrivePath(base)) {
        baseRoot = 3;
    } else if (IsPathSeparator(base[0]) && IsPathSeparator(base[1])) {
        const uint32_t share = GetServerSharePrefixLength(base.Ptr() + 2);
        baseRoot = share == 0 ? 0 : 2 + share;
    }
    if (baseRoot == 0)
        return false;

    CWideString tail;
    if (IsPathSeparator(path[0])) {
        tail = CWideString(path.Ptr() + 1, path.Len() - 1);
    } else {
        tail = CWideString(base.Ptr() + baseRoot, base.Len() - baseRoot);
        tail += path;
    }
    if (!FoldDotComponents(tail))
        return false;
    result = CWideString(base.Ptr(), baseRoot);
    result += tail;
    return true;
}

bool SplitFullPath(const CWideString& path, CWideString& folder, CWideString& name)
{
    CWideString full;
    const bool made = MakeFullPath(nullptr, path, full);
    if (!made)
        full = path;
    const int separator = full.ReverseFindSeparator();
    const uint32_t nameStart = static_cast<uint32_t>(separator + 1);
    folder = CWideString(full.Ptr(), nameStart);
    name = CWideString(full.Ptr() + nameStart, full.Len() - nameStart);
    return made;
}
