/*
 * Records lists of outcomes and checks that the gravest one stands, with not understood above
 * failed and failed above succeeded, wherever it comes in the list.
 */
#include "errors/command_outcome.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(CommandOutcomeTest, TheGravestRecordedOutcomeStandsUntilTheNextReset) {
    // With nothing recorded the outcome is success. A later, milder outcome must not replace a
    // graver one: failed and then succeeded stays failed.
    const struct {
        std::vector<CommandOutcome> recorded;
        CommandOutcome expected;
    } cases[] = {
        {{}, COMMAND_SUCCEEDED},
        {{COMMAND_SUCCEEDED}, COMMAND_SUCCEEDED},
        {{COMMAND_FAILED}, COMMAND_FAILED},
        {{COMMAND_FAILED, COMMAND_SUCCEEDED}, COMMAND_FAILED},
        {{COMMAND_NOT_UNDERSTOOD, COMMAND_FAILED}, COMMAND_NOT_UNDERSTOOD},
        {{COMMAND_FAILED, COMMAND_NOT_UNDERSTOOD, COMMAND_SUCCEEDED}, COMMAND_NOT_UNDERSTOOD},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.recorded));
        // What the case before recorded must not carry over.
        CommandOutcome_record(COMMAND_NOT_UNDERSTOOD);
        CommandOutcome_reset();
        for (CommandOutcome outcome : c.recorded) CommandOutcome_record(outcome);
        EXPECT_EQ(CommandOutcome_current(), c.expected);
    }
}

}  // namespace
