// The command dispatcher: routes the console tool's command words to their
// handlers, gives each command a Configuration of its own and fresh default
// directories (config/configuration_load.h), and prints the usage text.
#pragma once

#include <cstdint>

#include "platform/zel_platform.h"

// Runs one command. argv[0] is the console tool's path, argv[1] the command
// word ("--help", "--version", "region", "import", "export",
// "lockdownprofile", "defaults", matched exactly and case-sensitively), the
// command's options behind. With fewer than two arguments (argv may then be
// none) it prints the usage line; otherwise it empties the default
// directories, creates a Configuration, stores hostFlag in it, runs the
// handler, or prints the full usage text for "--help", "zelconf VERSION\n"
// for "--version" or the usage line for an unknown word, and
// destroys the Configuration. Returns 0 whatever the handler returned, or
// -1 after "Error loading Configuration %d\n" when no Configuration can be
// made (2302 when memory runs out). argv stays the caller's.
// The command's outcome (errors/command_outcome.h) starts afresh here; the
// dispatcher records COMMAND_NOT_UNDERSTOOD for its usage line and
// COMMAND_FAILED for a Configuration it cannot make, the handler the rest.
int32_t Dispatch(int argc, char** argv, int32_t hostFlag);

// Prints the usage line to standard output:
// "Usage:  zelconf <region|lockdownprofile|defaults|import|export> [--help]\n".
void Dispatcher_printUsageLine(void);

// Prints the usage line followed by one line for each command.
void Dispatcher_printUsage(void);
