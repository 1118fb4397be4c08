/*
 * Writes a thread's return addresses as space-separated "%p" text into a caller's buffer without
 * allocating. They come either from the current thread through RtlCaptureStackBackTrace, or from a
 * saved CONTEXT by unwinding with the image's function tables. ImageLoadAddress gives the base to
 * subtract from those addresses.
 */
#include "fuzz/StackTrace.h"

#include <cstdio>

void CaptureStack(unsigned skip, char* out, size_t outSize)
{
    void* frames[32];
    // The extra 1 also drops CaptureStack's own frame.
    const USHORT count = ::RtlCaptureStackBackTrace(skip + 1, 32, frames, nullptr);
    size_t used = 0;
    out[0] = 0;
    // The loop stops once 20 or fewer bytes remain, so each address written has room for itself
    // and its separator.
    for (USHORT i = 0; i < count && used + 20 < outSize; i++) {
        const int written = std::snprintf(out + used, outSize - used, i == 0 ? "%p" : " %p",
                                          frames[i]);
        if (written <= 0)
            break;
        used += static_cast<size_t>(written);
    }
}

void StackOfContextInto(const CONTEXT& start, char* out, size_t outSize)
{
    // A copy is walked because RtlVirtualUnwind rewrites the registers it is given.
    CONTEXT context = start;
    size_t used = 0;
    out[0] = 0;
    // At most 48 frames; a zero Rip ends the walk.
    for (int frame = 0; frame < 48 && context.Rip != 0 && used + 20 < outSize; frame++) {
        const int written = std::snprintf(out + used, outSize - used, frame == 0 ? "%p" : " %p",
                                          reinterpret_cast<void*>(context.Rip));
        if (written <= 0)
            break;
        used += static_cast<size_t>(written);
        DWORD64 imageBase = 0;
        PRUNTIME_FUNCTION function = ::RtlLookupFunctionEntry(context.Rip, &imageBase, nullptr);
        if (function == nullptr) {
            // A leaf function: the return address is on top of the stack.
            MEMORY_BASIC_INFORMATION information{};
            // A stack address whose page is not committed ends the walk instead of faulting on the
            // read.
            if (::VirtualQuery(reinterpret_cast<void*>(context.Rsp), &information,
                               sizeof(information)) == 0 ||
                information.State != MEM_COMMIT)
                break;
            context.Rip = *reinterpret_cast<DWORD64*>(context.Rsp);
            context.Rsp += 8;
            continue;
        }
        void* handlerData = nullptr;
        DWORD64 establisher = 0;
        ::RtlVirtualUnwind(UNW_FLAG_NHANDLER, imageBase, context.Rip, function, &context,
                           &handlerData, &establisher, nullptr);
    }
}

std::string StackOfContext(const CONTEXT& context)
{
    // 2048 bytes holds the 48 frames the walk allows.
    char text[2048];
    StackOfContextInto(context, text, sizeof(text));
    return text;
}

uint64_t ImageLoadAddress()
{
    return reinterpret_cast<uint64_t>(::GetModuleHandleW(nullptr));
}
