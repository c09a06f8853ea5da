// The registry source: the region tables read from Region Identification,
// single module values, and the delegation settings.
#include "config/registry_source.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>

#include "config_test_helpers.h"
#include "core/dictionary.h"
#include "core/value_constraint.h"

namespace {

using namespace configtest;

// The leading backslash lets a hive name be put straight in front, as in "HKEY_LOCAL_MACHINE" +
// kRegionRoot.
const std::string kRegionRoot = "\\Software\\Tarvon\\ZEL Client\\Engine\\Configuration\\Region Identification";

// Three regions: one without evidence, one with an empty Evidence subkey,
// one with two rules.
std::string RegionsFixture(const std::string& root) {
    // The hive's name is also stored as Plain's Description, so a test can tell from the value
    // read which hive it came from. Count is a number among the string values of Rules\Evidence,
    // there to show that it does not become a rule.
    return "[" + root + kRegionRoot + "]\n\n" +
           "[" + root + kRegionRoot + "\\Plain]\n\"EnableRegion\"=\"true\"\n\"Description\"=\"" + root + "\"\n\n" +
           "[" + root + kRegionRoot + "\\Quiet]\n\"EnableRegion\"=\"false\"\n\n" +
           "[" + root + kRegionRoot + "\\Quiet\\Evidence]\n\n" +
           "[" + root + kRegionRoot + "\\Rules]\n\"Priority\"=\"3\"\n\n" +
           "[" + root + kRegionRoot + "\\Rules\\Evidence]\n\"Port\"=\"1-5,7\"\n\"Host\"=\"gw*.example\"\n" +
           "\"Count\"=dword:00000001\n\n";
}

// The hash passed in has to be NameHash of the same name, so both are derived here from one
// argument. Returns null when the table has no such entry. Tests look up "PLAIN" and "rules" for
// Plain and Rules, so they rely on hash and comparison both ignoring case.
const DictEntry* Find(const Dictionary* table, const char16_t* name) {
    return Dictionary_find(table, NameHash(name), name);
}

using RegistrySourceTest = ConfigStoreTest;

TEST_F(RegistrySourceTest, ReadsRegionsAndTheirEvidence) {
    WriteHives(RegionsFixture("HKEY_LOCAL_MACHINE"));
    OwnedConfiguration c;
    ASSERT_EQ(Configuration_readRegions(c.c), 0);

    ASSERT_NE(c->regionsTable, nullptr);
    EXPECT_EQ(Dictionary_count(c->regionsTable), 3u);
    const DictEntry* plain = Find(c->regionsTable, u"PLAIN");
    ASSERT_NE(plain, nullptr);
    // The value of a regionsTable entry is itself a Dictionary, keyed by the value names of that
    // region.
    const DictEntry* description = Find(static_cast<Dictionary*>(plain->value), u"Description");
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(description->value)), u"HKEY_LOCAL_MACHINE");

    // Only regions with an Evidence subkey have evidence.
    ASSERT_NE(c->evidenceTable, nullptr);
    // Quiet and Rules are counted, Plain is not. An existing but empty Evidence subkey therefore
    // gives an entry with an empty Dictionary, while a region without the subkey gives no entry;
    // code using the table can tell the two apart.
    EXPECT_EQ(Dictionary_count(c->evidenceTable), 2u);
    EXPECT_EQ(Find(c->evidenceTable, u"Plain"), nullptr);
    const DictEntry* quiet = Find(c->evidenceTable, u"Quiet");
    ASSERT_NE(quiet, nullptr);
    EXPECT_EQ(Dictionary_count(static_cast<Dictionary*>(quiet->value)), 0u);

    const DictEntry* rules = Find(c->evidenceTable, u"rules");
    ASSERT_NE(rules, nullptr);
    auto* evidence = static_cast<Dictionary*>(rules->value);
    EXPECT_EQ(Dictionary_count(evidence), 2u) << "only string values are rules";
    const DictEntry* port = Find(evidence, u"Port");
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(static_cast<ValueConstraint*>(port->value)->kind, VALUE_CONSTRAINT_RANGES);
    // "1-5,7" makes two ranges, 1 to 5 and the single number 7.
    EXPECT_EQ(static_cast<ValueConstraint*>(port->value)->count, 2);
    const DictEntry* host = Find(evidence, u"Host");
    ASSERT_NE(host, nullptr);
    // "gw*.example" is neither a number nor a boolean, so the whole text is held as strings.
    EXPECT_EQ(static_cast<ValueConstraint*>(host->value)->kind, VALUE_CONSTRAINT_STRINGS);
}

