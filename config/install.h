// Installing configuration into the registry: copies the INI files of a
// configuration directory (module.ini, canonicalization.ini, regions.ini,
// the lockdown profile files and the user templates) into the machine or
// user hive, and names every registry key and value the system uses.
//
// Files are read from the Configuration's configuration directory, which is
// put directly in front of the file name (empty: the current directory).
#pragma once

#include <cstdint>

#include "config/configuration.h"
#include "platform/zel_platform.h"

struct IniDocument;

// ---- Registry layout -------------------------------------------------------
// Paths below a hive (HKEY_LOCAL_MACHINE for machine scope, HKEY_CURRENT_USER
// for user scope).
//
// Engine\Configuration: Version Minimum, Version Maximum (REG_DWORD).
//   Advanced\Modules\<section>: module.ini, one REG_SZ a key.
//   Advanced\Canonicalization\<section>: canonicalization.ini, the same way.
//   Region Identification\<region>: regions.ini, REG_SZ values of the region;
//     subkey Evidence with one REG_SZ rule a key (section "<region>\Evidence").
// Engine\Lockdown Profiles\<profile>: Version Minimum, Version Maximum and the
//   switches (REG_DWORD); Lockdown\<section> and Preferences (REG_SZ values).
// Policies branch: profiles of the same layout written by group policy.
inline constexpr WCHAR ENGINE_KEY_PATH[] = WSTR("Software\\Tarvon\\ZEL Client\\Engine");
inline constexpr WCHAR ENGINE_CONFIGURATION_KEY_PATH[] = WSTR("Software\\Tarvon\\ZEL Client\\Engine\\Configuration");
inline constexpr WCHAR ENGINE_MODULES_KEY_PATH[] =
    WSTR("Software\\Tarvon\\ZEL Client\\Engine\\Configuration\\Advanced\\Modules");
inline constexpr WCHAR ENGINE_CANONICALIZATION_KEY_PATH[] =
    WSTR("Software\\Tarvon\\ZEL Client\\Engine\\Configuration\\Advanced\\Canonicalization");
inline constexpr WCHAR ENGINE_REGIONS_KEY_PATH[] =
    WSTR("Software\\Tarvon\\ZEL Client\\Engine\\Configuration\\Region Identification");
inline constexpr WCHAR ENGINE_PROFILES_KEY_PATH[] = WSTR("Software\\Tarvon\\ZEL Client\\Engine\\Lockdown Profiles");
inline constexpr WCHAR ENGINE_POLICY_PROFILES_KEY_PATH[] =
    WSTR("Software\\Policies\\Tarvon\\ZEL Client\\Engine\\Lockdown Profiles");

// Subkeys of the configuration key.
inline constexpr WCHAR CONFIGURATION_MODULES_SUBKEY[] = WSTR("Advanced\\Modules");
inline constexpr WCHAR CONFIGURATION_REGIONS_SUBKEY[] = WSTR("Region Identification");

// Values of the configuration key and of every profile key.
inline constexpr WCHAR VERSION_MINIMUM_VALUE[] = WSTR("Version Minimum");
inline constexpr WCHAR VERSION_MAXIMUM_VALUE[] = WSTR("Version Maximum");
// A region's profile and the subkeys of a profile key.
inline constexpr WCHAR REGION_LOCKDOWN_PROFILE_VALUE[] = WSTR("LockdownProfile");
inline constexpr WCHAR PROFILE_LOCKDOWN_SUBKEY[] = WSTR("Lockdown");
inline constexpr WCHAR PROFILE_PREFERENCES_SUBKEY[] = WSTR("Preferences");
inline constexpr WCHAR PROFILE_TOP_LEVEL_SECTION[] = WSTR("Top Level");

// Stamps written at installation.
inline constexpr DWORD INSTALLED_VERSION_MINIMUM = 10000;
inline constexpr DWORD INSTALLED_VERSION_MAXIMUM = 14006;

// Files of a configuration directory.
inline constexpr WCHAR MODULE_INI_FILE[] = WSTR("module.ini");
inline constexpr WCHAR CANONICALIZATION_INI_FILE[] = WSTR("canonicalization.ini");
inline constexpr WCHAR REGIONS_INI_FILE[] = WSTR("regions.ini");
// The user templates' folder inside a configuration directory, with the
// platform's directory separator.
inline constexpr WCHAR USER_TEMPLATE_FOLDER[] = WSTR("usertemplate") PLATFORM_PATH_SEPARATOR_WTEXT;

