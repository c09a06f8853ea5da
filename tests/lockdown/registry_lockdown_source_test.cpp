// The registry and group-policy lockdown profile sources, read through
// LockdownProfile over profile keys written in a throw-away registry.

#include "lockdown/registry_lockdown_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "config/version.h"
#include "core/dictionary.h"
#include "core/value_constraint.h"
#include "lockdown/lockdown_profile.h"
#include "lockdown_test_support.h"
#include "platform/platform_seams.h"
#include "support/test_env.h"

using lockdowntest::Key;
using lockdowntest::Names;

namespace {

// Opens lockdown profiles from keys written into a sandboxed registry and checks what comes back:
// restrictions, preferences, switches, version stamps and error messages. A test writes its keys
// first, because the open reads them, then inspects the profile through the LockdownProfile
// getters and closes it. The fixture pins the administrator state and forgets the kept integrity
// answer around each test, as both decide whether a version stamp may be raised. Registry and
// group-policy profiles lie in separate branches and differ in what they require and in their
// defaults.
const std::u16string kProfiles = u"Software\\Tarvon\\ZEL Client\\Engine\\Lockdown Profiles\\";
// Both prefixes end in a backslash, so a profile name or a deeper subkey path is appended
// directly.
const std::u16string kPolicyProfiles = u"Software\\Policies\\Tarvon\\ZEL Client\\Engine\\Lockdown Profiles\\";

// Derived suites inherit the sandbox and the resets, and need their own forget call if they change
// the administrator state later.
class RegistryLockdownSourceTest : public ::testing::Test {
protected:
    // The integrity answer is forgotten after the override is set, so that an answer from an
    // earlier test cannot outlive it. The thread message is cleared because the stamp tests expect
    // an empty one after a successful open.
    void SetUp() override {
        PlatformSeam_setAdministrator(0);
        VersionSeam_forgetIntegrityAnswer();
        ZELClientError_clearThreadErrorMessage();
    }
    // Undoes the override and drops the answer obtained under it, so later suites in the same
    // process do not inherit either.
    void TearDown() override {
        PlatformSeam_setAdministrator(-1);
        VersionSeam_forgetIntegrityAnswer();
    }

    // A complete user profile "Corp": switches, one restriction, one
    // preference.
    void WriteUserProfile(const std::u16string& name, DWORD enableLockdown = 1) {
        // The Key is a temporary, closed at the end of the statement, so no handle stays open when
        // the profile is opened. The maximum of 14006 is one that an open leaves as it is.
        Key(HKEY_CURRENT_USER, kProfiles + name)
            .dword(u"EnableLockdown", enableLockdown)
            .dword(u"Version Minimum", 10000)
            .dword(u"Version Maximum", 14006);
        // Creating the Network key also creates its parent Lockdown. With Preferences below, that
        // gives both subkeys a registry profile needs.
        Key(HKEY_CURRENT_USER, kProfiles + name + u"\\Lockdown\\Network").string(u"ServerPort", u"443,1494");
        Key(HKEY_CURRENT_USER, kProfiles + name + u"\\Preferences").string(u"DesiredColor", u"24");
    }

    // The test framework builds a new fixture object per test, so each starts with its own
    // sandbox; the missing-base case relies on no profile key existing yet.
    zeltest::RegistrySandbox sandbox_;
    Configuration configuration_{};
};

TEST_F(RegistryLockdownSourceTest, ChoosesTheSourceByKind) {
    WriteUserProfile(u"Corp");
    LockdownProfile* profile = LockdownProfile_open(&configuration_, u"Corp", PROFILE_KIND_USER);
    ASSERT_NE(profile, nullptr);
    // The sources are single objects compared by address, so this shows which implementation the
    // kind selected.
    EXPECT_EQ(profile->instance->source, &RegistryLockdownSource);
    EXPECT_EQ(Names(LockdownProfile_getRestrictions(profile)), std::vector<std::string>{"ServerPort"});
    EXPECT_EQ(Names(LockdownProfile_getPreferences(profile)), std::vector<std::string>{"DesiredColor"});
    LockdownProfile_close(&profile);
    // Close takes the address of the pointer and nulls it, which lets the same variable be reused
    // for the next open.
    EXPECT_EQ(profile, nullptr);

    // No policy profile was written here. The open still succeeds, because a missing policy
    // profile counts as an empty one.
    profile = LockdownProfile_open(&configuration_, u"Corp", PROFILE_KIND_POLICY_USER);
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->instance->source, &PolicyLockdownSource);
    LockdownProfile_close(&profile);

