// Loading a Configuration: decides whether the configuration lives in the
// machine or the user hive, installs it from the configuration directory
// where the registry holds none, checks its version stamps and reads the
// region tables. After a successful load everything is read from the
// registry.
#pragma once

#include <cstdint>

#include "config/configuration.h"
#include "platform/zel_platform.h"

// Loads the Configuration once, with configurationDirectory (INI files to
// install from) and userDirectory (the built-in profile file), each empty
// or ending in the platform's directory separator; both must outlive the
// Configuration, which does not copy them.
//
// An administrator with a machine-wide configuration key works in machine
// scope; everybody else in user scope. A missing configuration key or
// profiles key is installed from the directory, into the machine hive only
// when the host flag is 1.
//
// Returns 0 (source kind registry, tables filled), -1 when configuration is
// none, 2302 when memory runs out, 2306 when the fallback finds no
// module.ini or the Region Identification key cannot be opened, 2321 when
// the configuration is newer than this system, 2322 when no configuration
// or profiles key can be opened even after installation, the Windows error
// of opening the installation's configuration key or of a registry read,
// or the error of parsing module.ini. Whatever was read before a failure is
// owned by the Configuration and released by Configuration_destroy.
int32_t Configuration_load(Configuration* configuration, const WCHAR* configurationDirectory,
                           const WCHAR* userDirectory);

// The default directories that the commands load with: the configuration
// directory (INI files to install from) and the user directory (the
// built-in profile file). Each is empty (files open by their bare names,
// relative to the current directory) or ends in a path separator; never
// none; valid for the life of the process. Process-wide, like the one
// command that runs at a time.
const WCHAR* Configuration_defaultDirectory(void);
const WCHAR* Configuration_defaultUserDirectory(void);

// Empties both default directories, as every command starts.
void Configuration_clearDefaultDirectories(void);

// Loads configuration from the default directories, as the commands that
// read the installed configuration do before anything else. Returns 0, or
// -1 after "Error verifying Configuration %d - use zelconf import --replace
// <dir>\n" on standard output with the load's error, which also makes the
// command fail (errors/command_outcome.h). What was loaded stays in
// configuration for its destroy either way.
int32_t Configuration_loadInstalled(Configuration* configuration);

// True when the calling thread's token is a member of the built-in
// Administrators group.
bool IsAdministrator(void);
