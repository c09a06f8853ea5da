// Installing configuration into the registry from the INI files of a
// configuration directory.
//
// A file that cannot be read is not an error of the installation as such:
// the key it should have filled stays missing or empty, and the load
// decides from the keys it can then open.
#include "config/install.h"

#include <cstring>

#include "core/registry_key.h"
#include "config/registry_source.h"
#include "core/dictionary.h"
#include "core/file_problem.h"
#include "core/ini_parser.h"
#include "core/progress.h"
#include "core/registry_helpers.h"
#include "core/setting_value.h"
#include "core/written_set.h"
#include "core/text_file.h"
#include "errors/error_numbers.h"
#include "platform/zel_platform.h"

namespace {

constexpr WCHAR ALL_REGIONS[] = WSTR("All Regions");
constexpr WCHAR UNKNOWN_REGION[] = WSTR("Unknown Region");
constexpr WCHAR INI_EXTENSION[] = WSTR(".ini");

// The numeric stamps and the switches of a profile's "Top Level" section.
constexpr const WCHAR* PROFILE_VERSION_VALUES[] = {VERSION_MINIMUM_VALUE, VERSION_MAXIMUM_VALUE};
constexpr const WCHAR* PROFILE_SWITCHES[] = {
    WSTR("EnableLockdown"),
    WSTR("AllowConnection"),
    WSTR("OverrideInvalidZELParameters"),
    WSTR("AllowUnrecognisedZELParameters"),
};

// Room kept beside a profile name within a file name: "usertemplate" and
// its separator (13), ".ini" (4), and three to spare.
constexpr size_t FILE_NAME_RESERVE = 13 + 4 + 3;
static_assert(sizeof USER_TEMPLATE_FOLDER / sizeof(WCHAR) - 1 == 13, "usertemplate and its separator");

const WCHAR* DirectoryOf(const Configuration* configuration) {
    return configuration->configurationDirectory != nullptr ? configuration->configurationDirectory : WSTR("");
}

HKEY RegionHive(const Configuration* configuration) {
    return configuration->regionScope == CONFIGURATION_SCOPE_USER ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

LONG SetString(HKEY key, const WCHAR* name, const WCHAR* text) {
    uint64_t bytes = (static_cast<uint64_t>(wcslen(text)) + 1) * sizeof(WCHAR);
    if (bytes > 0xFFFFFFFFu) {
        return ERROR_INVALID_PARAMETER;
    }
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(bytes));
}

LONG SetDword(HKEY key, const WCHAR* name, DWORD number) {
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
}

// Writes each key of a section as a REG_SZ value of key. Returns the first
// error, else 0.
LONG WriteSectionValues(HKEY key, const Dictionary* section) {
    for (uint32_t i = 0; i < Dictionary_count(section); ++i) {
        const DictEntry* entry = Dictionary_at(section, i);
        LONG status = SetString(key, entry->name, static_cast<const WCHAR*>(entry->value));
        if (status != ERROR_SUCCESS) {
            return status;
        }
    }
    return ERROR_SUCCESS;
}

const Dictionary* FindSection(const IniDocument* document, const WCHAR* name) {
    const DictEntry* entry = Dictionary_find(document, NameHash(name), name);
    return entry != nullptr ? static_cast<const Dictionary*>(entry->value) : nullptr;
}

const WCHAR* FindText(const Dictionary* section, const WCHAR* name) {
    const DictEntry* entry = Dictionary_find(section, NameHash(name), name);
    return entry != nullptr ? static_cast<const WCHAR*>(entry->value) : nullptr;
}

bool ContainsPathStep(const WCHAR* name) {
    return wcschr(name, WSTR('\\')) != nullptr || wcschr(name, WSTR('/')) != nullptr ||
           wcschr(name, WSTR('~')) != nullptr || wcsstr(name, WSTR("..")) != nullptr;
}

// Loads fileName from the configuration directory. A file that exists but
// does not load is named on standard error (a missing one is no fault of
// the installation). Returns the load's result; after a failure nothing is
// left to release.
int32_t LoadReported(const Configuration* configuration, const WCHAR* fileName, IniDocument** document,
                     WCHAR** text) {
    const int32_t status = IniDocument_load(DirectoryOf(configuration), fileName, document, text);
    if (status != 0) {
        if (status != ZEL_ERROR_CANNOT_OPEN) {
            FileProblem_reportLoad(DirectoryOf(configuration), fileName, status, *document);
        }
        IniDocument_release(document, text);
    }
    return status;
}

// Where InstallProfile reads a region's LockdownProfile: the regions key of
// the installation's configuration, opened by the caller for many regions
// (none when it could not be opened), or looked up for each region.
struct RegionSource {
    bool opened = false;
    HKEY regions = nullptr;
};

int32_t InstallProfile(Configuration* configuration, HKEY hive, const WCHAR* regionName, int32_t userTemplates,
                       WrittenSet* written, RegionSource source = {});

}  // namespace

