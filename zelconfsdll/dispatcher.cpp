// The command dispatcher and the usage text.
//
// Each command gets a Configuration of its own, created before its handler
// runs and destroyed after it; the handler loads it.

#include "zelconfsdll/dispatcher.h"

#include <cstring>

#include "commands/defaults_command.h"
#include "commands/export_command.h"
#include "commands/import_command.h"
#include "config/configuration.h"
#include "config/configuration_load.h"
#include "errors/command_outcome.h"
#include "lockdown/lockdown_command.h"
#include "regions/region_command.h"

namespace {

constexpr char kUsageLine[] = "Usage:  zelconf <region|lockdownprofile|defaults|import|export> [--help]\n";

// Printed in array order after the usage line; the leading "\n" entry puts a blank line between
// the two. This list is separate from kCommands, so a new command word needs an entry in both, and
// in kUsageLine.
constexpr const char* kUsageCommandLines[] = {
    "\n",
    "region           -- Display and modify server region identification configuration\n",
    "lockdownprofile  -- Display and modify lockdownprofiles that can be applied to connections.\n",
    "defaults         -- Display and modify static configuration for the ZEL client.\n",
    "import           -- Import ZEL Client configuration from a set of files.\n",
    "export           -- Export current ZEL Client configuration to a set of files.\n",
};

using CommandHandler = int32_t (*)(Configuration* configuration, int argc, char** argv);

// Takes the handler parameters only so that it fits the CommandHandler type in kCommands; the
// Configuration it is given stays unloaded.
int32_t printUsageCommand(Configuration* configuration, int argc, char** argv) {
    (void)configuration;
    (void)argc;
    (void)argv;
    Dispatcher_printUsage();
    return 0;
}

// The tool's name and the version of the build that made it.
int32_t printVersionCommand(Configuration* configuration, int argc, char** argv) {
    (void)configuration;
    (void)argc;
    (void)argv;
    Console_printf("zelconf %s\n", ZEL_VERSION);
    return 0;
}

struct Command {
    const char* word;
    CommandHandler handler;
};

// Matched in this order, exactly and with case.
constexpr Command kCommands[] = {
    {"--help", printUsageCommand},
    {"--version", printVersionCommand},
    {"region", RegionCommand_run},
    {"import", ImportCommand_run},
    {"export", ExportCommand_run},
    {"lockdownprofile", LockdownCommand_run},
    {"defaults", DefaultsCommand_run},
};

// Scans kCommands from the top and returns the first exact match. A null word or an unknown one,
// such as "Region", gives nullptr, which Dispatch answers with the usage line.
CommandHandler findHandler(const char* word) {
    if (word == nullptr) return nullptr;
    for (const Command& command : kCommands) {
        if (std::strcmp(word, command.word) == 0) return command.handler;
    }
    return nullptr;
}

}  // namespace

int32_t Dispatch(int argc, char** argv, int32_t hostFlag) {
    // Must come before the first return, or an earlier command's outcome in the same process could
    // be taken for this one's.
    CommandOutcome_reset();
    if (argc < 2 || argv == nullptr) {
        Dispatcher_printUsageLine();
        CommandOutcome_record(COMMAND_NOT_UNDERSTOOD);
        // The 0 makes applyConfiguration take the exit status from the recorded outcome, which it
        // reads only when the result is 0.
        return 0;
    }
    Configuration_clearDefaultDirectories();

    Configuration* configuration = nullptr;
    int32_t status = Configuration_create(&configuration);
    if (status != 0) {
        Console_printf("Error loading Configuration %d\n", status);
        CommandOutcome_record(COMMAND_FAILED);
        // exitStatusOfResult turns this -1 into exit status 1, since a negative result does not
        // fit an exit status.
        return -1;
    }
    configuration->hostFlag = hostFlag;

    CommandHandler handler = findHandler(argv[1]);
    // The handler's return value is dropped; success or failure reaches the console tool through
    // the recorded CommandOutcome.
    if (handler != nullptr) {
        (void)handler(configuration, argc, argv);
    } else {
        Dispatcher_printUsageLine();
        CommandOutcome_record(COMMAND_NOT_UNDERSTOOD);
    }
    // Both branches meet here, so an unknown word releases its Configuration too.
    Configuration_destroy(&configuration);
    return 0;
}

void Dispatcher_printUsageLine(void) {
    Console_printf("%s", kUsageLine);
}

void Dispatcher_printUsage(void) {
    Dispatcher_printUsageLine();
    for (const char* line : kUsageCommandLines) Console_printf("%s", line);
}
