// The defaults command: lists the module defaults that the installation
// copied from module.ini into the registry, or writes them out in the form
// of a module.ini file.

#include "commands/defaults_command.h"

#include "platform/zel_platform.h"

namespace {

constexpr char kUsageLine[] = "Usage:  zelconf defaults [--list|--import|--export] <section> <key> [--help]\n";

}  // namespace

int32_t DefaultsCommand_run(Configuration* configuration, int argc, char** argv) {
    (void)configuration;
    (void)argv;
    if (argc < 3) {
        Console_printf(kUsageLine);
        return 0;
    }
    return 0;
}
