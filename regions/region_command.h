// The region command: lists, exports, imports and removes regions.
#pragma once

#include <cstdint>

struct Configuration;

// The "region" command handler. argv: tool path, "region", options.
int32_t RegionCommand_run(Configuration* configuration, int argc, char** argv);
