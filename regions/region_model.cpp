// The region model: readings of the regions table and the evidence table of
// a loaded Configuration, the cached list of enabled regions and the region
// snapshot from which regions.ini is written.
#include "regions/region_model.h"

#include "config/configuration.h"
#include "core/dictionary.h"
#include "core/setting_value.h"
#include "platform/zel_platform.h"

namespace {

constexpr WCHAR ENABLE_REGION_SETTING[] = WSTR("EnableRegion");
constexpr WCHAR LOCKDOWN_PROFILE_SETTING[] = WSTR("LockdownProfile");
constexpr WCHAR PRIORITY_SETTING[] = WSTR("Priority");

// The value of the entry named name in table, or none.
void* findValue(const Dictionary* table, const WCHAR* name) {
    if (table == nullptr || name == nullptr) {
        return nullptr;
    }
    const DictEntry* entry = Dictionary_find(table, NameHash(name), name);
    return entry != nullptr ? entry->value : nullptr;
}

// A setting name the model reads by itself, with its NameHash made once
// instead of at every lookup.
struct KnownSetting {
    const WCHAR* name;
    uint32_t hash;
    explicit KnownSetting(const WCHAR* settingName) : name(settingName), hash(NameHash(settingName)) {}
};

// RegionSettings_find of a known setting.
const WCHAR* findKnown(const Dictionary* settings, const KnownSetting& setting) {
    if (settings == nullptr) {
        return nullptr;
    }
    const DictEntry* entry = Dictionary_find(settings, setting.hash, setting.name);
    return entry != nullptr ? static_cast<const WCHAR*>(entry->value) : nullptr;
}

// The enabled-region list under construction: a block of code units that
// grows by doubling, so that listing n regions costs O(n) copies.
struct NameListBuilder {
    WCHAR* block = nullptr;
    size_t capacity = 0;  // code units
    size_t used = 0;      // code units of the names and their terminators

    ~NameListBuilder() { Memory_free(block); }

    // Makes room for `extra` more code units plus the closing NUL.
    bool reserve(size_t extra) {
        if (extra > SIZE_MAX / sizeof(WCHAR) - used - 1) {
            return false;
        }
        size_t needed = used + extra + 1;
        if (needed <= capacity) {
            return true;
        }
        size_t grown = capacity < 64 ? 64 : capacity;
        while (grown < needed) {
            grown = grown > SIZE_MAX / sizeof(WCHAR) / 2 ? needed : grown * 2;
        }
        void* larger = Memory_reallocate(block, grown * sizeof(WCHAR));
        if (larger == nullptr) {
            return false;
        }
        block = static_cast<WCHAR*>(larger);
        capacity = grown;
        return true;
    }

    // Appends name and its NUL, keeping the block closed by one more NUL.
    bool append(const WCHAR* name) {
        size_t length = wcslen(name);
        if (!reserve(length + 1)) {
            return false;
        }
        for (size_t i = 0; i < length; ++i) {
            block[used + i] = name[i];
        }
        used += length;
        block[used++] = 0;
        block[used] = 0;
        return true;
    }

    WCHAR* release() {
        WCHAR* result = block;
        block = nullptr;
        return result;
    }
};

// Whether a table entry's name is name as a lookup compares them: its hash,
// then its units as the table orders them. The very text (a table's name
// looked up in a table that shares it) is its own name.
bool SameName(const DictEntry& entry, uint32_t hash, const WCHAR* name) {
    return entry.hash == hash &&
           (entry.name == name || DictionaryName_equal(entry.name != nullptr ? entry.name : WSTR(""), name));
}

// Entries a cursor tries before it searches.
constexpr uint32_t kCursorTries = 4;

// Adds the per-region Dictionary of regionName to the snapshot's outer
// Dictionary. On a failed allocation the region is left out.
void addSnapshotRegion(Dictionary* regions, const Configuration* configuration, const WCHAR* regionName) {
    Dictionary* region = Dictionary_createLazy();
    if (region == nullptr) {
        return;
    }
    bool complete = true;
    // The region's settings are looked up once for all its texts.
    const Dictionary* settings = Region_findSettings(configuration, regionName);
    for (const WCHAR* setting : REGION_SETTING_NAMES) {
        const WCHAR* text = RegionSettings_find(settings, setting);
        complete = complete && Dictionary_append(region, DictEntry{NameHash(setting), setting,
                                                                   const_cast<WCHAR*>(text)}) != 0;
    }
    Dictionary* evidence = Region_findEvidence(configuration, regionName);
    complete = complete && Dictionary_append(region, DictEntry{NameHash(REGION_EVIDENCE_NAME),
                                                               REGION_EVIDENCE_NAME, evidence}) != 0;
    Dictionary_sort(region);
    if (!complete || Dictionary_append(regions, DictEntry{NameHash(regionName), regionName, region}) == 0) {
        Dictionary_destroy(&region);
    }
}

}  // namespace

