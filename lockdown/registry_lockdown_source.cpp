// The registry lockdown profile sources. A profile key holds the version
// stamps and the switches as REG_DWORD values, the restrictions as string
// values of the subkeys of "Lockdown" (nested to any depth, one subkey per
// section of the profile file) and the preferences as string values of
// "Preferences". The registry and the group-policy sources read the same
// layout; they differ in what a missing part means.

#include "lockdown/registry_lockdown_source.h"

#include "config/install.h"
#include "config/version.h"
#include "core/dictionary.h"
#include "core/registry_helpers.h"
#include "core/string_pool.h"
#include "core/value_constraint.h"
#include "errors/error_report.h"

namespace {

// The switches a profile is read for.
constexpr const WCHAR* kSwitches[] = {
    LOCKDOWN_SWITCH_ENABLE_LOCKDOWN,
    LOCKDOWN_SWITCH_ALLOW_CONNECTION,
    LOCKDOWN_SWITCH_OVERRIDE_INVALID,
    LOCKDOWN_SWITCH_ALLOW_UNRECOGNISED,
};
constexpr size_t kSwitchCount = sizeof kSwitches / sizeof kSwitches[0];

struct RegistryProfileHandle {
    HKEY key;                  // the profile key; none for a group-policy profile that does not exist
    StringPool* pool;          // value names and texts read
    Dictionary* restrictions;  // setting name -> ValueConstraint (borrowing its text from pool)
    Dictionary* preferences;   // setting name -> value text
    DWORD switches[kSwitchCount];  // kSwitches as read when the profile was opened
};

RegistryProfileHandle* HandleOf(const LockdownSourceInstance* instance) {
    return static_cast<RegistryProfileHandle*>(instance->handle);
}

void CloseProfile(void* opaque) {
    auto* handle = static_cast<RegistryProfileHandle*>(opaque);
    if (handle == nullptr) {
        return;
    }
    ValueConstraint_destroyDictionary(&handle->restrictions);
    Dictionary_destroy(&handle->preferences);
    StringPool_destroy(&handle->pool);
    if (handle->key != nullptr) {
        RegCloseKey(handle->key);
    }
    Memory_free(handle);
}

// The version check shared by both sources. Returns 0 when this system
// may read the profile, 2321 (recorded) when the profile needs a newer one,
// 8 when memory ran out. maximumBelow tells whether the profile's
// "Version Maximum" lies below this system's version.
int32_t CheckVersion(HKEY key, bool* maximumBelow) {
    DWORD minimum = CONFIGURATION_VERSION;
    DWORD maximum = CONFIGURATION_VERSION;
    // An absent stamp, or one of another type, leaves this system's version.
    if (Registry_queryDword(&minimum, key, VERSION_MINIMUM_VALUE) == ERROR_NOT_ENOUGH_MEMORY ||
        Registry_queryDword(&maximum, key, VERSION_MAXIMUM_VALUE) == ERROR_NOT_ENOUGH_MEMORY) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    if (minimum > CONFIGURATION_VERSION) {
        return ErrorReport_record(ZEL_ERROR_NEEDS_NEWER_VERSION);
    }
    *maximumBelow = maximum < CONFIGURATION_VERSION;
    return 0;
}

// Reads the switches into the handle, so that the profile answers as it
// was when opened; absentValue stands for a switch that is absent or not a
// REG_DWORD, and for every switch when there is no key. Returns false when
// memory ran out: a switch must never read as absent for that reason.
bool ReadSwitches(RegistryProfileHandle* handle, DWORD absentValue) {
    for (size_t i = 0; i < kSwitchCount; ++i) {
        handle->switches[i] = absentValue;
        if (handle->key != nullptr &&
            Registry_queryDword(&handle->switches[i], handle->key, kSwitches[i]) == ERROR_NOT_ENOUGH_MEMORY) {
            return false;
        }
    }
    return true;
}

uint32_t SwitchValue(const LockdownSourceInstance* instance, const WCHAR* switchName, DWORD absentValue) {
    const RegistryProfileHandle* handle = HandleOf(instance);
    // Callers name a switch by its constant, which has one address in the
    // program; any other spelling is compared.
    for (size_t i = 0; i < kSwitchCount; ++i) {
        if (switchName == kSwitches[i]) {
            return handle->switches[i];
        }
    }
    for (size_t i = 0; i < kSwitchCount; ++i) {
        if (_wcsicmp(switchName, kSwitches[i]) == 0) {
            return handle->switches[i];
        }
    }
    // Any other name is read now.
    DWORD value = absentValue;
    if (handle->key != nullptr) {
        Registry_queryDword(&value, handle->key, switchName);
    }
    return value;
}

struct RestrictionReading {
    StringPool* pool;
    Dictionary* restrictions;                // none while a visitor reads
    const LockdownSectionVisitor* visitor;   // none while rules are made
};

// A restriction for a visitor: a string is taken as enumerated; a value of
// any other type is asked for as a rule's text is, and fails alike.
int32_t VisitRestriction(HKEY key, DWORD type, const WCHAR* name, const BYTE* data, RestrictionReading* reading) {
    if (type != REG_SZ) {
        WCHAR* text = nullptr;
        int32_t present = 0;
        DWORD storedType = 0;
        if (Registry_queryString(key, name, reading->pool, &text, &present, &storedType) != ERROR_SUCCESS) {
            return ZEL_ERROR_PROFILE_INVALID;
        }
    }
    // The data ends in at least two NUL characters.
    return reading->visitor->value(reading->visitor->context, name, reinterpret_cast<const WCHAR*>(data));
}

int32_t ReadRestriction(HKEY key, DWORD type, const WCHAR* name, const BYTE* data, void* context) {
    auto* reading = static_cast<RestrictionReading*>(context);
    if (reading->visitor != nullptr) {
        return VisitRestriction(key, type, name, data, reading);
    }
    WCHAR* text = nullptr;
    int32_t present = 0;
    DWORD storedType = 0;
    if (Registry_queryString(key, name, reading->pool, &text, &present, &storedType) != ERROR_SUCCESS) {
        return ZEL_ERROR_PROFILE_INVALID;
    }
    ValueConstraint* rule = nullptr;
    if (text == nullptr || text[0] == 0) {
        // No data, or an empty string: the setting may take any value.
        if (ValueConstraint_createAny(&rule, VALUE_CONSTRAINT_STRINGS) != 0) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
    } else {
        rule = ValueConstraint_parse(text);
        if (rule == nullptr) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
    }
    WCHAR* settingName = StringPool_copyString(name, reading->pool);
    if (settingName == nullptr ||
        !Dictionary_append(reading->restrictions, DictEntry{NameHash(settingName), settingName, rule})) {
        ValueConstraint_destroy(&rule);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    return 0;
}

// Visits a section key below "Lockdown": its own values first, then its
// subkeys, depth first. Only a visitor sees the section structure.
int32_t ReadRestrictionSection(HKEY section, const WCHAR* name, void* context) {
    const LockdownSectionVisitor* visitor = static_cast<RestrictionReading*>(context)->visitor;
    if (visitor != nullptr) {
        int32_t entered = visitor->enter(visitor->context, name);
        if (entered != 0) {
            return entered;
        }
    }
    int32_t result = Registry_forEachValue(section, ReadRestriction, context);
    if (result == 0) {
        result = Registry_forEachSubkey(section, ReadRestrictionSection, context);
    }
    if (visitor != nullptr) {
        visitor->leave(visitor->context, name);
    }
    return result;
}

// Reads the restrictions below the profile's "Lockdown" subkey into
// handle->restrictions, one flat Dictionary sorted by NameHash: a setting
// named in two sections has two entries; or, with a visitor, hands them to
// it and keeps none. Returns 0; the error of opening "Lockdown" when it is
// required and cannot be opened; or the error that stopped the reading
// (2319 for a value that is not a string, 8 for memory, the visitor's).
// What was read stays in the handle for CloseProfile.
int32_t ReadRestrictions(RegistryProfileHandle* handle, bool lockdownRequired,
                         const LockdownSectionVisitor* visitor = nullptr) {
    if (visitor == nullptr) {
        handle->restrictions = Dictionary_createLazy();
        if (handle->restrictions == nullptr) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
    }
    HKEY lockdown = nullptr;
    LSTATUS opened = RegOpenKeyExW(handle->key, PROFILE_LOCKDOWN_SUBKEY, 0, KEY_READ, &lockdown);
    if (opened != ERROR_SUCCESS) {
        return lockdownRequired ? opened : 0;
    }
    RestrictionReading reading{handle->pool, handle->restrictions, visitor};
    // Values placed directly in "Lockdown" belong to no section and are
    // not read.
    int32_t result = Registry_forEachSubkey(lockdown, ReadRestrictionSection, &reading);
    RegCloseKey(lockdown);
    Dictionary_sort(handle->restrictions);
    return result;
}

RegistryProfileHandle* NewHandle() {
    return static_cast<RegistryProfileHandle*>(Memory_allocateZeroed(1, sizeof(RegistryProfileHandle)));
}

// The registry kinds' open; restrictions become rules, or go to visitor.
void* ReadRegistryProfile(const WCHAR* profileName, int32_t kind, const LockdownSectionVisitor* visitor) {
    RegistryProfileHandle* handle = NewHandle();
    if (handle == nullptr) {
        return nullptr;
    }
    bool raise = false;
    if (LockdownProfile_openKey(profileName, kind, &handle->key) != 0 || CheckVersion(handle->key, &raise) != 0) {
        CloseProfile(handle);
        return nullptr;
    }
    if (raise) {
        // Whatever the stamp gives, the profile is read.
        RaiseProfileVersion(profileName, kind);
    }
    handle->pool = StringPool_create();
    if (handle->pool == nullptr || !ReadSwitches(handle, 0) || ReadRestrictions(handle, true, visitor) != 0 ||
        Registry_readValues(handle->key, PROFILE_PREFERENCES_SUBKEY, &handle->preferences, handle->pool) != 0) {
        CloseProfile(handle);
        return nullptr;
    }
    return handle;
}

void* OpenRegistryProfile(Configuration* configuration, const WCHAR* profileName, int32_t kind) {
    (void)configuration;
    return ReadRegistryProfile(profileName, kind, nullptr);
}

void* OpenPolicyProfile(Configuration* configuration, const WCHAR* profileName, int32_t kind) {
    (void)configuration;
    RegistryProfileHandle* handle = NewHandle();
    if (handle == nullptr) {
        return nullptr;
    }
    bool maximumBelow = false;
    if (LockdownProfile_openKey(profileName, kind, &handle->key) != 0) {
        // A group-policy profile that does not exist is an empty profile.
        handle->key = nullptr;
        handle->restrictions = Dictionary_createLazy();
        handle->preferences = Dictionary_createLazy();
    } else if (CheckVersion(handle->key, &maximumBelow) != 0) {
        // Group policy owns these keys: their stamps are never raised.
        CloseProfile(handle);
        return nullptr;
    } else {
        handle->pool = StringPool_create();
        if (handle->pool == nullptr || ReadRestrictions(handle, false) != 0) {
            CloseProfile(handle);
            return nullptr;
        }
        // A missing or unreadable "Preferences" subkey presets nothing.
        if (Registry_readValues(handle->key, PROFILE_PREFERENCES_SUBKEY, &handle->preferences, handle->pool) != 0) {
            handle->preferences = Dictionary_createLazy();
        }
    }
    if (handle->restrictions == nullptr || handle->preferences == nullptr || !ReadSwitches(handle, 1)) {
        CloseProfile(handle);
        return nullptr;
    }
    return handle;
}

uint32_t RegistryFlag(const LockdownSourceInstance* instance, const WCHAR* switchName) {
    return SwitchValue(instance, switchName, 0);
}

uint32_t PolicyFlag(const LockdownSourceInstance* instance, const WCHAR* switchName) {
    return SwitchValue(instance, switchName, 1);
}

Dictionary* Preferences(const LockdownSourceInstance* instance) { return HandleOf(instance)->preferences; }

Dictionary* Restrictions(const LockdownSourceInstance* instance) { return HandleOf(instance)->restrictions; }

}  // namespace

const LockdownSource RegistryLockdownSource = {OpenRegistryProfile, CloseProfile, RegistryFlag, Preferences,
                                               Restrictions};

const LockdownSource PolicyLockdownSource = {OpenPolicyProfile, CloseProfile, PolicyFlag, Preferences, Restrictions};

void* RegistryLockdownSource_openVisiting(const WCHAR* profileName, int32_t kind,
                                          const LockdownSectionVisitor* visitor) {
    return visitor != nullptr ? ReadRegistryProfile(profileName, kind, visitor) : nullptr;
}
