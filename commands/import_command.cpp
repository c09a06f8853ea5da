// The import command: replaces the registry configuration with the one held
// in a directory of INI files, or removes it.

#include "commands/import_command.h"

#include "platform/zel_platform.h"

namespace {

constexpr char kUsageLine[] = "Usage:  zelconf import [--replace] <directory> [--help]\n";

}  // namespace

int32_t ImportCommand_run(Configuration* configuration, int argc, char** argv) {
    (void)configuration;
    (void)argv;
    if (argc < 3) {
        Console_printf(kUsageLine);
        return 0;
    }
    return 0;
}