    // The user's registry profile is not a machine one.
    EXPECT_EQ(LockdownProfile_open(&configuration_, u"Corp", PROFILE_KIND_ADMIN), nullptr);
    // The profile exists, so only the null configuration can make this open fail.
    EXPECT_EQ(LockdownProfile_open(nullptr, u"Corp", PROFILE_KIND_USER), nullptr);
}

// The results are 3 when the branch holding the profiles is missing, 2 when the branch exists
// without this profile, and 0 on success.
TEST_F(RegistryLockdownSourceTest, OpenKeyTellsAMissingBaseFromAMissingProfile) {
    HKEY key = nullptr;
    EXPECT_EQ(LockdownProfile_openKey(u"Corp", PROFILE_KIND_USER, &key), 3);
    // Writing another profile creates the shared base key, which turns the answer for Corp from 3
    // into 2.
    WriteUserProfile(u"Other");
    EXPECT_EQ(LockdownProfile_openKey(u"Corp", PROFILE_KIND_USER, &key), 2);
    EXPECT_EQ(key, nullptr);
    WriteUserProfile(u"Corp");
    // The name matches regardless of letter case. On success the handle belongs to the caller, who
    // must close it.
    ASSERT_EQ(LockdownProfile_openKey(u"cORP", PROFILE_KIND_USER, &key), 0);
    RegCloseKey(key);
    // The group-policy profiles live in their own branch.
    EXPECT_EQ(LockdownProfile_openKey(u"Corp", PROFILE_KIND_POLICY_USER, &key), 3);
    EXPECT_EQ(LockdownProfile_openKey(u"Corp", PROFILE_KIND_POLICY_MACHINE, &key), 3);
}

// One row of the stamp table. The stamps are 64-bit so that -1 can mean absent while every DWORD,
// such as 0x80000000, stays expressible.
struct StampCase {
    const char* label;
    int32_t kind;
    int administrator;
    int64_t minimum;  // -1: absent
    int64_t maximum;  // -1: absent
    bool opens;
    int64_t maximumAfter;  // -1: absent
};

class RegistryVersionStampTest : public RegistryLockdownSourceTest,
                                 public ::testing::WithParamInterface<StampCase> {};

// Writes a profile with the row's stamps, opens and closes it, then reads the maximum back from
// the registry to see whether the open raised it.
TEST_P(RegistryVersionStampTest, ChecksAndRaisesTheStamps) {
    const StampCase& stamp = GetParam();
    PlatformSeam_setAdministrator(stamp.administrator);
    // SetUp already ran with administrator 0, so the answer must be forgotten again for the row's
    // value to count.
    VersionSeam_forgetIntegrityAnswer();
    HKEY root = stamp.kind == PROFILE_KIND_USER ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    {
        Key profile(root, kProfiles + u"Corp");
        if (stamp.minimum >= 0) profile.dword(u"Version Minimum", static_cast<DWORD>(stamp.minimum));
        if (stamp.maximum >= 0) profile.dword(u"Version Maximum", static_cast<DWORD>(stamp.maximum));
        // Empty subkeys are enough. Without both, a registry profile would be refused for a reason
        // unrelated to its stamps.
        Key(root, kProfiles + u"Corp\\Lockdown");
        Key(root, kProfiles + u"Corp\\Preferences");
    }
    LockdownProfile* profile = LockdownProfile_open(&configuration_, u"Corp", stamp.kind);
    EXPECT_EQ(profile != nullptr, stamp.opens);
    // Rows that are refused arrive here with a null profile, so close has to accept one.
    LockdownProfile_close(&profile);
    // ReadDword also returns -1 for a value it cannot read, which matches the table's mark for
    // absent.
    EXPECT_EQ(lockdowntest::ReadDword(root, kProfiles + u"Corp", u"Version Maximum"), stamp.maximumAfter);
    if (stamp.opens) {
        EXPECT_EQ(lockdowntest::ThreadMessage(2321), "");
    } else {
        // A refused open leaves message 2321 on the thread. It is read twice, so reading must not
        // use it up.
        EXPECT_NE(lockdowntest::ThreadMessage(2321), "");
        EXPECT_EQ(lockdowntest::ThreadMessage(2321), lockdowntest::MessageOf(2321));
    }
}

