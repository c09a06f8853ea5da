// The Configuration object: one command's handle on the client's static
// configuration, and the opening of the installation's configuration key.
#pragma once

#include <cstdint>

#include "platform/zel_platform.h"

struct Dictionary;
struct IniDocument;
struct StringPool;

// Source kinds.
enum : int32_t {
    CONFIGURATION_SOURCE_REGISTRY = 0,
    CONFIGURATION_SOURCE_FILES = 1,
};

// Scopes: the hive that holds the configuration (or the regions).
enum : int32_t {
    CONFIGURATION_SCOPE_USER = 1,
    CONFIGURATION_SCOPE_MACHINE = 2,
};

// Lockdown profile kinds that a load may install (bit set).
enum : uint32_t {
    PROFILE_KIND_USER = 1,
    PROFILE_KIND_ADMINISTRATOR = 2,
    PROFILE_KIND_MACHINE_POLICY = 4,
    PROFILE_KIND_USER_POLICY = 8,
    PROFILE_KIND_ALL = 15,
};

struct Configuration {
    int32_t hostFlag;                 // 1 inside the console tool; machine-wide installs need it
    int32_t sourceKind;               // CONFIGURATION_SOURCE_*; a successful load leaves registry
    const WCHAR* configurationDirectory;  // not owned; empty or ending in a path separator
    const WCHAR* userDirectory;       // not owned; same form; the built-in profile file lives here
    IniDocument* moduleDocument;      // module.ini as read by the fallback load
    WCHAR* moduleText;                // owned; the text moduleDocument points into
    void* enabledRegionList;          // owned cache of the enabled regions: one Memory_allocate block
    Dictionary* evidenceTable;        // region name -> Dictionary of evidence key -> ValueConstraint
    Dictionary* regionsTable;         // region name -> Dictionary of setting name -> value text
    StringPool* stringPool;           // names and texts copied out of the registry for both tables
    int32_t configurationScope;       // CONFIGURATION_SCOPE_*
    int32_t regionScope;              // CONFIGURATION_SCOPE_*: hive of the Region Identification key
    uint32_t profileKinds;            // PROFILE_KIND_* bits
};

// Makes a new Configuration with nothing loaded: source kind files, both
// scopes machine, every profile kind allowed, every other field 0 or none.
// Returns 0 and stores it in *configuration, or 2302 when memory runs out
// (*configuration is then none). The caller destroys it.
int32_t Configuration_create(Configuration** configuration);

// Releases everything the Configuration owns (the enabled-region list, the
// evidence table with its constraints, the regions table, the string pool,
// the module document and its text, which is zeroed first), frees it and
// sets *configuration to none. Accepts none and a reference to none.
void Configuration_destroy(Configuration** configuration);

// Opens the configuration key (Software\Tarvon\ZEL Client\Engine\Configuration)
// for reading in the hive that matches how the client is installed: the
// machine hive for a per-machine installation, the user hive for a per-user
// one; when the installer knows no related product or cannot be asked, the
// machine hive, else the user hive when the machine hive has no such key.
// Returns 0 and the open key in *key (the caller closes it), or the Windows
// error of the last opening tried (*key untouched).
LONG OpenInstalledConfigurationKey(HKEY* key);