TEST_F(RegistrySourceTest, UserRegionScopeReadsTheUsersHive) {
    // The machine hive offers three regions and the user hive one. A count of 1 below thus shows
    // that the scope picks one hive and that the two are not merged.
    WriteHives(RegionsFixture("HKEY_LOCAL_MACHINE"),
               "[HKEY_CURRENT_USER" + kRegionRoot + "\\Mine]\n\"EnableRegion\"=\"true\"\n\n");
    OwnedConfiguration c;
    // The scope must be set before the read, which takes its hive from it.
    c->regionScope = CONFIGURATION_SCOPE_USER;
    ASSERT_EQ(Configuration_readRegions(c.c), 0);
    EXPECT_EQ(Dictionary_count(c->regionsTable), 1u);
    EXPECT_NE(Find(c->regionsTable, u"Mine"), nullptr);
    EXPECT_EQ(Dictionary_count(c->evidenceTable), 0u);
}

TEST_F(RegistrySourceTest, MissingRegionKeyIs2306) {
    // The configuration key is present here and Region Identification below it is not, so 2306
    // stands for the missing region key alone.
    WriteHives(ConfigurationBlock("HKEY_LOCAL_MACHINE", ""));
    OwnedConfiguration c;
    EXPECT_EQ(Configuration_readRegions(c.c), 2306);
}

// Regions listed by the registry in another order than the table's (the
// hash of "b" is below that of "aaaaa"): each finds its own evidence.
TEST_F(RegistrySourceTest, EvidenceIsFoundInAnyEnumerationOrder) {
    std::string hive = "[HKEY_LOCAL_MACHINE" + kRegionRoot + "]\n\n";
    for (const char* region : {"aaaaa", "aaaab", "b", "c"}) {
        hive += "[HKEY_LOCAL_MACHINE" + kRegionRoot + "\\" + region + "]\n\"Priority\"=\"1\"\n\n";
        // Each region's Evidence holds one rule named after the region itself. If evidence were
        // attached to the wrong region, the lookup of that name in the loop below would fail,
        // although the count of 4 would still be right.
        hive += "[HKEY_LOCAL_MACHINE" + kRegionRoot + "\\" + region + "\\Evidence]\n\"" + region +
                "\"=\"x\"\n\n";
    }
    WriteHives(hive);
    OwnedConfiguration c;
    ASSERT_EQ(Configuration_readRegions(c.c), 0);
    ASSERT_EQ(Dictionary_count(c->evidenceTable), 4u);
    for (const char16_t* region : {u"aaaaa", u"aaaab", u"b", u"c"}) {
        const DictEntry* entry = Find(c->evidenceTable, region);
        ASSERT_NE(entry, nullptr);
        EXPECT_NE(Find(static_cast<Dictionary*>(entry->value), region), nullptr);
    }
}

// A value too long to read anywhere below Region Identification fails the
// whole read, also in a subkey of a region other than Evidence.
TEST_F(RegistrySourceTest, AnUnreadableValueOfARegionOrOfAnyOfItsSubkeysFailsTheRead) {
    // 5000 characters are more than the read accepts for one value, which makes it end with
    // ERROR_MORE_DATA.
    const std::string tooLong = "\"Long\"=\"" + std::string(5000, 'v') + "\"\n";
    const std::string region = "[HKEY_LOCAL_MACHINE" + kRegionRoot + "\\Broken";
    // The long value sits in turn in the region itself, in its Evidence, in another subkey beside
    // an Evidence, and in another subkey of a region without Evidence. The last two keep a reader
    // from skipping subkeys whose values it does not use.
    const std::string cases[] = {
        region + "]\n" + tooLong + "\n",
        region + "]\n\n" + region + "\\Evidence]\n" + tooLong + "\n",
        region + "]\n\n" + region + "\\Evidence]\n\n" + region + "\\Other]\n" + tooLong + "\n",
        region + "]\n\n" + region + "\\Other]\n" + tooLong + "\n",
    };
    for (const std::string& broken : cases) {
        // Cut to 120 characters so that a failure does not print the whole long value.
        SCOPED_TRACE(broken.substr(0, 120));
        // The well-formed regions stay in the hive, so the error has to come through even though
        // other regions can be read.
        WriteHives(RegionsFixture("HKEY_LOCAL_MACHINE") + broken);
        OwnedConfiguration c;
        EXPECT_EQ(Configuration_readRegions(c.c), ERROR_MORE_DATA);
    }
}

