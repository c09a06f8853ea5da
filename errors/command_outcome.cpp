// The running command's outcome: one process-wide record.

#include "errors/command_outcome.h"

namespace {

CommandOutcome g_outcome = COMMAND_SUCCEEDED;

}  // namespace

void CommandOutcome_reset(void) {
    g_outcome = COMMAND_SUCCEEDED;
}

void CommandOutcome_record(CommandOutcome outcome) {
    if (outcome > g_outcome) g_outcome = outcome;
}

CommandOutcome CommandOutcome_current(void) {
    return g_outcome;
}
