// The console tool zelconf on POSIX: hands the library a command line made
// of its own path and its arguments, as the Windows tool hands over its own
// command line, and turns the result into its exit status.

#include <cstdio>

#include "platform/zel_platform.h"
#include "tool/posix/console_tool_line.h"
#include "zelconfsdll/entry_point.h"

namespace {

// An exit status carries only 8 bits: results that it cannot hold (the
// negative ones, and 256 and above) become 1, never 0.
int exitStatus(int32_t result) {
    if (result == 0) return 0;
    return result > 0 && result < 256 ? result : 1;
}

}  // namespace

int main(int argc, char** argv) {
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

    int32_t result = ApplyConfigurationA(nullptr, nullptr, line, SW_SHOWNORMAL);
    Memory_free(line);
    std::fflush(stdout);
    std::fflush(stderr);
    return exitStatus(result);
}