// The rows bracket the limit: a minimum of 14006 opens and 14007 does not. An old maximum of 10000
// becomes 14006 for a user profile, but for a machine profile only when elevated; an absent
// maximum is not created.
INSTANTIATE_TEST_SUITE_P(
    Stamps, RegistryVersionStampTest,
    ::testing::Values(
        StampCase{"current", PROFILE_KIND_USER, 0, 14006, 14006, true, 14006},
        StampCase{"absent", PROFILE_KIND_USER, 0, -1, -1, true, -1},
        StampCase{"old minimum", PROFILE_KIND_USER, 0, 10000, 14006, true, 14006},
        StampCase{"newer minimum", PROFILE_KIND_USER, 0, 14007, 14006, false, 14006},
        // Unsigned: a minimum with the top bit set is far above this system.
        StampCase{"huge minimum", PROFILE_KIND_USER, 0, 0x80000000u, 14006, false, 14006},
        StampCase{"old user maximum", PROFILE_KIND_USER, 0, 10000, 10000, true, 14006},
        StampCase{"old machine maximum, not elevated", PROFILE_KIND_ADMIN, 0, 10000, 10000, true, 10000},
        StampCase{"old machine maximum, elevated", PROFILE_KIND_ADMIN, 1, 10000, 10000, true, 14006}),
    [](const ::testing::TestParamInfo<StampCase>& info) {
        // Test names may hold only letters, digits and underscores, and must be unique. "old user
        // maximum" becomes "old_user_maximum".
        std::string name;
        for (const char* c = info.param.label; *c != 0; ++c) name.push_back(isalnum(*c) ? *c : '_');
        return name;
    });

TEST_F(RegistryLockdownSourceTest, ReadsRestrictionsFlatAndDepthFirstBelowLockdown) {
    Key(HKEY_CURRENT_USER, kProfiles + u"Corp").dword(u"EnableLockdown", 1);
    Key(HKEY_CURRENT_USER, kProfiles + u"Corp\\Preferences");
    // Values of "Lockdown" itself belong to no section.
    Key(HKEY_CURRENT_USER, kProfiles + u"Corp\\Lockdown").string(u"Ignored", u"1");
    Key(HKEY_CURRENT_USER, kProfiles + u"Corp\\Lockdown\\Devices").string(u"ClientAudio", u"true,false");
    // Drives is created only as a parent and has no values, so the walk must pass through an empty
    // section to reach Removable.
    Key(HKEY_CURRENT_USER, kProfiles + u"Corp\\Lockdown\\Devices\\Drives\\Removable")
        .string(u"ClientAudio", u"false")
        .string(u"AnyDrive", u"");
    Key(HKEY_CURRENT_USER, kProfiles + u"Corp\\Lockdown\\Network").string(u"ServerPort", u"443");

    LockdownProfile* profile = LockdownProfile_open(&configuration_, u"Corp", PROFILE_KIND_USER);
    ASSERT_NE(profile, nullptr);
    const Dictionary* restrictions = LockdownProfile_getRestrictions(profile);
    std::vector<std::string> names = Names(restrictions);
    // The dictionary is ordered by hash, not by name or reading order, so the names are sorted
    // before comparing.
    std::sort(names.begin(), names.end());
    // The section path is not part of the name, and equal names from different sections are both
    // kept rather than merged.
    EXPECT_EQ(names, (std::vector<std::string>{"AnyDrive", "ClientAudio", "ClientAudio", "ServerPort"}));

    int audioRules = 0;
    for (uint32_t i = 0; i < Dictionary_count(restrictions); ++i) {
        const DictEntry* entry = Dictionary_at(restrictions, i);
        auto* rule = static_cast<const ValueConstraint*>(entry->value);
        if (lockdowntest::Narrow(entry->name) == "AnyDrive") {
            // An empty rule accepts anything.
            EXPECT_EQ(rule->kind, VALUE_CONSTRAINT_STRINGS);
            EXPECT_NE(rule->any, 0);
        }
        if (lockdowntest::Narrow(entry->name) == "ClientAudio") {
            // Both "true,false" and "false" alone are recognised as boolean rules.
            EXPECT_EQ(rule->kind, VALUE_CONSTRAINT_BOOLEANS);
            ++audioRules;
        }
        if (i > 0) {
            // Equality is allowed because the two ClientAudio entries have the same name.
            EXPECT_LE(Dictionary_at(restrictions, i - 1)->hash, entry->hash);
        }
    }
    EXPECT_EQ(audioRules, 2);
    LockdownProfile_close(&profile);
}

