#include "decoding/ProgressRelay.h"

#include <gtest/gtest.h>

#include "support/FakeProgress.h"

namespace {

using CRatio = CFakeProgressSink::CRatio;

bool operator==(const CRatio& a, const CRatio& b)
{
    return a.in == b.in && a.out == b.out;
}

// A relay held by the test, and two sinks that outlive it: one with ICoderProgress, one
// without. Dropping the relay at the end must give back every reference it took.
class ProgressRelayTest : public ::testing::Test {
protected:
    void SetUp() override { m_relay = new CProgressRelay; }
    void TearDown() override
    {
        m_relay.Release();
        EXPECT_TRUE(m_withRatio.Balanced());
        EXPECT_TRUE(m_withoutRatio.Balanced());
    }

    CFakeProgressSink m_withRatio{/*hasCoderProgress=*/true};
    CFakeProgressSink m_withoutRatio{/*hasCoderProgress=*/false};
    CComPtr<CProgressRelay> m_relay;
};

}  // namespace

// Init holds the sink and its ICoderProgress; dropping the relay gives both references back.
TEST_F(ProgressRelayTest, HoldsSinkAndRatioSinkUntilReleased)
{
    m_relay->Init(&m_withRatio, false);
    EXPECT_EQ(m_withRatio.RefCount(), 2u);
}

// A second Init lets go of the first sink and its ratio sink.
TEST_F(ProgressRelayTest, InitAgainReleasesPreviousSink)
{
    m_relay->Init(&m_withRatio, false);
    m_relay->Init(&m_withoutRatio, true);
    EXPECT_TRUE(m_withRatio.Balanced());
    EXPECT_EQ(m_withoutRatio.RefCount(), 1u);

    const UINT64 in = 4;
    EXPECT_EQ(m_relay->ReportRatio(&in, nullptr), S_OK);
    EXPECT_TRUE(m_withRatio.Completed().empty());
    EXPECT_EQ(m_withoutRatio.Completed(), (std::vector<uint64_t>{4}));
}

struct CRelayCase {
    const char* name;
    bool inputIsPrimary;
    bool hasInSize;
    bool hasOutSize;
    uint64_t expectedIn;  // what the ratio sink sees
    uint64_t expectedOut;
    uint64_t expectedCompleted;  // what ReportCompleted sees
};

class ProgressRelayCountsTest : public ::testing::TestWithParam<CRelayCase> {};

// Bases are added to the coder's counts; the offset only to what ReportCompleted gets.
TEST_P(ProgressRelayCountsTest, AddsBasesAndOffset)
{
    const CRelayCase& c = GetParam();
    CFakeProgressSink sink(/*hasCoderProgress=*/true);
    CComPtr<CProgressRelay> relay(new CProgressRelay);
    relay->Init(&sink, c.inputIsPrimary);
    relay->SetBases(100, 1000);
    relay->SetOffset(7);
    const UINT64 in = 10;
    const UINT64 out = 30;
    EXPECT_EQ(relay->ReportRatio(c.hasInSize ? &in : nullptr, c.hasOutSize ? &out : nullptr), S_OK);
    ASSERT_EQ(sink.Ratios().size(), 1u);
    EXPECT_TRUE((sink.Ratios()[0] == CRatio{c.expectedIn, c.expectedOut}));
    EXPECT_EQ(sink.Completed(), (std::vector<uint64_t>{c.expectedCompleted}));
    relay.Release();
    EXPECT_TRUE(sink.Balanced());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressRelayCountsTest,
    ::testing::Values(CRelayCase{"OutputPrimary", false, true, true, 110, 1030, 1037},
                      CRelayCase{"InputPrimary", true, true, true, 110, 1030, 117},
                      CRelayCase{"BothNullOutput", false, false, false, 100, 1000, 1007},
                      CRelayCase{"BothNullInput", true, false, false, 100, 1000, 107},
                      CRelayCase{"OnlyOutSize", false, false, true, 100, 1030, 1037}),
    [](const ::testing::TestParamInfo<CRelayCase>& info) { return info.param.name; });

// A fresh relay has zero bases and offset; AdvanceBases moves both bases.
TEST_F(ProgressRelayTest, StartsAtZeroAndAdvances)
{
    m_relay->Init(&m_withoutRatio, false);
    EXPECT_EQ(m_relay->ReportRatio(nullptr, nullptr), S_OK);
    m_relay->AdvanceBases(5, 50);
    m_relay->AdvanceBases(1, 10);
    EXPECT_EQ(m_relay->InputBase(), 6u);
    EXPECT_EQ(m_relay->OutputBase(), 60u);
    EXPECT_EQ(m_relay->ReportRatio(nullptr, nullptr), S_OK);
    EXPECT_EQ(m_withoutRatio.Completed(), (std::vector<uint64_t>{0, 60}));
}

// A sink without ICoderProgress still receives the completed amounts.
TEST_F(ProgressRelayTest, SinkWithoutRatioStillGetsCompleted)
{
    m_relay->Init(&m_withoutRatio, false);
    EXPECT_EQ(m_withoutRatio.RefCount(), 1u);
    const UINT64 out = 12;
    EXPECT_EQ(m_relay->ReportRatio(nullptr, &out), S_OK);
    EXPECT_TRUE(m_withoutRatio.Ratios().empty());
    EXPECT_EQ(m_withoutRatio.Completed(), (std::vector<uint64_t>{12}));
}

// A cancel answered by the sink comes back out of ReportRatio unchanged.
TEST_F(ProgressRelayTest, CancelFromSinkPassesThrough)
{
    m_withRatio.SetCompletedResult(E_ABORT);
    m_relay->Init(&m_withRatio, false);
    EXPECT_EQ(m_relay->ReportRatio(nullptr, nullptr), E_ABORT);
}

// A failing ratio sink is returned at once; the completed amount is not reported.
TEST_F(ProgressRelayTest, RatioFailureStopsBeforeCompleted)
{
    m_withRatio.SetRatioResult(E_ABORT);
    m_relay->Init(&m_withRatio, false);
    EXPECT_EQ(m_relay->ReportRatio(nullptr, nullptr), E_ABORT);
    EXPECT_EQ(m_withRatio.Ratios().size(), 1u);
    EXPECT_TRUE(m_withRatio.Completed().empty());
}

// A ratio sink's success other than S_OK does not stop the completed report.
TEST_F(ProgressRelayTest, RatioSuccessCodeContinues)
{
    m_withRatio.SetRatioResult(S_FALSE);
    m_relay->Init(&m_withRatio, false);
    EXPECT_EQ(m_relay->ReportRatio(nullptr, nullptr), S_OK);
    EXPECT_EQ(m_withRatio.Completed().size(), 1u);
}

// Each forward flag switches off its own report only.
TEST_F(ProgressRelayTest, ForwardFlagsSwitchReportsOff)
{
    m_withRatio.SetCompletedResult(E_ABORT);
    m_relay->Init(&m_withRatio, false);

    m_relay->SetForwardProgress(false);
    EXPECT_EQ(m_relay->ReportRatio(nullptr, nullptr), S_OK);
    EXPECT_EQ(m_withRatio.Ratios().size(), 1u);
    EXPECT_TRUE(m_withRatio.Completed().empty());

    m_relay->SetForwardRatio(false);
    m_relay->SetForwardProgress(true);
    EXPECT_EQ(m_relay->ReportRatio(nullptr, nullptr), E_ABORT);
    EXPECT_EQ(m_withRatio.Ratios().size(), 1u);
    EXPECT_EQ(m_withRatio.Completed().size(), 1u);
}
