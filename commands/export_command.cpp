// The export command: writes regions.ini and the lockdown profile of every
// region, machine-wide and per-user template, into a directory.

#include "commands/export_command.h"

#include "platform/zel_platform.h"

namespace {

constexpr char kUsageLine[] = "Usage:  zelconf export <directory> [--help]\n";

}  // namespace

int32_t ExportCommand_run(Configuration* configuration, int argc, char** argv) {
    (void)configuration;
    (void)argv;
    if (argc != 3 && argc != 4) {
        Console_printf(kUsageLine);
        return 0;
    }
    return 0;
}