// Every allocation that can fail, one at a time: the read either succeeds
// or reports exhausted memory, and whatever it read is released with the
// Configuration (the sanitizer build checks that nothing leaks).
TEST_F(RegistrySourceTest, ExhaustedMemoryAtEveryStepIsReportedAndReleased) {
    WriteHives(RegionsFixture("HKEY_LOCAL_MACHINE"));
    {
        OwnedConfiguration warmUp;  // loads the hive before counting
        ASSERT_EQ(Configuration_readRegions(warmUp.c), 0);
    }
    OwnedConfiguration probe;
    // Counting starts after the Configuration exists, so its own construction is not part of the
    // number. The loop below builds its Configuration before arming the failure for the same
    // reason: index 0 is the first allocation of the read.
    unsigned long before = MemorySeam_allocationCount();
    ASSERT_EQ(Configuration_readRegions(probe.c), 0);
    unsigned long allocations = MemorySeam_allocationCount() - before;
    ASSERT_GT(allocations, 0u);

    int outOfMemory = 0;
    // Each pass lets that many allocations succeed and fails the next. With a count of 5, say, the
    // passes would fail the first to the fifth allocation in turn.
    for (unsigned long failing = 0; failing < allocations; ++failing) {
        SCOPED_TRACE("failing allocation " + std::to_string(failing));
        // A new Configuration for each pass, destroyed at the end of it, so whatever a broken-off
        // read left in it is released before the next pass.
        OwnedConfiguration c;
        MemorySeam_failAfter(static_cast<long>(failing), false);
        int32_t status = Configuration_readRegions(c.c);
        // Switched off directly after the read, because the checks and the destruction that follow
        // may allocate too.
        MemorySeam_failAfter(-1, false);
        outOfMemory += status == 2302;
        // The registry itself may run out too: its opening then fails (2306)
        // or its read reports it.
        EXPECT_TRUE(status == 0 || status == 2302 || status == 2306 || status == ERROR_NOT_ENOUGH_MEMORY ||
                    status == ERROR_OUTOFMEMORY)
            << "status " << status;
    }
    // Without this the test could pass with no failure ever reaching the reader, since status 0 is
    // accepted above.
    EXPECT_GT(outOfMemory, 0);
}

