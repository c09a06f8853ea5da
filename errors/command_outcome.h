// What a command came to, as its handler decides it: done, failed, or its
// line not understood. The handlers record it where they choose what they
// print; the dispatcher starts each command afresh, and the console tool
// turns the outcome into its exit status. The results the handlers return
// (and that ApplyConfigurationA gives its hosts) stay as they are.
#pragma once

#include <cstdint>

enum CommandOutcome : int32_t {
    // The command did what it was asked.
    COMMAND_SUCCEEDED = 0,
    // It failed, or found nothing of what it was named.
    COMMAND_FAILED = 1,
    // Its line was not understood: a usage text was printed for an unknown
    // word or a wrong number of arguments.
    COMMAND_NOT_UNDERSTOOD = 2,
};

// Starts a command: the outcome is COMMAND_SUCCEEDED until something else
// is recorded. Like the dispatcher's default directories the record is
// process-wide, as one command runs at a time in a process.
void CommandOutcome_reset(void);

// Records outcome for the running command. The gravest outcome recorded
// since the reset stands (not understood over failed over succeeded), so a
// command that failed once stays failed whatever it does afterwards.
void CommandOutcome_record(CommandOutcome outcome);

// The outcome recorded since the last reset.
CommandOutcome CommandOutcome_current(void);
