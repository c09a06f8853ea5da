// The region model: the read side of the server regions of a loaded
// Configuration. It answers what a region's settings are, whether it is
// enabled, which lockdown profile it uses and which regions count as
// installed, and builds the snapshot from which regions.ini is written.
//
// Every text and Dictionary handed out points into the Configuration and
// lives as long as it; callers free none of them.
#pragma once

#include <cstdint>

#include "platform/zel_platform.h"

struct Configuration;
struct Dictionary;

// The two reserved region names. They are compared with the names of the
// model exactly, code unit by code unit; table lookups ignore case.
inline constexpr WCHAR REGION_NAME_ALL_REGIONS[] = WSTR("All Regions");
inline constexpr WCHAR REGION_NAME_UNKNOWN_REGION[] = WSTR("Unknown Region");

// True when name is exactly "All Regions" or exactly "Unknown Region".
bool Region_isReservedName(const WCHAR* name);

// The region's settings Dictionary (setting name -> UTF-16 value text) from
// the regions table, or none when the Configuration, its table or the region
// is missing.
Dictionary* Region_findSettings(const Configuration* configuration, const WCHAR* regionName);

// The region's evidence Dictionary (evidence key -> ValueConstraint) from the
// evidence table, or none when the region has no evidence.
Dictionary* Region_findEvidence(const Configuration* configuration, const WCHAR* regionName);

// The value text of one setting of the region, or none when the region or
// the value is absent. No default is applied.
const WCHAR* Region_findSetting(const Configuration* configuration, const WCHAR* regionName,
                                const WCHAR* settingName);

// True when the region has settings, they hold EnableRegion, and its text
// reads as boolean true.
bool Region_isEnabled(const Configuration* configuration, const WCHAR* regionName);

// The region's Priority as an unsigned 32-bit number; 0 when the region or
// the value is absent or the text is not a number.
uint32_t Region_getPriority(const Configuration* configuration, const WCHAR* regionName);

// The name of the lockdown profile of the region's connections: its
// LockdownProfile text, or regionName itself when the region has none or
// an empty one. Never none when regionName is not.
const WCHAR* Region_getLockdownProfileName(const Configuration* configuration, const WCHAR* regionName);

// The same readings of a region's settings Dictionary already found (none
// reads as a region without settings), for callers that read several.
const WCHAR* RegionSettings_find(const Dictionary* settings, const WCHAR* settingName);
bool RegionSettings_isEnabled(const Dictionary* settings);
uint32_t RegionSettings_getPriority(const Dictionary* settings);
const WCHAR* RegionSettings_getLockdownProfileName(const Dictionary* settings, const WCHAR* regionName);

// Lookups of many regions in the order of the tables (the order of the
// enabled-region list): each finds what Region_findSettings or
// Region_findEvidence finds, but tries the entries after the one it found
// last before it searches the whole table. Names asked for in another order
// are found all the same, by the search.
struct RegionTableCursor {
    const Dictionary* table;
    uint32_t next;  // the entry tried first
};
RegionTableCursor RegionTableCursor_settings(const Configuration* configuration);
RegionTableCursor RegionTableCursor_evidence(const Configuration* configuration);
Dictionary* RegionTableCursor_find(RegionTableCursor* cursor, const WCHAR* regionName);

// The enabled-region list: the names of the regions that have evidence and
// are enabled, in the evidence table's order, one after another, each ended
// by a NUL, the whole ended by one more NUL (an empty list is a single NUL).
// Built on the first call and cached in the Configuration, which owns it;
// every later call returns the same block. Returns none when memory runs
// out (the Configuration is then left without a list, so a later call
// tries again) or when the Configuration is none.
const WCHAR* Region_listEnabled(Configuration* configuration);

// The setting names of a snapshot's per-region Dictionary, besides Evidence,
// in the order regions.ini writes them.
inline constexpr const WCHAR* REGION_SETTING_NAMES[] = {
    WSTR("EnableRegion"), WSTR("Description"), WSTR("TransitionTo"),
    WSTR("LockdownProfile"), WSTR("Sandbox"), WSTR("Priority"),
};
inline constexpr WCHAR REGION_EVIDENCE_NAME[] = WSTR("Evidence");

// A view of every exported region: "All Regions", "Unknown Region" and the
// enabled regions, each with its six setting texts (or none) and its
// evidence Dictionary (or none).
struct RegionSnapshot {
    // region name -> per-region Dictionary of exactly seven entries: the six
    // REGION_SETTING_NAMES -> value text or none, and "Evidence" -> the
    // evidence Dictionary or none. Both levels are sorted by NameHash.
    Dictionary* regions;
};

// A new snapshot of the Configuration, or none when memory runs out for the
// snapshot itself. A region whose Dictionary cannot be made is left out.
// The snapshot owns only its Dictionaries; the names, texts and evidence
// Dictionaries belong to the Configuration, which must outlive it.
RegionSnapshot* RegionSnapshot_build(Configuration* configuration);

// Frees the snapshot's Dictionaries and the snapshot, nothing they point to,
// and sets the caller's reference to none. Accepts none.
void RegionSnapshot_destroy(RegionSnapshot** snapshot);

// The per-region Dictionary of the snapshot for regionName, or none.
Dictionary* RegionSnapshot_findRegion(const RegionSnapshot* snapshot, const WCHAR* regionName);
