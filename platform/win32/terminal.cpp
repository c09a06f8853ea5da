// Whether standard error is a console: a handle whose console mode can be
// read. A pipe or a file has none.

#include "platform/platform_seams.h"
#include "platform/zel_platform.h"

namespace {

int g_terminalAnswer = -1;

}  // namespace

bool Console_standardErrorIsTerminal(void) {
    if (g_terminalAnswer >= 0) return g_terminalAnswer == 1;
    HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

void PlatformSeam_setStandardErrorTerminal(int answer) {
    g_terminalAnswer = answer;
}
