// The built-in lockdown profile: a profile file (INI text) named
// "HARDCODEDALLREGIONS" in the Configuration's user directory. Its section
// "Top Level" holds the stamps and the switches, "Preferences" the
// preferences, and every other section restrictions.

#include "lockdown/builtin_lockdown_source.h"

#include "config/install.h"
#include "config/version.h"
#include "core/dictionary.h"
#include "core/ini_parser.h"
#include "core/setting_value.h"
#include "core/text_file.h"
#include "core/value_constraint.h"
#include "errors/error_report.h"

namespace {

constexpr WCHAR kBuiltinProfileFile[] = WSTR("HARDCODEDALLREGIONS");

struct BuiltinProfileHandle {
    const WCHAR* name;         // the name asked for; not used to find the file
    const WCHAR* directory;    // the directory the file was read from; not owned
    WCHAR* text;               // owned; the file's text, which the document points into
    IniDocument* document;     // owned
    Dictionary* restrictions;  // owned; names point into the document, constraints owned
    Dictionary* noPreferences; // owned; handed out when the file has no "Preferences" section
};

BuiltinProfileHandle* HandleOf(const LockdownSourceInstance* instance) {
    return static_cast<BuiltinProfileHandle*>(instance->handle);
}

void CloseProfile(void* opaque) {
    auto* handle = static_cast<BuiltinProfileHandle*>(opaque);
    if (handle == nullptr) {
        return;
    }
    ValueConstraint_destroyDictionary(&handle->restrictions);
    Dictionary_destroy(&handle->noPreferences);
    IniDocument_release(&handle->document, &handle->text);
    Memory_free(handle);
}

Dictionary* FindSection(IniDocument* document, const WCHAR* name) {
    DictEntry* entry = Dictionary_find(document, NameHash(name), name);
    return entry != nullptr ? static_cast<Dictionary*>(entry->value) : nullptr;
}

const WCHAR* FindKey(const Dictionary* section, const WCHAR* name) {
    const DictEntry* entry = Dictionary_find(section, NameHash(name), name);
    return entry != nullptr ? static_cast<const WCHAR*>(entry->value) : nullptr;
}

// Reads a version stamp of "Top Level" into *number; an absent stamp keeps
// it. Returns false, recording 2321, when the stamp is not a number.
bool ReadStamp(const Dictionary* topLevel, const WCHAR* name, uint32_t* number) {
    const WCHAR* text = FindKey(topLevel, name);
    if (text == nullptr) {
        return true;
    }
    SettingValue value;
    SettingValue_parse(text, &value);
    if ((value.kind & SETTING_VALUE_INTEGER) == 0) {
        ErrorReport_record(ZEL_ERROR_NEEDS_NEWER_VERSION);
        return false;
    }
    *number = value.integer;
    return true;
}

// Checks the stamps and collects the restrictions of every section but
// "Top Level" and "Preferences". Returns 0, 2319 without "Top Level", 2321
// for a profile this system may not read, or 2302 when memory runs out.
int32_t ParseProfile(BuiltinProfileHandle* handle) {
    Dictionary* topLevel = FindSection(handle->document, PROFILE_TOP_LEVEL_SECTION);
    if (topLevel == nullptr) {
        return ZEL_ERROR_PROFILE_INVALID;
    }
    uint32_t minimum = CONFIGURATION_VERSION;
    uint32_t maximum = CONFIGURATION_VERSION;
    if (!ReadStamp(topLevel, VERSION_MINIMUM_VALUE, &minimum) || !ReadStamp(topLevel, VERSION_MAXIMUM_VALUE, &maximum)) {
        return ZEL_ERROR_NEEDS_NEWER_VERSION;
    }
    // The file's minimum is compared as a signed number: from 2147483648 on
    // it counts as below this system's version.
    if (static_cast<int32_t>(minimum) > static_cast<int32_t>(CONFIGURATION_VERSION)) {
        return ErrorReport_record(ZEL_ERROR_NEEDS_NEWER_VERSION);
    }
    handle->restrictions = Dictionary_create();
    if (handle->restrictions == nullptr) {
        return ZEL_ERROR_OUT_OF_MEMORY;
    }
    for (uint32_t s = 0; s < Dictionary_count(handle->document); ++s) {
        const DictEntry* section = Dictionary_at(handle->document, s);
        if (_wcsicmp(section->name, PROFILE_PREFERENCES_SUBKEY) == 0 ||
            _wcsicmp(section->name, PROFILE_TOP_LEVEL_SECTION) == 0) {
            continue;
        }
        auto* keys = static_cast<Dictionary*>(section->value);
        for (uint32_t k = 0; k < Dictionary_count(keys); ++k) {
            const DictEntry* key = Dictionary_at(keys, k);
            if (key->value == nullptr) {
                continue;
            }
            // The rule borrows the document's text, which parsing rewrites
            // in place. A rule that cannot be made is left out.
            ValueConstraint* rule = ValueConstraint_parse(static_cast<WCHAR*>(key->value));
            if (rule == nullptr) {
                continue;
            }
            if (!Dictionary_append(handle->restrictions, DictEntry{key->hash, key->name, rule})) {
                ValueConstraint_destroy(&rule);
                return ZEL_ERROR_OUT_OF_MEMORY;
            }
        }
    }
    Dictionary_sort(handle->restrictions);
    if (FindSection(handle->document, PROFILE_PREFERENCES_SUBKEY) == nullptr) {
        handle->noPreferences = Dictionary_create();
        if (handle->noPreferences == nullptr) {
            return ZEL_ERROR_OUT_OF_MEMORY;
        }
    }
    return 0;
}

void* OpenBuiltinProfile(Configuration* configuration, const WCHAR* profileName, int32_t kind) {
    (void)kind;
    auto* handle = static_cast<BuiltinProfileHandle*>(Memory_allocateZeroed(1, sizeof(BuiltinProfileHandle)));
    if (handle == nullptr) {
        return nullptr;
    }
    handle->name = profileName;
    handle->directory = configuration->userDirectory != nullptr ? configuration->userDirectory : WSTR("");
    // The file is the same whatever name was asked for.
    if (IniDocument_load(handle->directory, kBuiltinProfileFile, &handle->document, &handle->text) != 0 ||
        ParseProfile(handle) != 0) {
        CloseProfile(handle);
        return nullptr;
    }
    return handle;
}

uint32_t BuiltinFlag(const LockdownSourceInstance* instance, const WCHAR* switchName) {
    Dictionary* topLevel = FindSection(HandleOf(instance)->document, PROFILE_TOP_LEVEL_SECTION);
    const WCHAR* text = topLevel != nullptr ? FindKey(topLevel, switchName) : nullptr;
    return text != nullptr && _wcsicmp(text, WSTR("true")) == 0 ? 1 : 0;
}

Dictionary* BuiltinPreferences(const LockdownSourceInstance* instance) {
    BuiltinProfileHandle* handle = HandleOf(instance);
    Dictionary* preferences = FindSection(handle->document, PROFILE_PREFERENCES_SUBKEY);
    return preferences != nullptr ? preferences : handle->noPreferences;
}

Dictionary* BuiltinRestrictions(const LockdownSourceInstance* instance) { return HandleOf(instance)->restrictions; }

}  // namespace

const LockdownSource BuiltinLockdownSource = {OpenBuiltinProfile, CloseProfile, BuiltinFlag, BuiltinPreferences,
                                              BuiltinRestrictions};
