/*
 * Moves whole amounts through sequential readers and writers by repeating Read or Write, each call
 * capped by NextCallSize. ReadExactly wraps ReadFully, while WriteFully loops on its own.
 */
#include "base/StreamUtils.h"

namespace {

// The largest power of two a 32-bit count can carry; keeps every call's size a signed-safe value.
constexpr UINT64 kMaxCallSize = 0x80000000;

UINT32 NextCallSize(UINT64 remaining)
{
    // Example: 0xC0000000 remaining gives 0x80000000 now and 0x40000000 on the next call.
    return static_cast<UINT32>(remaining < kMaxCallSize ? remaining : kMaxCallSize);
}

}  // namespace

HRESULT ReadFully(ISequentialReader* reader, void* data, UINT64* size)
{
    const UINT64 wanted = *size;
    UINT64 done = 0;
    BYTE* cursor = static_cast<BYTE*>(data);
    HRESULT result = S_OK;
    while (done < wanted) {
        UINT32 processed = 0;
        result = reader->Read(cursor, NextCallSize(wanted - done), &processed);
        // The count is added before the result is checked, so *size includes bytes a failing call
        // still delivered.
        done += processed;
        cursor += processed;
        if (result != S_OK || processed == 0)
            break;
    }
    *size = done;
    return result;
}

HRESULT ReadExactly(ISequentialReader* reader, void* data, UINT64 size)
{
    UINT64 processed = size;
    RETURN_IF_NOT_OK(ReadFully(reader, data, &processed));
    // Example: asking 32 bytes of a 20-byte stream leaves processed at 20 and returns S_FALSE.
    return processed == size ? S_OK : S_FALSE;
}

HRESULT WriteFully(ISequentialWriter* writer, const void* data, UINT64 size)
{
    const BYTE* cursor = static_cast<const BYTE*>(data);
    while (size != 0) {
        UINT32 processed = 0;
        RETURN_IF_NOT_OK(writer->Write(cursor, NextCallSize(size), &processed));
        if (processed == 0)
            return E_FAIL;
        cursor += processed;
        size -= processed;
    }
    return S_OK;
}