bool Region_isReservedName(const WCHAR* name) {
    return name != nullptr && (wcscmp(name, REGION_NAME_ALL_REGIONS) == 0 || wcscmp(name, REGION_NAME_UNKNOWN_REGION) == 0);
}

Dictionary* Region_findSettings(const Configuration* configuration, const WCHAR* regionName) {
    if (configuration == nullptr) {
        return nullptr;
    }
    return static_cast<Dictionary*>(findValue(configuration->regionsTable, regionName));
}

Dictionary* Region_findEvidence(const Configuration* configuration, const WCHAR* regionName) {
    if (configuration == nullptr) {
        return nullptr;
    }
    return static_cast<Dictionary*>(findValue(configuration->evidenceTable, regionName));
}

const WCHAR* Region_findSetting(const Configuration* configuration, const WCHAR* regionName,
                                const WCHAR* settingName) {
    return RegionSettings_find(Region_findSettings(configuration, regionName), settingName);
}

bool Region_isEnabled(const Configuration* configuration, const WCHAR* regionName) {
    return RegionSettings_isEnabled(Region_findSettings(configuration, regionName));
}

uint32_t Region_getPriority(const Configuration* configuration, const WCHAR* regionName) {
    return RegionSettings_getPriority(Region_findSettings(configuration, regionName));
}

const WCHAR* Region_getLockdownProfileName(const Configuration* configuration, const WCHAR* regionName) {
    return RegionSettings_getLockdownProfileName(Region_findSettings(configuration, regionName), regionName);
}

const WCHAR* RegionSettings_find(const Dictionary* settings, const WCHAR* settingName) {
    return static_cast<const WCHAR*>(findValue(settings, settingName));
}

bool RegionSettings_isEnabled(const Dictionary* settings) {
    // Only the boolean reading of SettingValue_parse matters here.
    static const KnownSetting enableRegion(ENABLE_REGION_SETTING);
    const WCHAR* text = findKnown(settings, enableRegion);
    int32_t boolean = 0;
    return text != nullptr && SettingValue_readBoolean(text, &boolean) == 0 && boolean != 0;
}

uint32_t RegionSettings_getPriority(const Dictionary* settings) {
    // Only the integer reading of SettingValue_parse matters here.
    static const KnownSetting priority(PRIORITY_SETTING);
    const WCHAR* text = findKnown(settings, priority);
    uint32_t integer = 0;
    return text != nullptr && SettingValue_readInteger(text, SIZE_MAX, &integer) == 0 ? integer : 0;
}

const WCHAR* RegionSettings_getLockdownProfileName(const Dictionary* settings, const WCHAR* regionName) {
    // An empty value names no profile (it would address the profiles key
    // itself), so it reads as an absent one, as the installation reads it.
    static const KnownSetting lockdownProfile(LOCKDOWN_PROFILE_SETTING);
    const WCHAR* profile = findKnown(settings, lockdownProfile);
    return profile != nullptr && profile[0] != 0 ? profile : regionName;
}

RegionTableCursor RegionTableCursor_settings(const Configuration* configuration) {
    return RegionTableCursor{configuration != nullptr ? configuration->regionsTable : nullptr, 0};
}

