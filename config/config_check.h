// Checking a configuration directory before it is installed: every file
// the installation will read from it (module.ini, canonicalization.ini,
// regions.ini, the lockdown profile file of every region and its user
// template) is loaded, parsed and put through the checks the installation's
// writes make, with the installation's own functions, and nothing is
// written anywhere.
#pragma once

#include <cstdint>

#include "core/file_problem.h"
#include "platform/zel_platform.h"

// Called with each problem found, in the order the installation would meet
// it. The problem lives for the call only.
typedef void (*ConfigCheckVisitor)(const FileProblem* problem, void* context);

// Checks the configuration directory (its path followed by the directory
// separator, as the installation joins it to file names). Problems: a
// missing module.ini or regions.ini; any file that exists and does not
// load (its load error, with the line of a parse error); a name or value
// the registry would refuse or that would not read back whole (234 or 87,
// with its line); a region's profile name that would lead out of the
// directory (2307) or is too long for a file name (111); no region with its
// profile file in the directory itself (2322: the installation would find
// no lockdown profiles and fail). A missing
// canonicalization.ini, profile file or user template is none: the
// installation passes over it. Returns the number of problems; 0 means
// that the directory installs.
uint32_t ConfigCheck_run(const WCHAR* directory, ConfigCheckVisitor visitor, void* context);