// A Lockdown key without sections still satisfies the subkey requirement, so the open succeeds
// with zero restrictions.
TEST_F(RegistryLockdownSourceTest, LockdownValuesWithoutSectionsRestrictNothing) {
    Key(HKEY_CURRENT_USER, kProfiles + u"Corp").dword(u"EnableLockdown", 1);
    Key(HKEY_CURRENT_USER, kProfiles + u"Corp\\Preferences");
    Key(HKEY_CURRENT_USER, kProfiles + u"Corp\\Lockdown").string(u"ServerPort", u"443");
    LockdownProfile* profile = LockdownProfile_open(&configuration_, u"Corp", PROFILE_KIND_USER);
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(Dictionary_count(LockdownProfile_getRestrictions(profile)), 0u);
    LockdownProfile_close(&profile);
}

// One value of the wrong type fails the whole open, even beside a valid one, so a profile is never
// opened with part of its restrictions missing.
TEST_F(RegistryLockdownSourceTest, ARestrictionThatIsNotAStringFailsTheOpen) {
    for (int32_t kind : std::initializer_list<int32_t>{PROFILE_KIND_USER, PROFILE_KIND_POLICY_USER}) {
        SCOPED_TRACE(kind);
        const std::u16string& base = kind == PROFILE_KIND_USER ? kProfiles : kPolicyProfiles;
        Key(HKEY_CURRENT_USER, base + u"Corp").dword(u"EnableLockdown", 1);
        // Preferences is present so that a missing subkey cannot be the cause of the failure.
        Key(HKEY_CURRENT_USER, base + u"Corp\\Preferences");
        Key(HKEY_CURRENT_USER, base + u"Corp\\Lockdown\\Network")
            .string(u"ServerPort", u"443")
            .dword(u"ServerCount", 2);
        EXPECT_EQ(LockdownProfile_open(&configuration_, u"Corp", kind), nullptr);
    }
}

TEST_F(RegistryLockdownSourceTest, RegistryProfileNeedsBothSubkeysPolicyProfileDoesNot) {
    Key(HKEY_CURRENT_USER, kProfiles + u"NoLockdown").dword(u"EnableLockdown", 1);
    Key(HKEY_CURRENT_USER, kProfiles + u"NoLockdown\\Preferences").string(u"DesiredColor", u"8");
    // The profile key itself comes into being as a parent of this path; only Preferences is
    // lacking.
    Key(HKEY_CURRENT_USER, kProfiles + u"NoPreferences\\Lockdown\\Network").string(u"ServerPort", u"443");
    EXPECT_EQ(LockdownProfile_open(&configuration_, u"NoLockdown", PROFILE_KIND_USER), nullptr);
    EXPECT_EQ(LockdownProfile_open(&configuration_, u"NoPreferences", PROFILE_KIND_USER), nullptr);

    Key(HKEY_CURRENT_USER, kPolicyProfiles + u"Bare").dword(u"EnableLockdown", 1);
    LockdownProfile* profile = LockdownProfile_open(&configuration_, u"Bare", PROFILE_KIND_POLICY_USER);
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(Dictionary_count(LockdownProfile_getRestrictions(profile)), 0u);
    EXPECT_EQ(Dictionary_count(LockdownProfile_getPreferences(profile)), 0u);
    LockdownProfile_close(&profile);
}

