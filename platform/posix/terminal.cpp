// Whether standard error is a terminal: isatty on its descriptor.

#include <unistd.h>

#include "platform/platform_seams.h"
#include "platform/zel_platform.h"

namespace {

int g_terminalAnswer = -1;

}  // namespace

bool Console_standardErrorIsTerminal(void) {
    if (g_terminalAnswer >= 0) return g_terminalAnswer == 1;
    return isatty(STDERR_FILENO) == 1;
}

void PlatformSeam_setStandardErrorTerminal(int answer) {
    g_terminalAnswer = answer;
}
