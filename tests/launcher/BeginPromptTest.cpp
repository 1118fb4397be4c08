#include "launcher/BeginPrompt.h"

#include <gtest/gtest.h>

namespace {

// Yes goes on; No, or the box closed, declines (exit 0); a box that never reached anyone (0
// from a failed MessageBoxW, -1 from Wine without a display) is a failure, not a decline.
TEST(BeginPromptTest, Answers)
{
    const struct {
        int answer;
        EPromptOutcome outcome;
    } cases[] = {
        {IDYES, EPromptOutcome::Proceed},     {IDNO, EPromptOutcome::Declined},
        {IDCANCEL, EPromptOutcome::Declined}, {0, EPromptOutcome::NotShown},
        {-1, EPromptOutcome::NotShown},       {IDOK, EPromptOutcome::NotShown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.outcome, ClassifyPromptAnswer(c.answer)) << c.answer;
}

}  // namespace
