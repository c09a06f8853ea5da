// The registry source: region tables, module values and delegation.
#include "config/registry_source.h"

#include "config/install.h"
#include "core/registry_key.h"
#include "core/dictionary.h"
#include "core/ini_parser.h"
#include "core/registry_helpers.h"
#include "core/setting_value.h"
#include "core/string_pool.h"
#include "core/value_constraint.h"
#include "errors/error_numbers.h"
#include "platform/zel_platform.h"

namespace {

constexpr WCHAR EVIDENCE_SUBKEY[] = WSTR("Evidence");
constexpr WCHAR DELEGATION_SECTION[] = WSTR("Delegation");
constexpr WCHAR DELEGATE_REGIONS_VALUE[] = WSTR("RegionIdentification");
constexpr WCHAR DELEGATE_PROFILES_VALUE[] = WSTR("LockdownProfiles");
// Characters of each delegation value read.
constexpr uint32_t DELEGATION_VALUE_CHARACTERS = 260;

// The kind names that "LockdownProfiles" may accept, and their bits.
struct ProfileKindName {
    const WCHAR* name;
    uint32_t kind;
};
constexpr ProfileKindName PROFILE_KIND_NAMES[] = {
    {WSTR("administrator"), PROFILE_KIND_ADMINISTRATOR},
    {WSTR("user"), PROFILE_KIND_USER},
    {WSTR("grouppolicy_machine"), PROFILE_KIND_MACHINE_POLICY},
    {WSTR("grouppolicy_user"), PROFILE_KIND_USER_POLICY},
};

// Turns the string values of a region's Evidence subkey, read into the
// Configuration's pool, into its evidence: each value's text becomes its
// rule in the same entry. The texts are the pool's own copies, read for
// nothing else, so each rule is parsed on its text in place, borrowing it
// for as long as the pool lives (as long as the Configuration). The entries
// keep their names, so the Dictionary stays in order. Returns 0 with
// *values the evidence, or 2302 with *values none (every rule made freed).
int32_t MakeEvidence(Dictionary** values) {
    Dictionary* evidence = *values;
    for (uint32_t i = 0; i < Dictionary_count(evidence); ++i) {
        DictEntry* entry = Dictionary_at(evidence, i);
        ValueConstraint* rule = ValueConstraint_parse(static_cast<WCHAR*>(entry->value));
        if (rule == nullptr) {
            for (uint32_t made = 0; made < i; ++made) {
                auto* madeRule = static_cast<ValueConstraint*>(Dictionary_at(evidence, made)->value);
                ValueConstraint_destroy(&madeRule);
            }
            Dictionary_destroy(values);
            return ZEL_ERROR_OUT_OF_MEMORY;
        }
        entry->value = rule;
    }
    return 0;
}

// The evidence read along with the regions. A region whose own subkeys
// cannot be read fails the read; when several do, the failure is the one of
// the region first in the regions table's order, as if they had been read
// in that order after the table.
struct EvidenceReading {
    Dictionary* table;
    StringPool* pool;
    int32_t status = 0;
    const WCHAR* failedRegion = nullptr;
};

// Whether a region of name a comes before one of name b in a sorted table.
bool SortsBefore(const WCHAR* a, const WCHAR* b) {
    const uint32_t hashA = NameHash(a);
    const uint32_t hashB = NameHash(b);
    return hashA != hashB ? hashA < hashB : DictionaryName_compare(a, b) < 0;
}

// Reads the subkeys of one region's key, open for reading, and builds its
// evidence from the Evidence subkey, if any. Always goes on with the next
// region: a failure is noted in the reading.
int32_t ReadRegionEvidence(HKEY regionKey, const WCHAR* regionName, void* context) {
    auto* reading = static_cast<EvidenceReading*>(context);
    Dictionary* evidence = nullptr;
    int32_t status = Registry_readSubkeyOf(regionKey, EVIDENCE_SUBKEY, &evidence, reading->pool);
    if (status == 0 && evidence != nullptr) {
        status = MakeEvidence(&evidence);
        if (status == 0 &&
            !Dictionary_append(reading->table, DictEntry{NameHash(regionName), regionName, evidence})) {
            ValueConstraint_destroyDictionary(&evidence);
            status = ZEL_ERROR_OUT_OF_MEMORY;
        }
    } else {
        Dictionary_destroy(&evidence);
    }
    if (status != 0 && (reading->failedRegion == nullptr || SortsBefore(regionName, reading->failedRegion))) {
        reading->status = status;
        reading->failedRegion = regionName;
    }
    return 0;
}

}  // namespace

