// The region command.
#include "regions/region_command.h"

#include "platform/zel_platform.h"
#include "regions/region_model.h"

namespace {

void printShortUsage() {
    Console_printf("Usage:  zelconf region [--list|--import|--export] <region> [--help]\n");
}

}  // namespace

int32_t RegionCommand_run(Configuration* configuration, int argc, char** argv) {
    (void)configuration;
    (void)argv;
    if (argc == 2) {
        printShortUsage();
        return 0;
    }
    printShortUsage();
    return 0;
}