// Longest region name and profile name, in characters without terminator.
inline constexpr size_t PROFILE_NAME_CAPACITY = 260;

// ---- Installation ----------------------------------------------------------

// Installs the configuration into hive: creates the configuration key, then
// installs module.ini into Advanced\Modules (and applies its delegation to
// the Configuration) and canonicalization.ini into Advanced\Canonicalization,
// and stamps the key with Version Maximum 14006 and Version Minimum 10000.
// Stops at the first step that fails: 0, 1 when a file cannot be read or
// parsed, or the Windows error of a registry call. The configuration key is
// created even when module.ini is missing.
int32_t InstallConfiguration(Configuration* configuration, HKEY hive);

// Loads fileName from the configuration directory and writes it below
// parent\keyPath (parent is a hive or an open key): a subkey for each
// section (a section name with a backslash is a key path), a REG_SZ value
// for each key. Values the file does not name stay. Returns 0, 1 when the
// file cannot be read or parsed (nothing written; a file that exists but
// does not load is named on standard error), or the writer's Windows error.
int32_t InstallIniFile(Configuration* configuration, const WCHAR* fileName, HKEY parent, const WCHAR* keyPath);

// Installs regions.ini into the hive of the region scope when that hive has
// no Region Identification key. Returns 0 (also when the key exists) or the
// result of InstallIniFile.
int32_t EnsureRegions(Configuration* configuration);

// Installs the lockdown profiles of "All Regions", "Unknown Region" and of
// every region of the Region Identification key (in the hive of the region
// scope) into hive, from the user templates when userTemplates is 1. The
// single profiles' results are not reported. Returns 0, the Windows error
// of opening the installation's configuration key or the regions key, of
// the enumeration, or 8 when memory runs out.
int32_t InstallLockdownProfiles(Configuration* configuration, HKEY hive, int32_t userTemplates);

// Installs the lockdown profile of the region regionName into hive. The
// profile is the region's LockdownProfile value in the installation's
// configuration, or the region's own name when the value is missing or
// empty; the file is the profile name with each blank made "_" and ".ini"
// appended, inside usertemplate/ when userTemplates is 1. Returns 0, 1 when
// the file cannot be read or parsed (a file that exists but does not load
// is named on standard error), -1 when a name is too long, 2307 when the
// profile name contains "\", "/", "~" or ".." (nothing is read), or the
// writer's error.
int32_t InstallLockdownProfile(Configuration* configuration, HKEY hive, const WCHAR* regionName,
                               int32_t userTemplates);

// Checks, without writing anything, that WriteLockdownProfile can write
// document whole as the profile profileName and that it reads back: 0; 87
// for an empty profile name or one holding a key name of more than 255
// characters; else the result of Registry_checkDocument (234 for a name or
// text of 2048 characters or more, 87 for a section name the registry
// refuses). When offender is given it receives the name or text at fault,
// or none.
int32_t CheckLockdownProfile(const WCHAR* profileName, const IniDocument* document, const WCHAR** offender);

// The lockdown profile of the region regionName whose LockdownProfile value
// is stored (none when the region has none): stored, unless it is missing,
// empty or too long for a profile name (PROFILE_NAME_CAPACITY characters
// with its terminator), when it is the region's own name.
const WCHAR* RegionProfileName(const WCHAR* regionName, const WCHAR* stored);

// The file of the lockdown profile profileName inside a configuration
// directory, into fileName: the name with each blank made "_" and ".ini"
// appended, after "usertemplate" and the separator when userTemplates is 1.
// Returns 0; -1 when the name leaves too little room in PROFILE_NAME_CAPACITY
// characters; 2307 when it contains "\", "/", "~" or ".." (it would lead
// out of the directory).
int32_t LockdownProfileFileName(const WCHAR* profileName, int32_t userTemplates,
                                WCHAR (&fileName)[PROFILE_NAME_CAPACITY]);

// Writes the profile document as Engine\Lockdown Profiles\<profileName> in
// hive: every section but "Top Level" and "Preferences" as a subkey of
// Lockdown with REG_SZ values; from "Top Level" the numeric Version Minimum
// and Version Maximum and the four switches (1 for "true" in any case, else
// 0) as REG_DWORD; "Preferences" as the subkey Preferences. Values and
// subkeys the document does not name stay. The document is checked first
// with CheckLockdownProfile, and nothing is written when that fails (its
// result is the result). Otherwise returns 0 or the Windows error of the
// first creation that failed or of the last registry write.
int32_t WriteLockdownProfile(HKEY hive, const WCHAR* profileName, IniDocument* document);
