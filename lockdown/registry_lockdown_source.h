// The lockdown profile sources that read the registry: the machine-wide
// and per-user profiles, and the group-policy profiles of the policies
// branch, which share one layout.
#pragma once

#include "lockdown/lockdown_profile.h"

// Kinds PROFILE_KIND_ADMIN and PROFILE_KIND_USER: a missing profile, a
// missing "Lockdown" or "Preferences" subkey fail the open; switches that
// are absent read 0.
extern const LockdownSource RegistryLockdownSource;

// The group-policy kinds: a missing profile is an empty one whose switches
// read 1.
extern const LockdownSource PolicyLockdownSource;

// The open of RegistryLockdownSource for LockdownProfile_openVisiting:
// restrictions go to visitor, checked as the open checks them, and the
// handle holds none.
void* RegistryLockdownSource_openVisiting(const WCHAR* profileName, int32_t kind,
                                          const LockdownSectionVisitor* visitor);
