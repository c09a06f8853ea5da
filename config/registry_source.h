// The registry source: reads the region tables of a Configuration from the
// Region Identification key, single values of the installed module
// settings, and applies their "Delegation" settings.
#pragma once

#include <cstdint>

#include "config/configuration.h"
#include "platform/zel_platform.h"

// Fills the Configuration's regions table (region name -> Dictionary of its
// string values) and evidence table (region name -> Dictionary of evidence
// key -> ValueConstraint, only for regions with an Evidence subkey) from
// Configuration\Region Identification in the hive of the region scope; every
// name and text is a copy in the Configuration's string pool. Returns 0,
// 2302 when memory runs out, 2306 when the Region Identification key cannot
// be opened, or the Windows error of a registry read. What was read before
// a failure stays in the Configuration, which releases it when destroyed.
// Called once per Configuration.
int32_t Configuration_readRegions(Configuration* configuration);

// Opens Configuration\Advanced\Modules of the installation's configuration
// key (OpenInstalledConfigurationKey) for reading. Returns 0 and the key in
// *key (the caller closes it), -1 when the configuration key cannot be
// opened, or the Windows error of opening the subkey (*key untouched then).
LONG OpenModulesKey(HKEY* key);

// Reads the REG_SZ value valueName of the installed module settings'
// section into destination, whose capacity in characters is *size.
//   0 with *size 0:      the section or the value is absent (or empty).
//   0 with *size > 0:    copied; *size is the characters with the terminator.
//   -1 with *size 0:     the value is not a string (or the modules key or a
//                        buffer could not be had, *size then untouched).
//   -1 with *size > 0:   destination is none or too small; *size is the
//                        characters needed, terminator included, plus one.
// destination is always terminated when something was copied.
int32_t Configuration_getModuleValue(const Configuration* configuration, const WCHAR* section,
                                     const WCHAR* valueName, WCHAR* destination, uint32_t* size);

// Applies the installed "Delegation" settings: "RegionIdentification" equal
// to "user" (any case) makes the region scope user; "LockdownProfiles", a
// value rule, narrows the profile kinds to those of the kind names
// "administrator", "user", "grouppolicy_machine", "grouppolicy_user" that it
// accepts (when it accepts at least one). Missing values change nothing.
void ApplyDelegation(Configuration* configuration);