int32_t Configuration_readRegions(Configuration* configuration) {
    if (configuration == nullptr) {
        return -1;
    }
    configuration->evidenceTable = Dictionary_create();
    if (configuration->evidenceTable == nullptr) {
        return ZEL_ERROR_OUT_OF_MEMORY;
    }
    configuration->stringPool = StringPool_create();
    if (configuration->stringPool == nullptr) {
        Dictionary_destroy(&configuration->evidenceTable);
        return ZEL_ERROR_OUT_OF_MEMORY;
    }

    HKEY hive = configuration->regionScope == CONFIGURATION_SCOPE_USER ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    RegistryKey regions;
    if (regions.open(hive, ENGINE_REGIONS_KEY_PATH, KEY_READ) != ERROR_SUCCESS) {
        return ZEL_ERROR_REGION_KEY_NOT_OPENED;
    }
    // Each region key is opened once, for its values and its subkeys. A
    // failure to read the regions' own values comes first.
    EvidenceReading reading{configuration->evidenceTable, configuration->stringPool};
    int32_t status = Registry_readSubkeysVisiting(hive, ENGINE_REGIONS_KEY_PATH, &configuration->regionsTable,
                                                  configuration->stringPool, ReadRegionEvidence, &reading);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    if (reading.status != 0) {
        return reading.status;
    }
    return Dictionary_sortKeyed(configuration->evidenceTable) != 0 ? 0 : ZEL_ERROR_OUT_OF_MEMORY;
}

LONG OpenModulesKey(HKEY* key) {
    RegistryKey installed;
    if (OpenInstalledConfigurationKey(installed.out()) != ERROR_SUCCESS) {
        return -1;
    }
    RegistryKey modules;
    LONG status = modules.open(installed.get(), CONFIGURATION_MODULES_SUBKEY, KEY_READ);
    if (status == ERROR_SUCCESS) {
        *key = modules.release();
    }
    return status;
}

int32_t Configuration_getModuleValue(const Configuration* /*configuration*/, const WCHAR* section,
                                     const WCHAR* valueName, WCHAR* destination, uint32_t* size) {
    RegistryKey sectionKey;
    {
        RegistryKey modules;
        if (OpenModulesKey(modules.out()) != ERROR_SUCCESS) {
            return -1;
        }
        if (sectionKey.open(modules.get(), section, KEY_READ) != ERROR_SUCCESS) {
            *size = 0;
            return 0;
        }
    }

    auto* data = static_cast<BYTE*>(Memory_allocateZeroed(REGISTRY_DATA_BYTES, 1));
    if (data == nullptr) {
        return -1;
    }
    DWORD type = REG_NONE;
    DWORD dataSize = REGISTRY_DATA_BYTES;
    LONG status = RegQueryValueExW(sectionKey.get(), valueName, nullptr, &type, data, &dataSize);
    sectionKey.close();
    data[REGISTRY_DATA_BYTES - 4] = data[REGISTRY_DATA_BYTES - 3] = data[REGISTRY_DATA_BYTES - 2] =
        data[REGISTRY_DATA_BYTES - 1] = 0;

    int32_t result = 0;
    uint32_t characters = dataSize / sizeof(WCHAR);
    if (status != ERROR_SUCCESS) {
        *size = 0;
    } else if (type != REG_SZ) {
        *size = 0;
        result = -1;
    } else if (destination != nullptr && characters <= *size) {
        uint32_t capacity = *size;
        *size = characters;
        const auto* text = reinterpret_cast<const WCHAR*>(data);
        for (uint32_t i = 0; i < characters; ++i) {
            destination[i] = text[i];
        }
        // A value stored without any data holds no terminator to keep: it
        // reads as absent, and the destination as empty.
        if (characters > 0) {
            destination[characters - 1] = WSTR('\0');
        } else if (capacity > 0) {
            destination[0] = WSTR('\0');
        }
    } else {
        *size = characters + 1;
        result = -1;
    }
    Memory_free(data);
    return result;
}

void ApplyDelegation(Configuration* configuration) {
    if (configuration == nullptr) {
        return;
    }
    WCHAR value[DELEGATION_VALUE_CHARACTERS];

    uint32_t size = DELEGATION_VALUE_CHARACTERS;
    if (Configuration_getModuleValue(configuration, DELEGATION_SECTION, DELEGATE_REGIONS_VALUE, value, &size) == 0 &&
        size > 0 && value[0] != WSTR('\0') && _wcsicmp(value, WSTR("user")) == 0) {
        configuration->regionScope = CONFIGURATION_SCOPE_USER;
    }

    size = DELEGATION_VALUE_CHARACTERS;
    if (Configuration_getModuleValue(configuration, DELEGATION_SECTION, DELEGATE_PROFILES_VALUE, value, &size) != 0 ||
        size == 0 || value[0] == WSTR('\0')) {
        return;
    }
    ValueConstraint* rule = ValueConstraint_parse(value);
    if (rule == nullptr) {
        return;
    }
    uint32_t accepted = 0;
    for (const ProfileKindName& kind : PROFILE_KIND_NAMES) {
        SettingValue name;
        SettingValue_parse(kind.name, &name);
        if (ValueConstraint_check(rule, &name)) {
            accepted |= kind.kind;
        }
    }
    if (accepted != 0) {
        configuration->profileKinds &= accepted;
    }
    ValueConstraint_destroy(&rule);
}
