// The import command: replaces the registry configuration from a directory
// of INI files, or removes it.
#pragma once

#include <cstdint>

struct Configuration;

// The "import" command handler. argv: tool path, "import", options.
int32_t ImportCommand_run(Configuration* configuration, int argc, char** argv);
