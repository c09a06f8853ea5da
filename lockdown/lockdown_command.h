// The lockdown profile command: lists, exports, imports and removes
// lockdown profiles.
#pragma once

#include <cstdint>

struct Configuration;

// The "lockdownprofile" command handler. argv: tool path, "lockdownprofile", options.
int32_t LockdownCommand_run(Configuration* configuration, int argc, char** argv);
