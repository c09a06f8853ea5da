// The region model's readings over hand-built region tables: booleans,
// priorities, lockdown profile names, the cached enabled-region list and
// the snapshot.
#include "regions/region_model.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "config/configuration.h"
#include "core/dictionary.h"
#include "core/ini_parser.h"
#include "core/value_constraint.h"
#include "platform/api/memory.h"

namespace {

using Settings = std::vector<std::pair<std::u16string, std::u16string>>;

// A Configuration whose regions table and evidence table are filled the
// way the registry source fills them. Names and texts live in the fixture;
// the tables and constraints are the Configuration's and are released by
// Configuration_destroy.
class RegionTables {
public:
    // Only a non-fatal check is possible here, because GoogleTest's ASSERT macros return from the
    // enclosing function and do not compile in a constructor. Both tables start empty, so a test
    // holds just the regions it adds.
    RegionTables() {
        EXPECT_EQ(Configuration_create(&configuration_), 0);
        configuration_->regionsTable = Dictionary_create();
        configuration_->evidenceTable = Dictionary_create();
    }
    ~RegionTables() {
        // Turns the injected allocation failure off before teardown, so that destruction runs
        // without it however the test ended.
        MemorySeam_failAfter(-1, false);
        Configuration_destroy(&configuration_);
    }

    // A region with these settings (and no evidence unless added).
    void region(const std::u16string& name, const Settings& settings) {
        // Builds the inner dictionary completely before handing it to the regions table. The
        // ASSERT macros leave only this helper, so the calling test goes on after a failed one.
        // The name is not checked against earlier ones: adding two names that differ only in
        // letter case leaves two entries, which the cursor test relies on.
        Dictionary* values = Dictionary_create();
        ASSERT_NE(values, nullptr);
        for (const auto& [key, value] : settings) {
            const WCHAR* k = keep(key);
            // An entry is the name's hash, the name and an untyped value. Both pointers lead into
            // the fixture's own texts, and the const_cast is there because the value field is not
            // const.
            ASSERT_EQ(Dictionary_append(values, {NameHash(k), k, const_cast<WCHAR*>(keep(value))}), 1);
        }
        Dictionary_sort(values);
        const WCHAR* n = keep(name);
        ASSERT_EQ(Dictionary_append(configuration_->regionsTable, {NameHash(n), n, values}), 1);
    }

    // Evidence of a region: evidence key -> rule text.
    void evidence(const std::u16string& name, const Settings& rules) {
        Dictionary* entries = Dictionary_create();
        ASSERT_NE(entries, nullptr);
        for (const auto& [key, rule] : rules) {
            const WCHAR* k = keep(key);
            // The rule text is parsed into a constraint here, so evidence entries hold constraint
            // objects where the settings entries hold plain text.
            ValueConstraint* constraint = ValueConstraint_fromText(keep(rule));
            ASSERT_NE(constraint, nullptr);
            ASSERT_EQ(Dictionary_append(entries, {NameHash(k), k, constraint}), 1);
        }
        Dictionary_sort(entries);
        const WCHAR* n = keep(name);
        ASSERT_EQ(Dictionary_append(configuration_->evidenceTable, {NameHash(n), n, entries}), 1);
    }

    // A region that has evidence (one rule) and the given settings.
    void installed(const std::u16string& name, const Settings& settings) {
        region(name, settings);
        evidence(name, {{u"Server", u"*"}});
    }

    // The Configuration, with both tables sorted as the registry source
    // leaves them.
    Configuration* get() {
        // Sorting is put off until the tables are read, so tests may add regions in any order. Add
        // them all before the first listing: the enabled list is cached in the configuration, and
        // later regions would not show up in it.
        Dictionary_sort(configuration_->regionsTable);
        Dictionary_sort(configuration_->evidenceTable);
        return configuration_;
    }

private:
    // The returned pointer must stay good for as long as the tables use it. Adding to the end of a
    // deque never moves its elements, while a growing vector would move the strings and leave
    // pointers to short, inline texts dangling.
    const WCHAR* keep(const std::u16string& text) { return texts_.emplace_back(text).c_str(); }

