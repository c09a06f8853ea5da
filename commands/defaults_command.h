// The defaults command: lists and exports the module defaults.
#pragma once

#include <cstdint>

struct Configuration;

// The "defaults" command handler. argv: tool path, "defaults", option, section, key.
int32_t DefaultsCommand_run(Configuration* configuration, int argc, char** argv);
