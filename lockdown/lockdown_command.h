// The lockdown profile command: lists, exports, imports and removes
// lockdown profiles; and the profile exporter that the export command
// shares with it.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/zel_platform.h"

struct Configuration;

// The "lockdownprofile" command handler. argv: tool path, "lockdownprofile",
// subcommand, its arguments. Returns 0, -1 or 1 as the subcommand decides;
// prints every message itself. The Configuration is loaded here.
int32_t LockdownCommand_run(Configuration* configuration, int argc, char** argv);

// Writes the profile named profileName of the given kind (PROFILE_KIND_*,
// lockdown/lockdown_profile.h) to out in the profile file layout. The
// Configuration must be loaded. Returns 0 when written, -1 when the profile
// cannot be opened (then "Error: Lockdown profile not found." goes to
// standard error and nothing is written to out), or when the file could not
// be written whole: a text did not convert or the stream reported an error,
// or memory ran out, when nothing is written to out and the command's
// failure with error 8 is recorded (errors/command_outcome.h), so that an
// export of a directory does not take the empty file for a missing profile.
int32_t LockdownProfile_export(Configuration* configuration, const WCHAR* profileName, int32_t kind, FILE* out);

// "--import <admin|user> <destination name> [--replace] <source file>":
// installs a profile file into the registry. Returns 0 once the file is
// loaded (installed or not), 1 when it cannot be loaded, -1 on bad usage.
int32_t LockdownCommand_import(Configuration* configuration, int argc, char** argv);

// "--remove [admin|user] <name>": deletes a profile key with everything
// below it. Returns 0 whatever the outcome, -1 on bad usage.
int32_t LockdownCommand_remove(Configuration* configuration, int argc, char** argv);
