// The console tool zelconf on POSIX: hands the library a command line made
// of its own path and its arguments, as the Windows tool hands over its own
// command line, and exits with the status the library gives the tool.

#include <csignal>
#include <cstdio>

#include "platform/zel_platform.h"
#include "tool/posix/console_tool_line.h"
#include "zelconfsdll/entry_point.h"

int main(int argc, char** argv) {
    // A reader that goes away (zelconf export DIR | head) must not end the
    // tool in the middle of writing its files: writes to a closed pipe fail
    // with EPIPE instead, and the command carries on.
    std::signal(SIGPIPE, SIG_IGN);
    // The tool names itself first even when started without a program name.
    int count = argc > 0 ? argc : 1;
    auto* arguments = static_cast<const char**>(Memory_allocate(static_cast<size_t>(count) * sizeof(char*)));
    if (arguments == nullptr) {
        std::fputs("zelconf: out of memory\n", stderr);
        return 1;
    }
    arguments[0] = argc > 0 && argv[0] != nullptr && argv[0][0] != '\0' ? argv[0] : PLATFORM_CONSOLE_TOOL_NAME;
    for (int i = 1; i < argc; ++i) arguments[i] = argv[i];

    size_t length = ConsoleToolLine_build(count, arguments, nullptr, 0);
    auto* line = static_cast<char*>(Memory_allocate(length + 1));
    if (line == nullptr) {
        Memory_free(arguments);
        std::fputs("zelconf: out of memory\n", stderr);
        return 1;
    }
    ConsoleToolLine_build(count, arguments, line, length + 1);
    Memory_free(arguments);

    int32_t status = ApplyConfigurationForConsoleA(nullptr, nullptr, line, SW_SHOWNORMAL);
    Memory_free(line);
    std::fflush(stdout);
    std::fflush(stderr);
    return status;
}