// Evidence texts of every kind read into the rules that
// ValueConstraint_fromText makes of the same texts.
TEST_F(RegistrySourceTest, EvidenceRulesAreTheRulesOfTheirTexts) {
    // The texts cover ranges with open ends and negative numbers, booleans, a boolean mixed with
    // another word, the lone "*", the empty text, escaped commas and backslashes, a trailing
    // backslash and an empty item. The expected rules are not written out: the test compares two
    // ways to the same result, so it holds whatever ValueConstraint_fromText decides for a text.
    const char* const texts[] = {"1-5,7", "-3,9-,*", "true,FALSE", "true,maybe", "*", "",
                                 "gw*.example,a\\,b,c\\\\d,e\\", "x\\y,,z"};
    std::string hive = "[HKEY_LOCAL_MACHINE" + kRegionRoot + "]\n\n[HKEY_LOCAL_MACHINE" + kRegionRoot +
                       "\\Kinds]\n\"Priority\"=\"1\"\n\n[HKEY_LOCAL_MACHINE" + kRegionRoot + "\\Kinds\\Evidence]\n";
    for (size_t i = 0; i < std::size(texts); ++i) {
        std::string escaped;
        for (const char* c = texts[i]; *c != 0; ++c) {
            // Backslashes are doubled because the hive text uses them as its own escape. The text
            // a\,b is written as a\\,b and is read back as a\,b, so the reader sees the same
            // characters that ValueConstraint_fromText is given below.
            escaped += *c == '\\' ? std::string("\\\\") : std::string(1, *c);
        }
        hive += "\"Rule" + std::to_string(i) + "\"=\"" + escaped + "\"\n";
    }
    WriteHives(hive + "\n");
    OwnedConfiguration c;
    ASSERT_EQ(Configuration_readRegions(c.c), 0);
    const DictEntry* kinds = Find(c->evidenceTable, u"Kinds");
    ASSERT_NE(kinds, nullptr);
    auto* evidence = static_cast<Dictionary*>(kinds->value);
    ASSERT_EQ(Dictionary_count(evidence), std::size(texts));
    for (size_t i = 0; i < std::size(texts); ++i) {
        SCOPED_TRACE(texts[i]);
        // Builds the name from a single digit, so it matches the std::to_string name above only
        // while there are at most ten texts.
        const std::u16string name = u"Rule" + std::u16string(1, static_cast<char16_t>(u'0' + i));
        const DictEntry* entry = Find(evidence, name.c_str());
        ASSERT_NE(entry, nullptr);
        const auto* rule = static_cast<const ValueConstraint*>(entry->value);
        // Widens char by char, which is correct only because the texts are plain ASCII.
        const std::u16string text(texts[i], texts[i] + std::strlen(texts[i]));
        // The test owns this rule and destroys it at the end of each pass; the one in the table
        // belongs to the Configuration.
        ValueConstraint* expected = ValueConstraint_fromText(text.c_str());
        ASSERT_NE(expected, nullptr);
        EXPECT_EQ(rule->kind, expected->kind);
        EXPECT_EQ(rule->any, expected->any);
        // Must stop the test when the counts differ, because the loop below indexes both rules up
        // to the count of the first.
        ASSERT_EQ(rule->count, expected->count);
        for (int32_t item = 0; item < rule->count; ++item) {
            // The kind says which member of items holds the entries, so it has to be looked at
            // before any item is read.
            switch (rule->kind) {
                case VALUE_CONSTRAINT_RANGES:
                    EXPECT_EQ(rule->items.ranges[item].low, expected->items.ranges[item].low);
                    EXPECT_EQ(rule->items.ranges[item].high, expected->items.ranges[item].high);
                    break;
                case VALUE_CONSTRAINT_BOOLEANS:
                    EXPECT_EQ(rule->items.flags[item], expected->items.flags[item]);
                    break;
                default:
                    EXPECT_EQ(std::u16string(rule->items.strings[item]),
                              std::u16string(expected->items.strings[item]));
                    break;
            }
        }
        ValueConstraint_destroy(&expected);
    }
}

// The evidence of a region costs an allocation for each rule and none for
// its Dictionary beyond the one its values are read into.
TEST_F(RegistrySourceTest, EachEvidenceRuleCostsOneAllocation) {
    // Two reads are compared, one with no rules and one with three. What both spend on the region,
    // its Evidence and the tables cancels out in the subtraction, leaving the cost of three rules.
    // An extra allocation per rule, such as a separate array of items, would give 6 instead of 3.
    unsigned long allocations[2] = {};
    const int rules[2] = {0, 3};
    for (int run = 0; run < 2; ++run) {
        std::string hive = "[HKEY_LOCAL_MACHINE" + kRegionRoot + "]\n\n[HKEY_LOCAL_MACHINE" + kRegionRoot +
                           "\\Counted]\n\n[HKEY_LOCAL_MACHINE" + kRegionRoot + "\\Counted\\Evidence]\n";
        for (int i = 0; i < rules[run]; ++i) {
            hive += "\"R" + std::to_string(i) + "\"=\"" + std::to_string(i) + "\"\n";
        }
        WriteHives(hive + "\n");
        {
            // Needed in both runs, as each writes its own hive; otherwise the cost of loading it
            // would be counted with the read.
            OwnedConfiguration warmUp;  // loads the hive before counting
            ASSERT_EQ(Configuration_readRegions(warmUp.c), 0);
        }
        OwnedConfiguration c;
        const unsigned long before = MemorySeam_allocationCount();
        ASSERT_EQ(Configuration_readRegions(c.c), 0);
        allocations[run] = MemorySeam_allocationCount() - before;
    }
    EXPECT_EQ(allocations[1] - allocations[0], 3u);
}

// Module values: the "Values" section of the installed module settings.
class ModuleValueTest : public ConfigStoreTest {
protected:
    void SetUp() override {
        ConfigStoreTest::SetUp();
        // The configuration block has to be there too: without a configuration key the lookup
        // gives -1 for whatever it is asked, as ModuleValueWithoutConfigurationIsMinusOne shows.
        WriteHives(ConfigurationBlock("HKEY_LOCAL_MACHINE", "") +
                   "[HKEY_LOCAL_MACHINE\\Software\\Tarvon\\ZEL Client\\Engine\\Configuration\\Advanced\\Modules\\"
                   "Values]\n\"Text\"=\"abc\"\n\"Number\"=dword:00000007\n\"Empty\"=\"\"\n\n");
    }
};