const WCHAR* RegionProfileName(const WCHAR* regionName, const WCHAR* stored) {
    // A region without a LockdownProfile, or with an empty one (as an
    // exported regions.ini writes it), uses its own name; so does one whose
    // value would not fit the name buffer.
    if (stored == nullptr || stored[0] == WSTR('\0') || wcslen(stored) >= PROFILE_NAME_CAPACITY) {
        return regionName;
    }
    return stored;
}

int32_t LockdownProfileFileName(const WCHAR* profileName, int32_t userTemplates,
                                WCHAR (&fileName)[PROFILE_NAME_CAPACITY]) {
    if (profileName == nullptr) {
        return -1;
    }
    if (wcslen(profileName) + FILE_NAME_RESERVE > PROFILE_NAME_CAPACITY) {
        return -1;
    }
    fileName[0] = WSTR('\0');
    if (userTemplates == 1) {
        wcscpy(fileName, USER_TEMPLATE_FOLDER);
    }
    wcscat(fileName, profileName);
    wcscat(fileName, INI_EXTENSION);
    for (WCHAR* c = fileName; *c != WSTR('\0'); ++c) {
        if (*c == WSTR(' ')) {
            *c = WSTR('_');
        }
    }
    // The name must not lead out of the configuration directory.
    if (ContainsPathStep(profileName)) {
        return ZEL_ERROR_PROFILE_NAME_OUTSIDE;
    }
    return 0;
}

int32_t InstallConfiguration(Configuration* configuration, HKEY hive) {
    if (configuration == nullptr) {
        return -1;
    }
    int32_t status = Registry_ensureKey(hive, ENGINE_CONFIGURATION_KEY_PATH);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    status = InstallIniFile(configuration, MODULE_INI_FILE, hive, ENGINE_MODULES_KEY_PATH);
    if (status != 0) {
        return status;
    }
    // The delegation just installed takes effect for this command already.
    ApplyDelegation(configuration);
    status = InstallIniFile(configuration, CANONICALIZATION_INI_FILE, hive, ENGINE_CANONICALIZATION_KEY_PATH);
    if (status != 0) {
        return status;
    }

    RegistryKey key;
    status = key.open(hive, ENGINE_CONFIGURATION_KEY_PATH, KEY_WRITE);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    SetDword(key.get(), VERSION_MAXIMUM_VALUE, INSTALLED_VERSION_MAXIMUM);
    return SetDword(key.get(), VERSION_MINIMUM_VALUE, INSTALLED_VERSION_MINIMUM);
}

int32_t InstallIniFile(Configuration* configuration, const WCHAR* fileName, HKEY parent, const WCHAR* keyPath) {
    if (configuration == nullptr) {
        return -1;
    }
    IniDocument* document = nullptr;
    WCHAR* text = nullptr;
    if (LoadReported(configuration, fileName, &document, &text) != 0) {
        return 1;
    }
    const WCHAR* offender = nullptr;
    const int32_t checked = Registry_checkDocument(document, &offender);
    if (checked != 0) {
        FileProblem_reportUnwritable(DirectoryOf(configuration), fileName, checked, document, text, offender);
    }
    // A large file takes seconds to write: its sections are counted off on
    // a terminal.
    char label[MAX_PATH + 1] = {};
    Text_toNarrow(fileName, label, static_cast<int32_t>(sizeof label));
    Progress_start(label, "sections", Dictionary_count(document));
    int32_t status = Registry_writeDocument(document, parent, keyPath);
    Progress_finish();
    IniDocument_release(&document, &text);
    return status;
}

int32_t EnsureRegions(Configuration* configuration) {
    if (configuration == nullptr) {
        return -1;
    }
    HKEY hive = RegionHive(configuration);
    RegistryKey regions;
    if (regions.open(hive, ENGINE_REGIONS_KEY_PATH, KEY_READ) == ERROR_SUCCESS) {
        return 0;
    }
    return InstallIniFile(configuration, REGIONS_INI_FILE, hive, ENGINE_REGIONS_KEY_PATH);
}

