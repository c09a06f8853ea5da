// The LockdownProfile object: picks the source for a profile kind, opens it
// through the source's table and answers for it, hiding the profile's parts
// while its lockdown is not enabled.

#include "lockdown/lockdown_profile.h"

#include "config/install.h"
#include "core/dictionary.h"
#include "lockdown/builtin_lockdown_source.h"
#include "lockdown/registry_lockdown_source.h"

namespace {

struct KindWord {
    int32_t kind;
    const char* word;
};

// LockdownProfileKind_word searches these rows in order. A new kind needs a row here and, unless
// it lives in the registry profiles, a case in SourceForKind, whose default sends unlisted numbers
// to the registry source.
constexpr KindWord kKindWords[] = {
    {PROFILE_KIND_ADMIN, "admin"},
    {PROFILE_KIND_USER, "user"},
    {PROFILE_KIND_BUILTIN, "builtin"},
    {PROFILE_KIND_POLICY_MACHINE, "grouppolicy_machine"},
    {PROFILE_KIND_POLICY_USER, "grouppolicy_user"},
};

const LockdownSource* SourceForKind(int32_t kind) {
    switch (kind) {
        case PROFILE_KIND_BUILTIN:
            return &BuiltinLockdownSource;
        case PROFILE_KIND_POLICY_MACHINE:
        case PROFILE_KIND_POLICY_USER:
            return &PolicyLockdownSource;
        default:
            // Profiles are opened only with a loaded Configuration, which
            // reads from the registry.
            return &RegistryLockdownSource;
    }
}

// The answer for an absent switch depends on the source: the registry source reads it as 0, the
// group-policy source as 1. A group-policy profile without an EnableLockdown value therefore
// counts as enabled, while an admin or user profile without one hides its restrictions and
// preferences.
bool IsLockdownEnabled(const LockdownProfile* profile) {
    return LockdownProfile_getFlag(profile, LOCKDOWN_SWITCH_ENABLE_LOCKDOWN) != 0;
}

}  // namespace

const char* LockdownProfileKind_word(int32_t kind) {
    for (const KindWord& entry : kKindWords) {
        if (entry.kind == kind) {
            return entry.word;
        }
    }
    return nullptr;
}

namespace {

// A profile around the handle that open gives for source; none when open
// fails or memory runs out.
template <typename Open>
LockdownProfile* OpenThrough(const LockdownSource* source, const WCHAR* profileName, Open open) {
    // Allocated before open runs, so running out of memory here leaves no source handle to close.
    auto* instance = static_cast<LockdownSourceInstance*>(Memory_allocateZeroed(1, sizeof(LockdownSourceInstance)));
    if (instance == nullptr) {
        return nullptr;
    }
    instance->source = source;
    instance->handle = open();
    if (instance->handle == nullptr) {
        Memory_free(instance);
        return nullptr;
    }
    auto* profile = static_cast<LockdownProfile*>(Memory_allocateZeroed(1, sizeof(LockdownProfile)));
    // The Dictionary is created only once the profile exists, so the single null test below
    // catches the failure of either allocation.
    Dictionary* empty = profile != nullptr ? Dictionary_createLazy() : nullptr;
    if (empty == nullptr) {
        Memory_free(profile);
        // The source is already open here, so its handle must be closed through the table before
        // the instance holding both pointers is freed.
        instance->source->close(instance->handle);
        Memory_free(instance);
        return nullptr;
    }
    profile->instance = instance;
    profile->name = profileName;
    profile->empty = empty;
    return profile;
}

}  // namespace

LockdownProfile* LockdownProfile_open(Configuration* configuration, const WCHAR* profileName, int32_t kind) {
    if (configuration == nullptr || profileName == nullptr) {
        return nullptr;
    }
    const LockdownSource* source = SourceForKind(kind);
    // OpenThrough calls the lambda before it returns, so capturing the locals by reference is
    // sound.
    return OpenThrough(source, profileName, [&] { return source->open(configuration, profileName, kind); });
}