struct ModuleValueCase {
    const char* name;
    const char16_t* section;
    const char16_t* value;
    // False passes a null destination, which asks for the size only.
    bool destination;
    // Counted in characters, with room for the terminator.
    uint32_t capacity;
    // 0 means copied or absent, and -1 that nothing usable was delivered. The size afterwards
    // tells the cases within each apart.
    int32_t result;
    uint32_t size;
    const char* text;  // the destination afterwards, when copied
};

// Found by GoogleTest through the row's type; without it a failing row would be printed as raw
// bytes.
void PrintTo(const ModuleValueCase& row, std::ostream* out) { *out << row.name; }

// "abc" takes 4 characters with its terminator. A capacity of 4 copies it and reports 4; a
// capacity of 3 gives -1 and reports 5, one more than is stored. An empty string gives 0 with size
// 1 and an absent value 0 with size 0, so a caller has to look at the size to tell them apart.
const ModuleValueCase kModuleValueCases[] = {
    {"Copied", u"Values", u"Text", true, 260, 0, 4, "abc"},
    {"ExactFitCopiedWhole", u"Values", u"Text", true, 4, 0, 4, "abc"},
    {"OneCharacterShortAsksForStoredSizePlusOne", u"Values", u"Text", true, 3, -1, 5, nullptr},
    {"NoDestinationAsksForSize", u"Values", u"Text", false, 260, -1, 5, nullptr},
    {"EmptyStringIsJustItsTerminator", u"Values", u"Empty", true, 260, 0, 1, ""},
    {"NotAStringIsMinusOneWithSizeZero", u"Values", u"Number", true, 260, -1, 0, nullptr},
    {"MissingValueIsAbsent", u"Values", u"Nothing", true, 260, 0, 0, nullptr},
    {"MissingSectionIsAbsent", u"Nowhere", u"Text", true, 260, 0, 0, nullptr},
    {"SectionNameAnyCase", u"VALUES", u"text", true, 260, 0, 4, "abc"},
};

class ModuleValueTableTest : public ModuleValueTest, public ::testing::WithParamInterface<ModuleValueCase> {};

