// The Windows property-value record through which archive properties are answered and read.
#pragma once

#include <windows.h>
#include <propidl.h>

#include "platform/WideString.h"

// Exactly a PROPVARIANT (24 bytes), so that a pointer to one passes wherever a PROPVARIANT* is
// asked for. Kinds produced: VT_EMPTY, VT_BSTR (owned: clearing frees it), VT_ERROR,
// VT_BOOL, VT_UI4, VT_UI8, VT_FILETIME. Starts empty; the destructor clears. Not copyable: the
// text has one owner (MoveTo hands it on).
class CPropertyValue : public PROPVARIANT {
public:
    CPropertyValue() : PROPVARIANT() { vt = VT_EMPTY; }
    CPropertyValue(const CPropertyValue&) = delete;
    CPropertyValue& operator=(const CPropertyValue&) = delete;
    ~CPropertyValue() { Clear(); }

    // Kinds that own no memory are zeroed in place (S_OK); every other kind goes through
    // VariantClear, whose result is returned.
    static HRESULT ClearRecord(PROPVARIANT* record);

    HRESULT Clear() { return ClearRecord(this); }
    // S_OK at once for VT_EMPTY, else Clear.
    HRESULT ClearIfNotEmpty();

    // Each clears first unless the kind already matches (a failing clear is not reported), then
    // stores the kind and the value.
    void SetFileTime(const FILETIME& value);
    void SetUInt32(UINT32 value);
    void SetUInt64(UINT64 value);
    void SetBool(bool value);  // true stores VARIANT_TRUE (-1), false 0

    // Clears and stores a copy of `text` (its length, embedded zeros included) as VT_BSTR.
    // Throws COutOfMemory when the copy cannot be allocated.
    void SetText(const CWideString& text);
    // Clears and allocates an uninitialised VT_BSTR of `length` characters for the caller to fill
    // through bstrVal: S_OK; E_OUTOFMEMORY leaves VT_ERROR holding E_OUTOFMEMORY.
    HRESULT AllocateText(UINT32 length);

    // Clears `destination` when it is not empty (a failing clear is returned and nothing moves),
    // copies the whole record into it and leaves this one VT_EMPTY.
    HRESULT MoveTo(PROPVARIANT* destination);

private:
    // Clear that records a failure as VT_ERROR holding its result, for the setters to overwrite.
    void ClearTracked();
};

static_assert(sizeof(CPropertyValue) == sizeof(PROPVARIANT), "must stay a plain PROPVARIANT");
