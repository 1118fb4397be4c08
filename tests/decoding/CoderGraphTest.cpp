#include "decoding/CoderGraph.h"

#include <gtest/gtest.h>

#include <vector>

#include "decoding/MethodIds.h"

using namespace NArchive::N7z;

namespace {

struct CGraphCase {
    const char* name;
    std::vector<UINT32> inputCounts;
    std::vector<CBondRecord> bonds;
    std::vector<UINT32> packInputs;
    UINT32 finalCoder;
    bool valid;
};

CCoderGraph MakeGraph(const CGraphCase& c)
{
    CCoderGraph graph;
    graph.inputCounts = c.inputCounts;
    graph.methodIds.assign(c.inputCounts.size(), kMethodLzma2);
    graph.bonds = c.bonds;
    graph.packInputs = c.packInputs;
    graph.finalCoder = c.finalCoder;
    return graph;
}

class CoderGraphValidateTest : public ::testing::TestWithParam<CGraphCase> {};

// Graphs are usable only when the walk from the final coder meets every coder exactly once and
// every input it meets is packed or bonded.
TEST_P(CoderGraphValidateTest, Validates)
{
    CCoderGraph graph = MakeGraph(GetParam());
    EXPECT_EQ(graph.Validate(), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CoderGraphValidateTest,
    ::testing::Values(
        CGraphCase{"OneCoder", {1}, {}, {0}, 0, true},
        CGraphCase{"FilterThenDecompressor", {1, 1}, {{0, 1}}, {1}, 0, true},
        CGraphCase{"DecompressorThenFilter", {1, 1}, {{1, 0}}, {0}, 1, true},
        // BCJ2 as 7-Zip writes it: BCJ2 (4 inputs) fed by three LZMA coders and one packed stream.
        CGraphCase{"Bcj2", {4, 1, 1, 1}, {{0, 1}, {1, 2}, {2, 3}}, {5, 6, 3, 4}, 0, true},
        CGraphCase{"NoCoders", {}, {}, {}, 0, false},
        CGraphCase{"BondCountWrong", {1, 1}, {}, {0, 1}, 0, false},
        CGraphCase{"InputTotalWrong", {2}, {}, {0}, 0, false},
        CGraphCase{"FinalOutOfRange", {1}, {}, {0}, 1, false},
        CGraphCase{"BondInputOutOfRange", {1, 1}, {{2, 1}}, {1}, 0, false},
        CGraphCase{"BondCoderOutOfRange", {1, 1}, {{0, 2}}, {1}, 0, false},
        CGraphCase{"PackInputOutOfRange", {1}, {}, {1}, 0, false},
        // Coder 0 feeds itself: reached twice.
        CGraphCase{"CoderReachedTwice", {1, 1}, {{0, 0}}, {1}, 0, false},
        // Coder 1 is bonded to an input of its own and never reached from coder 0.
        CGraphCase{"CoderNeverReached", {1, 1}, {{1, 1}}, {0}, 0, false},
        // Input 0 is listed twice as packed and input 1 is neither packed nor bonded.
        CGraphCase{"InputNeitherPackedNorBonded", {2}, {}, {0, 0}, 0, false}),
    [](const ::testing::TestParamInfo<CGraphCase>& info) { return info.param.name; });

// Validate builds the first-input and coder-of-input lists.
TEST(CoderGraphTest, DerivedLists)
{
    CCoderGraph graph = MakeGraph(
        {"Bcj2", {4, 1, 1, 1}, {{0, 1}, {1, 2}, {2, 3}}, {5, 6, 3, 4}, 0, true});
    ASSERT_TRUE(graph.Validate());
    EXPECT_EQ(graph.InputTotal(), 7u);
    EXPECT_EQ(graph.FirstInput(0), 0u);
    EXPECT_EQ(graph.FirstInput(1), 4u);
    EXPECT_EQ(graph.FirstInput(3), 6u);
    EXPECT_EQ(graph.CoderOfInput(3), 0u);
    EXPECT_EQ(graph.CoderOfInput(5), 2u);
    EXPECT_EQ(graph.FindBondForInput(2), 2u);
    EXPECT_EQ(graph.FindBondForInput(3), CCoderGraph::kNone);
    EXPECT_EQ(graph.FindBondForCoder(3), 2u);
    EXPECT_EQ(graph.FindPackInput(4), 3u);
    EXPECT_EQ(graph.FindPackInput(0), CCoderGraph::kNone);
}

// Graphs are the same when coders, methods, bonds and pack inputs agree; the final coder does not
// count.
TEST(CoderGraphTest, SameAsComparesAllButFinalCoder)
{
    const CGraphCase base{"Chain", {1, 1}, {{0, 1}}, {1}, 0, true};
    const CCoderGraph graph = MakeGraph(base);
    CCoderGraph other = MakeGraph(base);
    EXPECT_TRUE(graph.SameAs(other));
    other.finalCoder = 1;
    EXPECT_TRUE(graph.SameAs(other));
    other = MakeGraph(base);
    other.methodIds[1] = kMethodLzma;
    EXPECT_FALSE(graph.SameAs(other));
    other = MakeGraph(base);
    other.bonds[0].coderIndex = 0;
    EXPECT_FALSE(graph.SameAs(other));
    other = MakeGraph(base);
    other.packInputs[0] = 0;
    EXPECT_FALSE(graph.SameAs(other));
    other = MakeGraph(base);
    other.inputCounts[0] = 2;
    EXPECT_FALSE(graph.SameAs(other));
}

}  // namespace
