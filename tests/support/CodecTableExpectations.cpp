/*
 * Checks the codec table entry by entry against a fixed list of rows, whose order is the
 * registration order.
 */
#include "support/CodecTableExpectations.h"

#include <gtest/gtest.h>

#include "decoding/CodecTable.h"
#include "decoding/MethodIds.h"

using namespace NArchive::N7z;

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
    {"BCJ2", kMethodBcj2, 4, false, false},  {"BCJ", kMethodBcj, 1, true, false},
    {"PPC", kMethodPpc, 1, true, true},      {"IA64", kMethodIa64, 1, true, true},
    {"ARM", kMethodArm, 1, true, true},      {"ARMT", kMethodArmThumb, 1, true, true},
    {"SPARC", kMethodSparc, 1, true, true},  {"Copy", kMethodCopy, 1, false, true},
    {"Delta", kMethodDelta, 1, true, false}, {"LZMA2", kMethodLzma2, 1, false, false},
    {"LZMA", kMethodLzma, 1, false, false},
};

}  // namespace

void ExpectElevenCodecsInOrder()
{
    // ASSERT ends the test on a count mismatch before the loop could index past either array.
    ASSERT_EQ(sizeof(kCodecRows) / sizeof(kCodecRows[0]), CodecCount());
    for (UINT32 i = 0; i < CodecCount(); i++) {
        const CCodecEntry& entry = CodecAt(i);
        const CCodecRow& row = kCodecRows[i];
        // Names the codec in each failure message below.
        SCOPED_TRACE(row.name);
        EXPECT_STREQ(row.name, entry.name);
        EXPECT_EQ(row.methodId, entry.methodId);
        EXPECT_EQ(row.streamCount, entry.streamCount);
        // The entry's flag is compared through != FALSE, so any nonzero value counts as true.
        EXPECT_EQ(row.isFilter, entry.isFilter != FALSE);
        EXPECT_NE(nullptr, entry.createDecoder);
        EXPECT_EQ(row.hasEncoder, entry.createEncoder != nullptr);
    }
    // Index 7 is the Copy row, whose single function both decodes and encodes.
    EXPECT_EQ(CodecAt(7).createDecoder, CodecAt(7).createEncoder);  // Copy: one function
}
