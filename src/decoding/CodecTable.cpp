#include "decoding/CodecTable.h"

#include "decoding/Bcj2StreamDecoder.h"
#include "decoding/BranchFilter.h"
#include "decoding/CopyStreamCoder.h"
#include "decoding/DeltaFilter.h"
#include "decoding/Lzma2StreamDecoder.h"
#include "decoding/LzmaStreamDecoder.h"
#include "decoding/MethodIds.h"
#include "decoding/X86Filter.h"

using namespace NArchive::N7z;

namespace {

// Zero-initialised before any dynamic initialiser runs, so registration order alone decides the
// contents, whichever translation unit registers first.
const CCodecEntry* g_codecs[kCodecTableCapacity];
UINT32 g_codecCount;

// The registrations live in this file, in their fixed order: a registrar in a file of its own
// would be dropped by the linker, since nothing refers to it, and the order of initialisers
// across files is unspecified.
const CCodecEntry kCodecs[] = {
    {CreateBcj2Decoder, nullptr, kMethodBcj2, "BCJ2", 4, FALSE},
    {CreateX86Filter, nullptr, kMethodBcj, "BCJ", 1, TRUE},
    {CreatePpcDecoder, CreatePpcEncoder, kMethodPpc, "PPC", 1, TRUE},
    {CreateIa64Decoder, CreateIa64Encoder, kMethodIa64, "IA64", 1, TRUE},
    {CreateArmDecoder, CreateArmEncoder, kMethodArm, "ARM", 1, TRUE},
    {CreateArmtDecoder, CreateArmtEncoder, kMethodArmThumb, "ARMT", 1, TRUE},
    {CreateSparcDecoder, CreateSparcEncoder, kMethodSparc, "SPARC", 1, TRUE},
    {CreateCopyCoder, CreateCopyCoder, kMethodCopy, "Copy", 1, FALSE},
    {CreateDeltaDecoder, nullptr, kMethodDelta, "Delta", 1, TRUE},
    {CreateLzma2Decoder, nullptr, kMethodLzma2, "LZMA2", 1, FALSE},
    {CreateLzmaDecoder, nullptr, kMethodLzma, "LZMA", 1, FALSE},
};

struct CCodecRegistrar {
    CCodecRegistrar()
    {
        for (const CCodecEntry& entry : kCodecs)
            RegisterCodec(&entry);
    }
};

const CCodecRegistrar g_codecRegistrar;

}  // namespace

void RegisterCodec(const CCodecEntry* entry)
{
    if (g_codecCount < kCodecTableCapacity)
        g_codecs[g_codecCount++] = entry;
}

UINT32 CodecCount()
{
    return g_codecCount;
}

const CCodecEntry& CodecAt(UINT32 index)
{
    return *g_codecs[index];
}

int FindCodec(UINT64 methodId, bool decoding)
{
    for (UINT32 i = 0; i < g_codecCount; i++) {
        const CCodecEntry& entry = *g_codecs[i];
        const FCreateCoder create = decoding ? entry.createDecoder : entry.createEncoder;
        if (entry.methodId == methodId && create != nullptr)
            return static_cast<int>(i);
    }
    return -1;
}