LockdownProfile* LockdownProfile_openVisiting(Configuration* configuration, const WCHAR* profileName, int32_t kind,
                                              const LockdownSectionVisitor* visitor) {
    // Other kinds must be refused here because LockdownProfile_openKey accepts any number:
    // PROFILE_KIND_BUILTIN, for example, would open the machine-wide registry profile of that
    // name.
    if (configuration == nullptr || profileName == nullptr || visitor == nullptr ||
        (kind != PROFILE_KIND_ADMIN && kind != PROFILE_KIND_USER)) {
        return nullptr;
    }
    // The visitor is called only during this open. No restrictions Dictionary is built, so
    // LockdownProfile_getRestrictions later falls back to the empty one.
    return OpenThrough(&RegistryLockdownSource, profileName,
                       [&] { return RegistryLockdownSource_openVisiting(profileName, kind, visitor); });
}

void LockdownProfile_close(LockdownProfile** profile) {
    if (profile == nullptr || *profile == nullptr) {
        return;
    }
    // Closing the handle also destroys the Dictionaries the getters returned, so no caller may use
    // them after this.
    LockdownSourceInstance* instance = (*profile)->instance;
    instance->source->close(instance->handle);
    Memory_free(instance);
    Dictionary_destroy(&(*profile)->empty);
    Memory_free(*profile);
    *profile = nullptr;
}

uint32_t LockdownProfile_getFlag(const LockdownProfile* profile, const WCHAR* switchName) {
    return profile->instance->source->getTopLevelFlag(profile->instance, switchName);
}

Dictionary* LockdownProfile_getRestrictions(const LockdownProfile* profile) {
    if (!IsLockdownEnabled(profile)) {
        return profile->empty;
    }
    // Null here means the source kept no rules, as after a visiting open; callers still get a
    // Dictionary.
    Dictionary* restrictions = profile->instance->source->getLockdown(profile->instance);
    return restrictions != nullptr ? restrictions : profile->empty;
}

Dictionary* LockdownProfile_getPreferences(const LockdownProfile* profile) {
    if (!IsLockdownEnabled(profile)) {
        return profile->empty;
    }
    Dictionary* preferences = profile->instance->source->getPreferences(profile->instance);
    return preferences != nullptr ? preferences : profile->empty;
}

int32_t LockdownProfile_openKey(const WCHAR* profileName, int32_t kind, HKEY* key) {
    HKEY root = HKEY_LOCAL_MACHINE;
    const WCHAR* basePath = ENGINE_PROFILES_KEY_PATH;
    // Kind picks the root and the path independently: 4 gives HKEY_CURRENT_USER with the policy
    // path, while 0 and any unlisted number keep both defaults.
    switch (kind) {
        case PROFILE_KIND_USER:
            root = HKEY_CURRENT_USER;
            break;
        case PROFILE_KIND_POLICY_MACHINE:
            basePath = ENGINE_POLICY_PROFILES_KEY_PATH;
            break;
        case PROFILE_KIND_POLICY_USER:
            root = HKEY_CURRENT_USER;
            basePath = ENGINE_POLICY_PROFILES_KEY_PATH;
            break;
        default:
            break;
    }
    HKEY base = nullptr;
    // Opening in two steps lets the caller tell a missing base from a missing profile; the
    // original registry error, such as denied access, is not passed on.
    if (RegOpenKeyExW(root, basePath, 0, KEY_READ, &base) != ERROR_SUCCESS) {
        return ERROR_PATH_NOT_FOUND;
    }
    HKEY profileKey = nullptr;
    LSTATUS opened = RegOpenKeyExW(base, profileName, 0, KEY_READ, &profileKey);
    // An opened subkey does not depend on its parent's handle, so the base is closed before the
    // result is tested, covering both outcomes.
    RegCloseKey(base);
    if (opened != ERROR_SUCCESS) {
        return ERROR_FILE_NOT_FOUND;
    }
    *key = profileKey;
    return 0;
}
