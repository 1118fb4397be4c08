#include "decoding/CodecTable.h"

#include "decoding/Bcj2StreamDecoder.h"
#include "decoding/BranchFilter.h"
#include "decoding/CopyStreamCoder.h"
#include "decoding/DeltaFilter.h"
#include "decoding/Lzma2StreamDecoder.h"
#include "decoding/LzmaStreamDecoder.h"
#include "decoding/X86Filter.h"

namespace {

// Zero-initialised before any dynamic initialiser runs, so registration order alone decides the
// contents, whichever translation unit registers first.
const CCodecEntry* g_codecs[kCodecTableCapacity];
UINT32 g_codecCount;

// The registrations live in this file, in their fixed order: a registrar in a file of its own
// would be dropped by the linker, since nothing refers to it, and the order of initialisers
// across files is unspecified.
const CCodecEntry kCodecs[] = {
    {CreateBcj2Decoder, nullptr, 0x0303011B, "BCJ2", 4, FALSE},
    {CreateX86Filter, nullptr, 0x03030103, "BCJ", 1, TRUE},
    {CreatePpcDecoder, CreatePpcEncoder, 0x03030205, "PPC", 1, TRUE},
    {CreateIa64Decoder, CreateIa64Encoder, 0x03030401, "IA64", 1, TRUE},
    {CreateArmDecoder, CreateArmEncoder, 0x03030501, "ARM", 1, TRUE},
    {CreateArmtDecoder, CreateArmtEncoder, 0x03030701, "ARMT", 1, TRUE},
    {CreateSparcDecoder, CreateSparcEncoder, 0x03030805, "SPARC", 1, TRUE},
    {CreateCopyCoder, CreateCopyCoder, 0x00, "Copy", 1, FALSE},
    {CreateDeltaDecoder, nullptr, 0x03, "Delta", 1, TRUE},
    {CreateLzma2Decoder, nullptr, 0x21, "LZMA2", 1, FALSE},
    {CreateLzmaDecoder, nullptr, 0x030101, "LZMA", 1, FALSE},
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