// Each profile sets EnableLockdown to the opposite of its source's default and omits
// AllowConnection, so a stored value and a default cannot be confused.
TEST_F(RegistryLockdownSourceTest, AbsentSwitchesReadZeroInTheRegistryAndOneInGroupPolicy) {
    WriteUserProfile(u"Corp");
    Key(HKEY_LOCAL_MACHINE, kPolicyProfiles + u"Corp").dword(u"EnableLockdown", 0);
    LockdownProfile* user = LockdownProfile_open(&configuration_, u"Corp", PROFILE_KIND_USER);
    LockdownProfile* policy = LockdownProfile_open(&configuration_, u"Corp", PROFILE_KIND_POLICY_MACHINE);
    ASSERT_NE(user, nullptr);
    ASSERT_NE(policy, nullptr);
    EXPECT_EQ(LockdownProfile_getFlag(user, u"EnableLockdown"), 1u);
    EXPECT_EQ(LockdownProfile_getFlag(user, u"AllowConnection"), 0u);
    EXPECT_EQ(LockdownProfile_getFlag(policy, u"EnableLockdown"), 0u);
    EXPECT_EQ(LockdownProfile_getFlag(policy, u"AllowConnection"), 1u);
    // A switch reads the same through its constant and in other letters.
    EXPECT_EQ(LockdownProfile_getFlag(user, LOCKDOWN_SWITCH_ENABLE_LOCKDOWN), 1u);
    EXPECT_EQ(LockdownProfile_getFlag(user, u"enableLOCKDOWN"), 1u);
    EXPECT_EQ(LockdownProfile_getFlag(user, LOCKDOWN_SWITCH_ALLOW_CONNECTION), 0u);
    EXPECT_EQ(LockdownProfile_getFlag(policy, LOCKDOWN_SWITCH_ENABLE_LOCKDOWN), 0u);
    EXPECT_EQ(LockdownProfile_getFlag(policy, LOCKDOWN_SWITCH_ALLOW_CONNECTION), 1u);
    LockdownProfile_close(&user);
    LockdownProfile_close(&policy);
}

TEST_F(RegistryLockdownSourceTest, AMissingGroupPolicyProfileIsEmptyWithEverySwitchOn) {
    for (int32_t kind : {PROFILE_KIND_POLICY_MACHINE, PROFILE_KIND_POLICY_USER}) {
        SCOPED_TRACE(kind);
        LockdownProfile* profile = LockdownProfile_open(&configuration_, u"Nowhere", kind);
        ASSERT_NE(profile, nullptr);
        for (const WCHAR* name : {LOCKDOWN_SWITCH_ENABLE_LOCKDOWN, LOCKDOWN_SWITCH_ALLOW_CONNECTION,
                                  LOCKDOWN_SWITCH_OVERRIDE_INVALID, LOCKDOWN_SWITCH_ALLOW_UNRECOGNISED}) {
            EXPECT_EQ(LockdownProfile_getFlag(profile, name), 1u);
        }
        EXPECT_EQ(Dictionary_count(LockdownProfile_getRestrictions(profile)), 0u);
        EXPECT_EQ(Dictionary_count(LockdownProfile_getPreferences(profile)), 0u);
        LockdownProfile_close(&profile);
    }
}

TEST_F(RegistryLockdownSourceTest, ADisabledLockdownHidesRestrictionsAndPreferences) {
    WriteUserProfile(u"Corp", 0);
    LockdownProfile* profile = LockdownProfile_open(&configuration_, u"Corp", PROFILE_KIND_USER);
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(Dictionary_count(LockdownProfile_getRestrictions(profile)), 0u);
    EXPECT_EQ(Dictionary_count(LockdownProfile_getPreferences(profile)), 0u);
    // The source itself still holds them.
    EXPECT_EQ(Dictionary_count(profile->instance->source->getLockdown(profile->instance)), 1u);
    LockdownProfile_close(&profile);
}

TEST_F(RegistryLockdownSourceTest, RunningOutOfMemoryFailsCleanly) {
    WriteUserProfile(u"Corp");
    // Adds a second restriction one section deeper, so the failing allocations also strike during
    // the nested walk; this makes the expected count 2.
    Key(HKEY_CURRENT_USER, kProfiles + u"Corp\\Lockdown\\Devices\\Drives").string(u"AllowedDrives", u"C,D");
    // Warm the registry up so that its own first-use allocations are done.
    LockdownProfile* warm = LockdownProfile_open(&configuration_, u"Corp", PROFILE_KIND_USER);
    LockdownProfile_close(&warm);
    // The helper allows 0 to 199 successful allocations in turn, so the open must succeed within
    // 199.
    lockdowntest::ExpectOpenSurvivesRunningOutOfMemory(
        [&] { return LockdownProfile_open(&configuration_, u"Corp", PROFILE_KIND_USER); }, 200, 2);
}

}  // namespace
