// The export command: writes regions.ini and every region's lockdown
// profiles into a directory.
#pragma once

#include <cstdint>

struct Configuration;

// The "export" command handler. argv: tool path, "export", directory.
int32_t ExportCommand_run(Configuration* configuration, int argc, char** argv);
