// What a command came to, as its handler decides it: done, failed, or its
// line not understood. The handlers record it where they choose what they
// print; the dispatcher starts each command afresh, and the console tool
// turns the outcome into its exit status. The results the handlers return
// (and that ApplyConfigurationA gives its hosts) stay as they are. A
// failure with a Windows error number is also named on standard error.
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

// Records COMMAND_FAILED for a command that failed with status. When status
// is a Windows error number (1-65535, but not one of the system's own
// numbers 2300-2399, whose texts the command prints itself), one line goes
// to standard error, once per number and command: the number's words and,
// where it helps, what to do (5: administrator rights for the machine-wide
// configuration; 1009: nothing was written, the hive file named above needs
// mending). Standard output is never touched.
void CommandOutcome_fail(int32_t status);
