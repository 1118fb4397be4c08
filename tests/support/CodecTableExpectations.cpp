#include "support/CodecTableExpectations.h"

#include <gtest/gtest.h>

#include "decoding/CodecTable.h"

namespace {

struct CCodecRow {
    const char* name;
    UINT64 methodId;
    UINT32 streamCount;
    bool isFilter;
    bool hasEncoder;
};

// Registration order is part of the contract.
const CCodecRow kCodecRows[] = {
    {"BCJ2", 0x0303011B, 4, false, false}, {"BCJ", 0x03030103, 1, true, false},
    {"PPC", 0x03030205, 1, true, true},    {"IA64", 0x03030401, 1, true, true},
    {"ARM", 0x03030501, 1, true, true},    {"ARMT", 0x03030701, 1, true, true},
    {"SPARC", 0x03030805, 1, true, true},  {"Copy", 0x00, 1, false, true},
    {"Delta", 0x03, 1, true, false},       {"LZMA2", 0x21, 1, false, false},
    {"LZMA", 0x030101, 1, false, false},
};

}  // namespace

void ExpectElevenCodecsInOrder()
{
    ASSERT_EQ(sizeof(kCodecRows) / sizeof(kCodecRows[0]), CodecCount());
    for (UINT32 i = 0; i < CodecCount(); i++) {
        const CCodecEntry& entry = CodecAt(i);
        const CCodecRow& row = kCodecRows[i];
        SCOPED_TRACE(row.name);
        EXPECT_STREQ(row.name, entry.name);
        EXPECT_EQ(row.methodId, entry.methodId);
        EXPECT_EQ(row.streamCount, entry.streamCount);
        EXPECT_EQ(row.isFilter, entry.isFilter != FALSE);
        EXPECT_NE(nullptr, entry.createDecoder);
        EXPECT_EQ(row.hasEncoder, entry.createEncoder != nullptr);
    }
    EXPECT_EQ(CodecAt(7).createDecoder, CodecAt(7).createEncoder);  // Copy: one function
}
