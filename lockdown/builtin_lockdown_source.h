// The lockdown profile source of the built-in profile: the file
// "HARDCODEDALLREGIONS" in the Configuration's user directory.
#pragma once

#include "lockdown/lockdown_profile.h"

// Reads the built-in file whatever profile name is asked for.
extern const LockdownSource BuiltinLockdownSource;
