// The lockdownprofile command: the console's view of the lockdown profiles
// (listing, export as a profile file, import into the registry, removal).

#include "lockdown/lockdown_command.h"

#include "platform/zel_platform.h"

namespace {

constexpr char kShortUsage[] =
    "Usage:  zelconf lockdownprofile [--list|--import|--export] <lockdownprofile> [--help]\n";

}  // namespace

int32_t LockdownCommand_run(Configuration* configuration, int argc, char** argv) {
    (void)configuration;
    (void)argv;
    if (argc == 2) {
        Console_printf(kShortUsage);
        return 0;
    }
    return 0;
}

int32_t LockdownProfile_export(Configuration* configuration, const WCHAR* profileName, int32_t kind, FILE* out) {
    (void)configuration;
    (void)profileName;
    (void)kind;
    (void)out;
    Console_fprintf(stderr, "Error: Lockdown profile not found.\n");
    return -1;
}

int32_t LockdownCommand_import(Configuration* configuration, int argc, char** argv) {
    (void)configuration;
    (void)argc;
    (void)argv;
    return -1;
}

int32_t LockdownCommand_remove(Configuration* configuration, int argc, char** argv) {
    (void)configuration;
    (void)argc;
    (void)argv;
    return -1;
}