RegionTableCursor RegionTableCursor_evidence(const Configuration* configuration) {
    return RegionTableCursor{configuration != nullptr ? configuration->evidenceTable : nullptr, 0};
}

Dictionary* RegionTableCursor_find(RegionTableCursor* cursor, const WCHAR* regionName) {
    const Dictionary* table = cursor->table;
    if (table == nullptr || regionName == nullptr) {
        return nullptr;
    }
    const uint32_t hash = NameHash(regionName);
    const uint32_t count = Dictionary_count(table);
    // A sorted table keeps equal names side by side and a search finds the
    // first of them: an entry found here is that one when the entry before
    // it is another name.
    for (uint32_t i = cursor->next; i < count && i < cursor->next + kCursorTries; ++i) {
        const DictEntry* entry = Dictionary_at(table, i);
        if (SameName(*entry, hash, regionName)) {
            if (i > 0 && SameName(*Dictionary_at(table, i - 1), hash, regionName)) {
                break;
            }
            cursor->next = i + 1;
            return static_cast<Dictionary*>(entry->value);
        }
    }
    const DictEntry* found = Dictionary_find(table, hash, regionName);
    if (found == nullptr) {
        return nullptr;
    }
    cursor->next = static_cast<uint32_t>(found - Dictionary_at(table, 0)) + 1;
    return static_cast<Dictionary*>(found->value);
}

const WCHAR* Region_listEnabled(Configuration* configuration) {
    if (configuration == nullptr) {
        return nullptr;
    }
    if (configuration->enabledRegionList != nullptr) {
        return static_cast<const WCHAR*>(configuration->enabledRegionList);
    }
    NameListBuilder list;
    if (!list.reserve(0)) {
        return nullptr;
    }
    list.block[0] = 0;
    const Dictionary* evidence = configuration->evidenceTable;
    RegionTableCursor settings = RegionTableCursor_settings(configuration);
    for (uint32_t i = 0; i < Dictionary_count(evidence); ++i) {
        const WCHAR* name = Dictionary_at(evidence, i)->name;
        if (RegionSettings_isEnabled(RegionTableCursor_find(&settings, name)) && !list.append(name)) {
            return nullptr;
        }
    }
    configuration->enabledRegionList = list.release();
    return static_cast<const WCHAR*>(configuration->enabledRegionList);
}

RegionSnapshot* RegionSnapshot_build(Configuration* configuration) {
    RegionSnapshot* snapshot = static_cast<RegionSnapshot*>(Memory_allocateZeroed(1, sizeof(RegionSnapshot)));
    if (snapshot == nullptr) {
        return nullptr;
    }
    snapshot->regions = Dictionary_create();
    if (snapshot->regions == nullptr) {
        Memory_free(snapshot);
        return nullptr;
    }
    addSnapshotRegion(snapshot->regions, configuration, REGION_NAME_ALL_REGIONS);
    addSnapshotRegion(snapshot->regions, configuration, REGION_NAME_UNKNOWN_REGION);
    const WCHAR* list = Region_listEnabled(configuration);
    for (const WCHAR* name = list; name != nullptr && *name != 0; name += wcslen(name) + 1) {
        addSnapshotRegion(snapshot->regions, configuration, name);
    }
    Dictionary_sort(snapshot->regions);
    return snapshot;
}

void RegionSnapshot_destroy(RegionSnapshot** snapshot) {
    if (snapshot == nullptr || *snapshot == nullptr) {
        return;
    }
    Dictionary* regions = (*snapshot)->regions;
    for (uint32_t i = 0; i < Dictionary_count(regions); ++i) {
        Dictionary* region = static_cast<Dictionary*>(Dictionary_at(regions, i)->value);
        Dictionary_destroy(&region);
    }
    Dictionary_destroy(&regions);
    Memory_free(*snapshot);
    *snapshot = nullptr;
}

Dictionary* RegionSnapshot_findRegion(const RegionSnapshot* snapshot, const WCHAR* regionName) {
    return snapshot != nullptr ? static_cast<Dictionary*>(findValue(snapshot->regions, regionName)) : nullptr;
}