TEST_P(ModuleValueTableTest, ReadsOneValue) {
    const ModuleValueCase& row = GetParam();
    OwnedConfiguration c;
    char16_t destination[260];
    // The filler shows below which characters the call wrote.
    std::fill(std::begin(destination), std::end(destination), u'#');
    // In and out: the capacity before the call, the length or the size asked for after it.
    uint32_t size = row.capacity;
    EXPECT_EQ(Configuration_getModuleValue(c.c, row.section, row.value, row.destination ? destination : nullptr, &size),
              row.result);
    EXPECT_EQ(size, row.size);
    if (row.text != nullptr) {
        EXPECT_EQ(Narrow(destination), row.text);
    }
    // Nothing is written past the capacity.
    for (uint32_t i = row.capacity; i < 260; ++i) {
        ASSERT_EQ(destination[i], u'#') << "at " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(ModuleValues, ModuleValueTableTest, ::testing::ValuesIn(kModuleValueCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A REG_SZ value of zero bytes lacks even a terminator, unlike "Empty" in the fixture, which has
// size 1. It is set through the registry API here, giving no data at all.
TEST_F(ModuleValueTest, StringWithoutAnyDataReadsAsAbsent) {
    std::u16string section = kModulesKey + u"\\Values";
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, section.c_str(), 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, u"Bare", 0, REG_SZ, nullptr, 0), ERROR_SUCCESS);
    RegCloseKey(key);

    OwnedConfiguration c;
    // The first character starts as a filler, so the last check proves that the call itself wrote
    // the terminator, though it reports size 0.
    char16_t destination[8] = {u'#', u'#'};
    uint32_t size = 8;
    EXPECT_EQ(Configuration_getModuleValue(c.c, u"Values", u"Bare", destination, &size), 0);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(destination[0], u'\0');
}

// Gives -1, where a missing section below an existing configuration gives 0 with size 0 in the
// table above.
TEST_F(ConfigStoreTest, ModuleValueWithoutConfigurationIsMinusOne) {
    WriteHives("\n");
    OwnedConfiguration c;
    char16_t destination[8];
    uint32_t size = 8;
    EXPECT_EQ(Configuration_getModuleValue(c.c, u"Values", u"Text", destination, &size), -1);
    HKEY key = nullptr;
    EXPECT_EQ(OpenModulesKey(&key), -1);
}

// Delegation settings installed in the machine's module settings.
struct DelegationCase {
    const char* name;
    const char* regionIdentification;  // none: no such value
    const char* lockdownProfiles;      // none: no such value
    // A set of bits. The rows show user as 1, administrator as 2 and grouppolicy_machine as 4; the
    // wildcard grouppolicy_* adds 8 to that, and 15 is all four.
    uint32_t kindsBefore;
    int32_t regionScope;
    uint32_t kindsAfter;
};

void PrintTo(const DelegationCase& row, std::ostream* out) { *out << row.name; }

// The kinds named by the value are intersected with those already allowed, so delegation can only
// take kinds away. Starting from 9 (8 + 1), "user,administrator" accepts 3 (1 + 2), and 9 & 3
// leaves 1. A value that accepts no known kind is ignored and does not empty the set, so "nobody"
// leaves 15. For regions only the whole word user counts, in any case.
const DelegationCase kDelegationCases[] = {
    {"NoDelegation", nullptr, nullptr, 15, CONFIGURATION_SCOPE_MACHINE, 15},
    {"RegionsToUserInCapitals", "USER", nullptr, 15, CONFIGURATION_SCOPE_USER, 15},
    {"RegionsToUserMixedCase", "uSeR", nullptr, 15, CONFIGURATION_SCOPE_USER, 15},
    {"RegionsOtherWordIgnored", "users", nullptr, 15, CONFIGURATION_SCOPE_MACHINE, 15},
    {"RegionsEmptyIgnored", "", nullptr, 15, CONFIGURATION_SCOPE_MACHINE, 15},
    {"ProfilesAdministratorOnly", nullptr, "administrator", 15, CONFIGURATION_SCOPE_MACHINE, 2},
    {"ProfilesWildcards", nullptr, "user,grouppolicy_*", 15, CONFIGURATION_SCOPE_MACHINE, 13},
    {"ProfilesIntersectWithEarlierKinds", nullptr, "user,administrator", 9, CONFIGURATION_SCOPE_MACHINE, 1},
    {"ProfilesNoKnownKindLeavesKinds", nullptr, "nobody", 15, CONFIGURATION_SCOPE_MACHINE, 15},
    // "*" accepts numbers and booleans only; kind names are neither.
    {"ProfilesNumericAnyLeavesKinds", nullptr, "*", 15, CONFIGURATION_SCOPE_MACHINE, 15},
    {"ProfilesEmptyLeavesKinds", nullptr, "", 15, CONFIGURATION_SCOPE_MACHINE, 15},
    {"Both", "user", "grouppolicy_machine", 15, CONFIGURATION_SCOPE_USER, 4},
};

class DelegationTest : public ConfigStoreTest, public ::testing::WithParamInterface<DelegationCase> {};

TEST_P(DelegationTest, NarrowsRegionScopeAndProfileKinds) {
    const DelegationCase& row = GetParam();
    std::string values;
    // A null pointer leaves the value out, while an empty string writes an empty value; the table
    // has rows for both.
    if (row.regionIdentification) values += "\"RegionIdentification\"=\"" + std::string(row.regionIdentification) + "\"\n";
    if (row.lockdownProfiles) values += "\"LockdownProfiles\"=\"" + std::string(row.lockdownProfiles) + "\"\n";
    WriteHives(ConfigurationBlock("HKEY_LOCAL_MACHINE", "") +
               "[HKEY_LOCAL_MACHINE\\Software\\Tarvon\\ZEL Client\\Engine\\Configuration\\Advanced\\Modules\\"
               "Delegation]\n" + values + "\n");
    OwnedConfiguration c;
    // Set before the call because the result depends on the kinds allowed so far.
    c->profileKinds = row.kindsBefore;
    ApplyDelegation(c.c);
    EXPECT_EQ(c->regionScope, row.regionScope);
    // Delegating the regions to the user must not move the configuration itself, so this is the
    // machine scope in every row.
    EXPECT_EQ(c->configurationScope, CONFIGURATION_SCOPE_MACHINE);
    EXPECT_EQ(c->profileKinds, row.kindsAfter);
}

INSTANTIATE_TEST_SUITE_P(Delegation, DelegationTest, ::testing::ValuesIn(kDelegationCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
