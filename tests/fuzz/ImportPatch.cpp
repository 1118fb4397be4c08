/*
 * Finds the running program's import table through its PE headers and rewrites each matching entry
 * of the import address table, so that calls through it reach the replacement.
 */
#include "fuzz/ImportPatch.h"

#include <cstring>

bool PatchImport(const char* module, const char* function, void* replacement, void** original)
{
    auto* base = reinterpret_cast<BYTE*>(::GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0)
        return false;
    bool patched = false;
    // The descriptor list ends with one whose Name is zero; module names are compared without
    // case.
    for (auto* descriptor =
             reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
         descriptor->Name != 0; descriptor++) {
        if (_stricmp(reinterpret_cast<const char*>(base + descriptor->Name), module) != 0)
            continue;
        // Names come from OriginalFirstThunk when present, because the loader overwrites the
        // FirstThunk entries with addresses. slots is always the table that calls go through, and
        // both are walked in step.
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(
            base + (descriptor->OriginalFirstThunk != 0 ? descriptor->OriginalFirstThunk
                                                        : descriptor->FirstThunk));
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + descriptor->FirstThunk);
        for (; names->u1.AddressOfData != 0; names++, slots++) {
            // Imports by ordinal have no name to compare and are passed over.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(
                base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) != 0)
                continue;
            // The table may be read-only, so it is made writable for this one write and then given
            // back its old protection.
            DWORD oldProtection = 0;
            if (!::VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), PAGE_READWRITE,
                                  &oldProtection))
                return false;
            // If the function is found more than once, original keeps the value from the first
            // match.
            if (!patched)
                *original = reinterpret_cast<void*>(slots->u1.Function);
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            ::VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), oldProtection,
                             &oldProtection);
            patched = true;
        }
    }
    return patched;
}
