// The running command's outcome: one process-wide record, and the line on
// standard error that names a Windows error a command failed with.

#include "errors/command_outcome.h"

#include <cstdio>

#include "platform/zel_platform.h"
#include "tvnlogging/tvnlogging.h"

namespace {

CommandOutcome g_outcome = COMMAND_SUCCEEDED;
// The last Windows error named on standard error: a command that meets the
// same refusal at every step says so once.
int32_t g_namedError = 0;

// The system's own error numbers, whose messages the commands print.
constexpr int32_t kSystemNumbersFirst = 2300;
constexpr int32_t kSystemNumbersLast = 2399;
constexpr int32_t kWindowsNumbersLast = 65535;

// What to do about the errors that have a remedy, after their words.
const char* remedyFor(int32_t status) {
    switch (status) {
        case ERROR_ACCESS_DENIED:
            return " Changing the machine-wide configuration needs administrator rights: run the command with sudo,"
                   " or add --RunAsAdmin.";
        case ERROR_BADDB:
            return " Nothing was written. Mend or restore the hive file named above at the line given, then run the"
                   " command again.";
        default:
            return "";
    }
}

void nameWindowsError(int32_t status) {
    char words[256] = {};
    uint32_t size = sizeof words;
    ZELClientError* error = ZELClientError_create(status, 0);
    if (error != nullptr) {
        ZELClientError_format(error, status, words, &size);
        ZELClientError_destroy(error);
    } else {
        std::snprintf(words, sizeof words, "Error %d", static_cast<int>(status));
    }
    Console_fprintf(stderr, "zelconf: error %d: %s%s\n", static_cast<int>(status), words, remedyFor(status));
}

}  // namespace

void CommandOutcome_reset(void) {
    g_outcome = COMMAND_SUCCEEDED;
    g_namedError = 0;
}

void CommandOutcome_record(CommandOutcome outcome) {
    if (outcome > g_outcome) g_outcome = outcome;
}

CommandOutcome CommandOutcome_current(void) {
    return g_outcome;
}

void CommandOutcome_fail(int32_t status) {
    CommandOutcome_record(COMMAND_FAILED);
    bool windowsNumber = status > 0 && status <= kWindowsNumbersLast &&
                         (status < kSystemNumbersFirst || status > kSystemNumbersLast);
    if (!windowsNumber || status == g_namedError) return;
    g_namedError = status;
    nameWindowsError(status);
}
