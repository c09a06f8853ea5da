// Version stamps of the configuration key and of the lockdown profile keys,
// and the process checks (integrity level, the browser's protected mode)
// that decide whether this process may raise a stamp in the registry.
#pragma once

#include <cstdint>

#include "config/configuration.h"
#include "platform/zel_platform.h"

// This system's configuration version: the highest Version Minimum it
// accepts, and the Version Maximum to which a lower one is raised. A
// missing stamp reads as this version.
inline constexpr DWORD CONFIGURATION_VERSION = 14006;

// Kinds of RaiseProfileVersion: a user profile (HKEY_CURRENT_USER); any
// other kind is a machine profile (HKEY_LOCAL_MACHINE).
enum : int32_t {
    RAISE_PROFILE_MACHINE = 0,
    RAISE_PROFILE_USER = 1,
};

// Reads the stamps of the installation's configuration key. Returns 0 when
// the configuration is not newer than this system (raising a Version
// Maximum below 14006 on the way, whatever that gives), 2321 when its
// Version Minimum is above 14006 (recorded as the thread's error message),
// or the Windows error of opening the key (OpenInstalledConfigurationKey).
int32_t CheckConfigurationVersion(Configuration* configuration);

// Sets Version Maximum to 14006 on the configuration key in the machine
// hive when that key exists and this process is above medium integrity,
// else in the user hive; a process in the browser's protected mode writes
// nowhere. Returns 0 or the Windows error of the opening or the write.
int32_t RaiseConfigurationVersion(Configuration* configuration);

// Sets Version Maximum to 14006 on the profile profileName of the given
// kind (RAISE_PROFILE_*), unless this process may not write there: a machine
// profile is left alone by a process of medium or lower integrity, a user
// profile by one in protected mode. Failures are quiet; always 0.
int32_t RaiseProfileVersion(const WCHAR* profileName, int32_t kind);

// True when this process's integrity level is medium or lower (also when
// its token cannot be read). Asked once; the answer is kept for the
// process's life.
bool IsMediumOrLowerIntegrity(void);

// True when this process runs in the browser's protected mode; false where
// the browser's query is not present.
bool IsProtectedModeProcess(void);

// Test seam: forgets the kept integrity answer, so that the next
// IsMediumOrLowerIntegrity asks again (tests change identity between cases).
void VersionSeam_forgetIntegrityAnswer(void);
