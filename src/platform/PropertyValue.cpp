/*
 * Implements the owning PROPVARIANT wrapper: every setter and MoveTo first releases whatever the
 * record holds through ClearRecord, which zeroes plain kinds in place and hands the rest to
 * VariantClear. Setters for fixed-size kinds skip the clear when the kind already matches and only
 * overwrite the value. A clear that fails inside a setter is kept as VT_ERROR rather than
 * reported. MoveTo passes ownership by a bitwise copy and then empties the source, so only the
 * destination frees the text.
 */
#include "platform/PropertyValue.h"

#include <oleauto.h>

#include <cstring>

#include "platform/OutOfMemory.h"

namespace {

// Kinds whose value lives inside the record itself.
bool OwnsNoMemory(VARTYPE kind)
{
    // Only these kinds keep their whole value inside the record; anything else, VT_BSTR in
    // particular, has to be freed by VariantClear.
    switch (kind) {
    case VT_EMPTY:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_ERROR:
    case VT_BOOL:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
    case VT_FILETIME:
        return true;
    default:
        return false;
    }
}

}  // namespace

HRESULT CPropertyValue::ClearRecord(PROPVARIANT* record)
{
    if (OwnsNoMemory(record->vt)) {
        record->vt = VT_EMPTY;
        record->wReserved1 = 0;
        record->wReserved2 = 0;
        record->wReserved3 = 0;
        // Zeroing the 8-byte member clears every value these kinds can hold, so a later SetUInt64
        // or SetFileTime finds no leftover bits.
        record->uhVal.QuadPart = 0;
        return S_OK;
    }
    // PROPVARIANT and VARIANT share their layout for every kind this program stores.
    return ::VariantClear(reinterpret_cast<VARIANTARG*>(record));
}

HRESULT CPropertyValue::ClearIfNotEmpty()
{
    if (vt == VT_EMPTY)
        return S_OK;
    return Clear();
}

void CPropertyValue::ClearTracked()
{
    const HRESULT result = Clear();
    if (FAILED(result)) {
        // A failed clear leaves VT_ERROR holding the HRESULT, and the setter that called this then
        // overwrites both with the new kind and value.
        vt = VT_ERROR;
        scode = result;
    }
}

void CPropertyValue::SetFileTime(const FILETIME& value)
{
    if (vt != VT_FILETIME) {
        ClearTracked();
        vt = VT_FILETIME;
    }
    filetime = value;
}

void CPropertyValue::SetUInt32(UINT32 value)
{
    if (vt != VT_UI4) {
        ClearTracked();
        vt = VT_UI4;
    }
    ulVal = value;
}

void CPropertyValue::SetUInt64(UINT64 value)
{
    if (vt != VT_UI8) {
        ClearTracked();
        vt = VT_UI8;
    }
    uhVal.QuadPart = value;
}

void CPropertyValue::SetBool(bool value)
{
    if (vt != VT_BOOL) {
        ClearTracked();
        vt = VT_BOOL;
    }
    boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

void CPropertyValue::SetText(const CWideString& text)
{
    ClearTracked();
    vt = VT_BSTR;
    bstrVal = ::SysAllocStringLen(text.Ptr(), text.Len());
    if (bstrVal == nullptr)
        throw COutOfMemory();
}

HRESULT CPropertyValue::AllocateText(UINT32 length)
{
    ClearTracked();
    // A null source makes SysAllocStringLen reserve `length` characters plus a terminator without
    // filling them; the caller writes them through bstrVal.
    bstrVal = ::SysAllocStringLen(/*strIn=*/nullptr, length);
    if (bstrVal == nullptr) {
        vt = VT_ERROR;
        scode = E_OUTOFMEMORY;
        return E_OUTOFMEMORY;
    }
    vt = VT_BSTR;
    return S_OK;
}

HRESULT CPropertyValue::MoveTo(PROPVARIANT* destination)
{
    if (destination->vt != VT_EMPTY) {
        const HRESULT result = ClearRecord(destination);
        if (FAILED(result))
            return result;
    }
    // The bitwise copy moves the BSTR pointer itself, so nothing is duplicated and ownership
    // changes hands.
    std::memcpy(static_cast<void*>(destination), static_cast<const PROPVARIANT*>(this),
                sizeof(PROPVARIANT));
    // The destination owns the value now; the source keeps no copy of it.
    vt = VT_EMPTY;
    // Without this reset the destructor would free the text that the destination now owns.
    uhVal.QuadPart = 0;
    return S_OK;
}