int32_t InstallLockdownProfiles(Configuration* configuration, HKEY hive, int32_t userTemplates) {
    if (configuration == nullptr) {
        return -1;
    }
    // The regions are counted off on a terminal: the two reserved ones and
    // those of the regions key, as far as their count can be read.
    DWORD regionCount = 0;
    {
        RegistryKey counted;
        if (counted.open(RegionHive(configuration), ENGINE_REGIONS_KEY_PATH, KEY_READ) == ERROR_SUCCESS) {
            RegQueryInfoKeyW(counted.get(), nullptr, nullptr, nullptr, &regionCount, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr);
        }
    }
    struct ProgressGuard {
        ~ProgressGuard() { Progress_finish(); }
    } progressGuard;
    Progress_start(userTemplates != 0 ? "user profile templates" : "lockdown profiles", "regions", regionCount + 2);
    // A profile that many regions share is read and written once, unless
    // another file went into its key in between (a name that differs in
    // case only is another file for the same key). No record, no passing
    // over: every profile is then written in turn.
    WrittenSet* written = WrittenSet_create();
    InstallProfile(configuration, hive, ALL_REGIONS, userTemplates, written);
    Progress_advance(1);
    InstallProfile(configuration, hive, UNKNOWN_REGION, userTemplates, written);
    Progress_advance(2);

    RegistryKey installed;
    LONG status = OpenInstalledConfigurationKey(installed.out());
    if (status != ERROR_SUCCESS) {
        WrittenSet_destroy(&written);
        return status;
    }
    RegistryKey regions;
    status = regions.open(RegionHive(configuration), ENGINE_REGIONS_KEY_PATH, KEY_READ);
    // The profiles written below are no part of the configuration key, so
    // its regions key stays the one each region's profile is read from.
    RegistryKey installedRegions;
    RegionSource source;
    source.opened = true;
    if (status == ERROR_SUCCESS &&
        installedRegions.open(installed.get(), CONFIGURATION_REGIONS_SUBKEY, KEY_READ) == ERROR_SUCCESS) {
        source.regions = installedRegions.get();
    }
    installed.close();
    if (status != ERROR_SUCCESS) {
        WrittenSet_destroy(&written);
        return status;
    }

    auto* name = static_cast<WCHAR*>(Memory_allocateZeroed(REGISTRY_NAME_CHARACTERS, sizeof(WCHAR)));
    if (name == nullptr) {
        WrittenSet_destroy(&written);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    for (DWORD index = 0;; ++index) {
        DWORD length = REGISTRY_NAME_CHARACTERS;
        status = RegEnumKeyExW(regions.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
        name[REGISTRY_NAME_CHARACTERS - 1] = WSTR('\0');
        if (status != ERROR_SUCCESS) {
            break;
        }
        // A profile that cannot be installed does not stop the others.
        InstallProfile(configuration, hive, name, userTemplates, written, source);
        Progress_advance(index + 3);
    }
    Memory_free(name);
    WrittenSet_destroy(&written);
    return status == ERROR_NO_MORE_ITEMS ? 0 : status;
}

int32_t InstallLockdownProfile(Configuration* configuration, HKEY hive, const WCHAR* regionName,
                               int32_t userTemplates) {
    return InstallProfile(configuration, hive, regionName, userTemplates, nullptr);
}

namespace {

// The region's LockdownProfile as the installation's configuration names
// it, into stored; false when there is none to read.
bool ReadStoredProfile(const WCHAR* regionName, RegionSource source, WCHAR (&stored)[PROFILE_NAME_CAPACITY]) {
    RegistryKey installed;
    RegistryKey regions;
    HKEY parent = source.regions;
    if (!source.opened) {
        if (OpenInstalledConfigurationKey(installed.out()) != ERROR_SUCCESS ||
            regions.open(installed.get(), CONFIGURATION_REGIONS_SUBKEY, KEY_READ) != ERROR_SUCCESS) {
            return false;
        }
        parent = regions.get();
    }
    RegistryKey region;
    if (parent == nullptr || region.open(parent, regionName, KEY_QUERY_VALUE) != ERROR_SUCCESS) {
        return false;
    }
    DWORD size = sizeof stored;
    // Whatever its type: the stored bytes are taken as the name.
    if (RegQueryValueExW(region.get(), REGION_LOCKDOWN_PROFILE_VALUE, nullptr, nullptr,
                         reinterpret_cast<BYTE*>(stored), &size) != ERROR_SUCCESS) {
        return false;
    }
    stored[PROFILE_NAME_CAPACITY - 1] = WSTR('\0');
    return true;
}

// InstallLockdownProfile, passing over a profile that written holds as
// the last one written into its key of hive (written: none for no record),
// reading the region's LockdownProfile from source.
int32_t InstallProfile(Configuration* configuration, HKEY hive, const WCHAR* regionName, int32_t userTemplates,
                       WrittenSet* written, RegionSource source) {
    if (configuration == nullptr) {
        return -1;
    }
    if (regionName == nullptr || wcslen(regionName) > PROFILE_NAME_CAPACITY) {
        return -1;
    }

    // The profile is the region's LockdownProfile as the installation's
    // configuration names it.
    WCHAR stored[PROFILE_NAME_CAPACITY] = {};
    const WCHAR* storedName = ReadStoredProfile(regionName, source, stored) ? stored : nullptr;
    const WCHAR* profileName = RegionProfileName(regionName, storedName);

    WCHAR fileName[PROFILE_NAME_CAPACITY] = {};
    const int32_t named = LockdownProfileFileName(profileName, userTemplates, fileName);
    if (named != 0) {
        return named;
    }
    if (WrittenSet_holds(written, profileName, profileName) == 1) {
        return 0;
    }

    IniDocument* document = nullptr;
    WCHAR* text = nullptr;
    if (LoadReported(configuration, fileName, &document, &text) != 0) {
        // Nothing was written: what is known about the key still holds.
        return 1;
    }
    const WCHAR* offender = nullptr;
    const int32_t checked = CheckLockdownProfile(profileName, document, &offender);
    if (checked != 0) {
        FileProblem_reportUnwritable(DirectoryOf(configuration), fileName, checked, document, text, offender);
    }
    int32_t status = WriteLockdownProfile(hive, profileName, document);
    IniDocument_release(&document, &text);
    WrittenSet_note(written, profileName, profileName, status == 0 ? 1 : 0);
    return status;
}

}  // namespace

int32_t CheckLockdownProfile(const WCHAR* profileName, const IniDocument* document, const WCHAR** offender) {
    if (offender != nullptr) {
        *offender = nullptr;
    }
    if (document == nullptr) {
        return -1;
    }
    // An empty name would address the profiles key itself, whose Lockdown
    // and Preferences subkeys would then read as profiles of those names.
    if (profileName == nullptr || profileName[0] == WSTR('\0') || Registry_checkKeyPath(profileName) != 0) {
        if (offender != nullptr) {
            *offender = profileName;
        }
        return ERROR_INVALID_PARAMETER;
    }
    // Every section, "Top Level" and "Preferences" too, is written as a key
    // of string values that the profile readers read back.
    return Registry_checkDocument(document, offender);
}

int32_t WriteLockdownProfile(HKEY hive, const WCHAR* profileName, IniDocument* document) {
    // Checked whole first: a profile written in part would not open again.
    const int32_t checked = CheckLockdownProfile(profileName, document, nullptr);
    if (checked != 0) {
        return checked;
    }
    RegistryKey profile;
    {
        RegistryKey profiles;
        LONG status = profiles.create(hive, ENGINE_PROFILES_KEY_PATH, KEY_WRITE);
        if (status != ERROR_SUCCESS) {
            return status;
        }
        status = profile.create(profiles.get(), profileName, KEY_WRITE);
        if (status != ERROR_SUCCESS) {
            return status;
        }
    }
    {
        RegistryKey lockdown;
        LONG status = lockdown.create(profile.get(), PROFILE_LOCKDOWN_SUBKEY, KEY_WRITE);
        if (status != ERROR_SUCCESS) {
            return status;
        }
        // Every section but the two named ones is a group of restrictions;
        // the names compare exactly here.
        for (uint32_t i = 0; i < Dictionary_count(document); ++i) {
            const DictEntry* entry = Dictionary_at(document, i);
            if (wcscmp(entry->name, PROFILE_TOP_LEVEL_SECTION) == 0 ||
                wcscmp(entry->name, PROFILE_PREFERENCES_SUBKEY) == 0) {
                continue;
            }
            RegistryKey section;
            status = section.create(lockdown.get(), entry->name, KEY_WRITE);
            if (status == ERROR_SUCCESS) {
                status = WriteSectionValues(section.get(), static_cast<const Dictionary*>(entry->value));
            }
            if (status != ERROR_SUCCESS) {
                return status;
            }
        }
    }

    LONG status = ERROR_SUCCESS;
    if (const Dictionary* topLevel = FindSection(document, PROFILE_TOP_LEVEL_SECTION)) {
        for (const WCHAR* name : PROFILE_VERSION_VALUES) {
            const WCHAR* text = FindText(topLevel, name);
            if (text == nullptr) {
                continue;
            }
            SettingValue value;
            SettingValue_parse(text, &value);
            if ((value.kind & SETTING_VALUE_INTEGER) != 0) {
                status = SetDword(profile.get(), name, value.integer);
            }
        }
        for (const WCHAR* name : PROFILE_SWITCHES) {
            const WCHAR* text = FindText(topLevel, name);
            if (text != nullptr) {
                status = SetDword(profile.get(), name, _wcsicmp(text, WSTR("true")) == 0 ? 1 : 0);
            }
        }
    }
    if (const Dictionary* preferences = FindSection(document, PROFILE_PREFERENCES_SUBKEY)) {
        RegistryKey key;
        status = key.create(profile.get(), PROFILE_PREFERENCES_SUBKEY, KEY_WRITE);
        if (status != ERROR_SUCCESS) {
            return status;
        }
        status = WriteSectionValues(key.get(), preferences);
    }
    return status;
}