    Configuration* configuration_ = nullptr;
    // Members are destroyed after the destructor's body has run, so these texts outlive the tables
    // that point at them.
    std::deque<std::u16string> texts_;
};

// The names of an enabled-region list, in order.
std::vector<std::u16string> Names(const WCHAR* list) {
    std::vector<std::u16string> names;
    // Each step skips a name and its terminator, and the empty name ends the walk. For
    // "Alpha\0Beta\0\0" the steps are 6 and 5 characters, landing on the final zero. The list must
    // not be null, so tests that may get none check that first.
    for (const WCHAR* name = list; *name != 0; name += std::u16string(name).size() + 1) {
        names.emplace_back(name);
    }
    return names;
}

// Lets texts be compared by content and gives a null pointer a visible form, since building a
// string from null is undefined.
std::u16string Text(const WCHAR* text) { return text != nullptr ? std::u16string(text) : u"<none>"; }

// Words match in any letter case, and a number counts as true only when its value is 1: "0X01" is
// true, "2" is false. Nothing is trimmed and no sign is accepted, so " yes" and "+1" are false.
TEST(RegionModel, EnableRegionReadsAsABoolean) {
    struct Case {
        const char16_t* text;
        bool enabled;
    } cases[] = {
        {u"Yes", true}, {u"yes", true},  {u"YES", true},   {u"True", true},  {u"on", true},
        {u"1", true},   {u"0x1", true},  {u"0X01", true},  {u"2", false},    {u"0", false},
        {u"No", false}, {u"off", false}, {u"maybe", false}, {u"", false},    {u" yes", false},
        {u"+1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text, c.text + std::u16string(c.text).size()));
        // Each case needs its own tables, because the enabled list is built once per configuration
        // and would carry over the first case's answer.
        RegionTables tables;
        tables.installed(u"Region", {{u"EnableRegion", c.text}});
        EXPECT_EQ(Region_isEnabled(tables.get(), u"Region"), c.enabled);
        // The region has evidence, so whether it is listed depends on the setting's text alone.
        EXPECT_EQ(Names(Region_listEnabled(tables.get())).size(), c.enabled ? 1u : 0u);
    }
}

TEST(RegionModel, AbsentRegionsAndSettingsReadAsTheirDefaults) {
    RegionTables tables;
    // "Bare" has an empty settings dictionary and "Nowhere" is in neither table; both must read
    // the same.
    tables.installed(u"Bare", {});
    for (const char16_t* name : {u"Bare", u"Nowhere"}) {
        EXPECT_FALSE(Region_isEnabled(tables.get(), name));
        EXPECT_EQ(Region_getPriority(tables.get(), name), 0u);
        EXPECT_EQ(Text(Region_getLockdownProfileName(tables.get(), name)), name);
        EXPECT_EQ(Region_findSetting(tables.get(), name, u"Description"), nullptr);
    }
    EXPECT_EQ(Region_findSettings(nullptr, u"Bare"), nullptr);
    EXPECT_EQ(Region_findEvidence(nullptr, u"Bare"), nullptr);
    EXPECT_FALSE(Region_isEnabled(nullptr, u"Bare"));
    // With no configuration at all the region's own name still comes back, so a caller always gets
    // a profile name for a named region.
    EXPECT_EQ(Text(Region_getLockdownProfileName(nullptr, u"Bare")), u"Bare");
    EXPECT_EQ(Region_listEnabled(nullptr), nullptr);
    EXPECT_EQ(RegionSnapshot_findRegion(nullptr, u"Bare"), nullptr);
}

// Decimal and 0x-prefixed hexadecimal are both read. Whatever does not fit 32 bits becomes 0 and
// is not clamped: 4294967295 is kept, 4294967296 reads as 0, and so does "-1".
TEST(RegionModel, PriorityReadsAsAnUnsignedNumber) {
    struct Case {
        const char16_t* text;
        uint32_t priority;
    } cases[] = {
        {u"0x10", 16},         {u"16", 16},           {u"abc", 0},       {u"", 0},
        {u"-1", 0},            {u"4294967295", 4294967295u}, {u"4294967296", 0}, {u"0xffffffff", 4294967295u},
    };
    for (const Case& c : cases) {
        RegionTables tables;
        // Added without evidence: a priority is read from the settings alone.
        tables.region(u"Region", {{u"Priority", c.text}});
        EXPECT_EQ(Region_getPriority(tables.get(), u"Region"), c.priority)
            << std::string(c.text, c.text + std::u16string(c.text).size());
    }
}

TEST(RegionModel, LockdownProfileFallsBackToTheRegionNameWhenAbsentOrEmpty) {
    RegionTables tables;
    tables.region(u"Named", {{u"LockdownProfile", u"Road Warrior"}});
    tables.region(u"Empty", {{u"LockdownProfile", u""}});
    tables.region(u"Without", {{u"Description", u"x"}});
    EXPECT_EQ(Text(Region_getLockdownProfileName(tables.get(), u"Named")), u"Road Warrior");
    EXPECT_EQ(Text(Region_getLockdownProfileName(tables.get(), u"named")), u"Road Warrior");
    EXPECT_EQ(Text(Region_getLockdownProfileName(tables.get(), u"Empty")), u"Empty");
    EXPECT_EQ(Text(Region_getLockdownProfileName(tables.get(), u"Without")), u"Without");
}

// The settings the model reads by name are found in any letters, and not
// taken for names that only begin alike (and so hash alike).
TEST(RegionModel, ReadSettingsAreFoundInAnyLettersAndByTheirWholeName) {
    RegionTables tables;
    tables.region(u"Lower", {{u"enableregion", u"yes"}, {u"priority", u"7"}, {u"lockdownprofile", u"P"}});
    tables.region(u"Upper", {{u"ENABLEREGION", u"yes"}, {u"PRIORITY", u"7"}, {u"LOCKDOWNPROFILE", u"P"}});
    // Near misses on both sides, some longer and some shorter than the real names. Each carries a
    // value that differs from the default, so a wrong match would show up below as true, 7 or 8,
    // or "P".
    tables.region(u"Alike", {{u"EnableRegions", u"yes"}, {u"Priorit", u"7"}, {u"LockdownProfile2", u"P"},
                             {u"Enab", u"yes"}, {u"PriorityX", u"8"}});
    for (const char16_t* name : {u"Lower", u"Upper"}) {
        EXPECT_TRUE(Region_isEnabled(tables.get(), name));
        EXPECT_EQ(Region_getPriority(tables.get(), name), 7u);
        EXPECT_EQ(Text(Region_getLockdownProfileName(tables.get(), name)), u"P");
    }
    EXPECT_FALSE(Region_isEnabled(tables.get(), u"Alike"));
    EXPECT_EQ(Region_getPriority(tables.get(), u"Alike"), 0u);
    EXPECT_EQ(Text(Region_getLockdownProfileName(tables.get(), u"Alike")), u"Alike");
}

TEST(RegionModel, TableLookupsIgnoreCaseButReservedNamesAreExact) {
    RegionTables tables;
    tables.region(u"All Regions", {{u"Description", u"every connection"}});
    EXPECT_EQ(Text(Region_findSetting(tables.get(), u"all regions", u"description")), u"every connection");
    // Compares pointers: both spellings must reach the very same dictionary, not merely equal
    // contents.
    EXPECT_EQ(Region_findSettings(tables.get(), u"ALL REGIONS"), Region_findSettings(tables.get(), u"All Regions"));
    EXPECT_TRUE(Region_isReservedName(u"All Regions"));
    EXPECT_TRUE(Region_isReservedName(u"Unknown Region"));
    // The table lookup above accepts this spelling, but the reserved-name check compares exactly,
    // down to letter case and a trailing space.
    EXPECT_FALSE(Region_isReservedName(u"all regions"));
    EXPECT_FALSE(Region_isReservedName(u"Unknown Region "));
    EXPECT_FALSE(Region_isReservedName(u"Unknown"));
    EXPECT_FALSE(Region_isReservedName(nullptr));
}

TEST(RegionModel, OnlyEnabledRegionsWithEvidenceAreListedInTableOrder) {
    RegionTables tables;
    tables.installed(u"Road Warrior", {{u"EnableRegion", u"Yes"}});
    tables.installed(u"Branch", {{u"EnableRegion", u"1"}});
    tables.installed(u"Region B", {{u"EnableRegion", u"on"}});
    tables.installed(u"region a", {{u"EnableRegion", u"true"}});
    tables.installed(u"Disabled", {{u"EnableRegion", u"2"}});
    tables.region(u"No Evidence", {{u"EnableRegion", u"1"}});
    // Evidence alone, without settings, is not enabled.
    tables.evidence(u"Evidence Only", {{u"Server", u"x"}});
    // The order ignores letter case and not the order of adding: "region a" comes before "Region
    // B", where a plain character comparison would put the lower-case name last.
    EXPECT_EQ(Names(Region_listEnabled(tables.get())),
              (std::vector<std::u16string>{u"Branch", u"region a", u"Region B", u"Road Warrior"}));
}

TEST(RegionModel, TheListIsBuiltOnceAndClosedByAnEmptyName) {
    RegionTables empty;
    // No enabled regions gives a list holding only the closing empty name. Null is kept for having
    // no list, as with a null configuration or failed memory.
    const WCHAR* none = Region_listEnabled(empty.get());
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none[0], 0);

    RegionTables tables;
    tables.installed(u"Alpha", {{u"EnableRegion", u"Yes"}});
    tables.installed(u"Beta", {{u"EnableRegion", u"Yes"}});
    const WCHAR* first = Region_listEnabled(tables.get());
    ASSERT_NE(first, nullptr);
    // Counts out the whole buffer: 5 + 1 for Alpha, 4 + 1 for Beta and 1 for the closing empty
    // name make 12. The explicit length keeps the zeros inside the literal from ending the string
    // early.
    EXPECT_EQ(std::u16string(first, 12), std::u16string(u"Alpha\0Beta\0\0", 12));
    // The same pointer, not just the same names, shows that the second call reused the cached
    // list.
    EXPECT_EQ(Region_listEnabled(tables.get()), first);
    EXPECT_EQ(tables.get()->enabledRegionList, first);
}

TEST(RegionModel, ManyRegionsAreAllListed) {
    RegionTables tables;
    std::vector<std::u16string> expected;
    for (int i = 0; i < 3000; ++i) {
        // Starting at 10000 gives every number five digits, so the sorted order of the names
        // equals the loop order and the expected list needs no sorting. Every third region is
        // disabled, which leaves 2000 of the 3000.
        std::string digits = std::to_string(10000 + i);
        std::u16string name = u"R" + std::u16string(digits.begin(), digits.end()) + u" with a longer name";
        tables.region(name, {{u"EnableRegion", i % 3 == 0 ? u"No" : u"Yes"}});
        tables.evidence(name, {{u"Server", u"*"}});
        if (i % 3 != 0) expected.push_back(name);
    }
    EXPECT_EQ(Names(Region_listEnabled(tables.get())), expected);
}

TEST(RegionModel, ListingWithoutMemoryLeavesNoListAndIsTriedAgain) {
    RegionTables tables;
    for (int i = 0; i < 200; ++i) {
        std::string digits = std::to_string(i);
        tables.installed(u"Region " + std::u16string(digits.begin(), digits.end()), {{u"EnableRegion", u"1"}});
    }
    // Each round lets one more allocation succeed before the failure, so every allocation of the
    // build gets its turn to fail until the list is complete.
    for (long successes = 0;; ++successes) {
        MemorySeam_failAfter(successes, false);
        const WCHAR* list = Region_listEnabled(tables.get());
        MemorySeam_failAfter(-1, false);
        if (list != nullptr) {
            EXPECT_EQ(Names(list).size(), 200u);
            break;
        }
        // A failed build must leave the cache empty, or the next call would hand out a missing or
        // partial list as finished.
        EXPECT_EQ(tables.get()->enabledRegionList, nullptr);
        ASSERT_LT(successes, 100) << "the list never got built";
    }
}

TEST(RegionModel, SnapshotOfAnEmptyConfigurationHoldsTheReservedRegions) {
    RegionTables tables;
    RegionSnapshot* snapshot = RegionSnapshot_build(tables.get());
    ASSERT_NE(snapshot, nullptr);
    // The two reserved regions are in the snapshot even when the configuration does not mention
    // them.
    EXPECT_EQ(Dictionary_count(snapshot->regions), 2u);
    for (const WCHAR* name : {REGION_NAME_ALL_REGIONS, REGION_NAME_UNKNOWN_REGION}) {
        Dictionary* region = RegionSnapshot_findRegion(snapshot, name);
        ASSERT_NE(region, nullptr);
        EXPECT_EQ(Dictionary_count(region), 7u);
        for (uint32_t i = 0; i < Dictionary_count(region); ++i) {
            // The keys are there with null values, so "not set" shows as a null value and not as a
            // missing entry.
            EXPECT_EQ(Dictionary_at(region, i)->value, nullptr) << Text(Dictionary_at(region, i)->name).size();
        }
    }
    RegionSnapshot_destroy(&snapshot);
    EXPECT_EQ(snapshot, nullptr);
    // Destroying sets the caller's pointer to null, and a second call on that null pointer must be
    // accepted.
    RegionSnapshot_destroy(&snapshot);
}

TEST(RegionModel, SnapshotPointsAtTheConfigurationsTextsAndEvidence) {
    RegionTables tables;
    tables.region(u"Unknown Region", {{u"Sandbox", u"Jail"}});
    tables.region(u"Head Office", {{u"EnableRegion", u"Yes"}, {u"Priority", u"0x10"}, {u"Other", u"x"}});
    tables.evidence(u"Head Office", {{u"Server", u"*.hq"}});
    tables.region(u"Off", {{u"EnableRegion", u"No"}});
    tables.evidence(u"Off", {{u"Server", u"x"}});
    RegionSnapshot* snapshot = RegionSnapshot_build(tables.get());
    ASSERT_NE(snapshot, nullptr);
    // Head Office and the two reserved regions; "Off" has evidence but is not enabled.
    EXPECT_EQ(Dictionary_count(snapshot->regions), 3u);
    EXPECT_EQ(RegionSnapshot_findRegion(snapshot, u"Off"), nullptr);

    Dictionary* head = RegionSnapshot_findRegion(snapshot, u"Head Office");
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(Dictionary_count(head), 7u);
    auto value = [&](Dictionary* region, const WCHAR* key) {
        const DictEntry* entry = Dictionary_find(region, NameHash(key), key);
        // A null value is a valid answer for a known key, so a missing key needs a marker of its
        // own.
        return entry != nullptr ? entry->value : reinterpret_cast<void*>(-1);
    };
    // Equal pointers mean the snapshot borrows the configuration's texts, so it must not be used
    // after the configuration is destroyed.
    EXPECT_EQ(value(head, u"Priority"), Region_findSetting(tables.get(), u"Head Office", u"Priority"));
    EXPECT_EQ(value(head, u"EnableRegion"), Region_findSetting(tables.get(), u"Head Office", u"EnableRegion"));
    EXPECT_EQ(value(head, u"Description"), nullptr);
    EXPECT_EQ(value(head, u"Other"), reinterpret_cast<void*>(-1));
    EXPECT_EQ(value(head, u"Evidence"), Region_findEvidence(tables.get(), u"Head Office"));
    // Needed beside the line above, which would also hold if both sides were null.
    EXPECT_NE(value(head, u"Evidence"), nullptr);
    Dictionary* unknown = RegionSnapshot_findRegion(snapshot, u"Unknown Region");
    ASSERT_NE(unknown, nullptr);
    // The reserved region has neither EnableRegion nor evidence, yet its settings are carried
    // over.
    EXPECT_EQ(Text(static_cast<const WCHAR*>(value(unknown, u"Sandbox"))), u"Jail");
    EXPECT_EQ(value(unknown, u"Evidence"), nullptr);
    RegionSnapshot_destroy(&snapshot);
}

TEST(RegionModel, SnapshotWithoutMemoryIsNoneOrLeavesRegionsOut) {
    RegionTables tables;
    for (int i = 0; i < 100; ++i) {
        std::string digits = std::to_string(i);
        tables.installed(u"Region " + std::u16string(digits.begin(), digits.end()), {{u"EnableRegion", u"1"}});
    }
    // Builds and caches the enabled list up front, so that the failures below hit the snapshot's
    // own allocations and not the list's.
    ASSERT_NE(Region_listEnabled(tables.get()), nullptr);
    bool sawPartial = false;
    for (long successes = 0;; ++successes) {
        MemorySeam_failAfter(successes, false);
        RegionSnapshot* snapshot = RegionSnapshot_build(tables.get());
        MemorySeam_failAfter(-1, false);
        // A failure early enough leaves no snapshot at all; the next round then allows one more
        // success.
        if (snapshot == nullptr) {
            continue;
        }
        uint32_t count = Dictionary_count(snapshot->regions);
        // One failed allocation drops at most the region it was made for.
        EXPECT_GE(count, 101u);
        // A full snapshot has 102 regions, the 100 added and the 2 reserved, so 101 means exactly
        // one was left out. The flag proves that the loop really met this case and did not go
        // straight from none to full.
        sawPartial = sawPartial || count == 101u;
        RegionSnapshot_destroy(&snapshot);
        if (count == 102u) {
            break;
        }
        ASSERT_LT(successes, 1000);
    }
    EXPECT_TRUE(sawPartial);
}

// A cursor finds what a search of the table finds, whatever order the
// names come in: the next entries, one further on than it tries, names
// that are not there, names asked for again, and two entries that a lookup
// takes for one name, of which a search finds the first.
TEST(RegionModel, ACursorFindsWhatASearchFinds) {
    RegionTables tables;
    std::vector<std::u16string> names;
    for (int i = 0; i < 40; ++i) {
        // Three digits throughout keep the sorted order equal to the index order, so names[i + 1]
        // is the entry right after names[i] in both tables.
        std::string digits = std::to_string(100 + i);
        names.push_back(u"Region " + std::u16string(digits.begin(), digits.end()));
        tables.installed(names.back(), {{u"EnableRegion", u"1"}});
    }
    tables.installed(u"Twice", {{u"Description", u"first"}});
    tables.installed(u"TWICE", {{u"Description", u"second"}});
    Configuration* configuration = tables.get();
    // Makes sure the tables really hold two entries that count as one name; otherwise the "Twice"
    // lookups would test nothing special.
    ASSERT_EQ(Dictionary_findDuplicate(configuration->regionsTable) != nullptr, true);

    // In turn: straight through; jumps ahead and then back; a repeat, a missing name and a
    // different letter case ("region 107" is names[7]); the doubled name in three spellings
    // followed by a step back; and backwards from the last.
    const std::vector<std::vector<std::u16string>> orders = {
        names,
        {names[0], names[9], names[10], names[39], names[1]},
        {names[5], names[5], u"Nowhere", names[6], u"region 107", names[8]},
        {u"Twice", u"twice", u"TWICE", names[0]},
        {names[39], names[38], names[0]},
    };
    for (const auto& order : orders) {
        // A cursor carries its state from one lookup to the next, so each order starts with fresh
        // ones, and each table has its own.
        RegionTableCursor settings = RegionTableCursor_settings(configuration);
        RegionTableCursor evidence = RegionTableCursor_evidence(configuration);
        for (const std::u16string& name : order) {
            SCOPED_TRACE(std::string(name.begin(), name.end()));
            const WCHAR* text = reinterpret_cast<const WCHAR*>(name.c_str());
            // Pointers are compared, so for the doubled name the cursor must return the same one
            // of the two entries as the search, and null where the search finds nothing.
            EXPECT_EQ(RegionTableCursor_find(&settings, text), Region_findSettings(configuration, text));
            EXPECT_EQ(RegionTableCursor_find(&evidence, text), Region_findEvidence(configuration, text));
        }
    }
    // The tables' own texts, as the enabled list looks its names up: the
    // second of the two names taken for one is still not what is found.
    RegionTableCursor settings = RegionTableCursor_settings(configuration);
    for (uint32_t i = 0; i < Dictionary_count(configuration->regionsTable); ++i) {
        const WCHAR* text = Dictionary_at(configuration->regionsTable, i)->name;
        SCOPED_TRACE(std::u16string(text).size());
        EXPECT_EQ(RegionTableCursor_find(&settings, text), Region_findSettings(configuration, text));
    }
}

}  // namespace
