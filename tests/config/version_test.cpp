// Version stamps: which configurations are accepted, and where a stamp is
// raised for an administrator and for anybody else.
#include "config/version.h"

#include <gtest/gtest.h>

#include "config_test_helpers.h"

namespace {

using namespace configtest;

// Used both ways: as input it leaves a stamp out of the hive, and as expected result it stands for
// a stamp that was not found. A real stamp of this value could not be told from an absent one.
constexpr DWORD kAbsent = 0xFFFFFFFFu;  // no such value (or no such key)

// Gives the lines to put below a key header. A maximum of 14006 becomes "Version
// Maximum"=dword:000036b6, as the hive text takes the number in eight hexadecimal digits.
std::string Stamps(DWORD minimum, DWORD maximum) {
    char text[80];
    std::string values;
    if (minimum != kAbsent) {
        snprintf(text, sizeof text, "\"Version Minimum\"=dword:%08x\n", minimum);
        values += text;
    }
    if (maximum != kAbsent) {
        snprintf(text, sizeof text, "\"Version Maximum\"=dword:%08x\n", maximum);
        values += text;
    }
    return values;
}

DWORD MaximumIn(HKEY hive) {
    // A missing key and a missing value both come out as kAbsent, so the rows need not tell them
    // apart.
    return ReadDword(hive, kConfigurationKey, u"Version Maximum").value_or(kAbsent);
}

struct StampCase {
    const char* name;
    bool administrator;
    bool machineKey;  // with the stamps below
    bool userKey;     // with the stamps below
    // Written to whichever of the two keys the row creates, so with both present they start out
    // equal.
    DWORD minimum, maximum;
    int32_t result;
    // Both hives are checked in every row, so a stamp raised in the wrong one is noticed.
    DWORD machineMaximumAfter, userMaximumAfter;
};

void PrintTo(const StampCase& row, std::ostream* out) { *out << row.name; }

// The rows take 14006 as the current version. A minimum above it refuses the configuration with
// 2321, whereas a maximum below it is only raised: 10000 becomes 14006, and 20000 stays. Missing
// stamps are accepted and are not created.
const StampCase kStampCases[] = {
    {"CurrentStampsAccepted", true, true, false, 14006, 14006, 0, 14006, kAbsent},
    {"NoStampsAccepted", true, true, false, kAbsent, kAbsent, 0, kAbsent, kAbsent},
    {"OlderMinimumAccepted", false, false, true, 10000, 14006, 0, kAbsent, 14006},
    {"NewerMinimumRefused", true, true, false, 14007, 14006, 2321, 14006, kAbsent},
    // The comparison is unsigned: a minimum with the top bit set is newer.
    {"TopBitMinimumRefused", false, false, true, 0x80000000u, 14006, 2321, kAbsent, 14006},
    {"NewerMaximumLeftAlone", true, true, false, 10000, 20000, 0, 20000, kAbsent},
    // An administrator raises the machine's maximum.
    {"OldMaximumRaisedInMachineHiveByAdministrator", true, true, false, 10000, 10000, 0, 14006, kAbsent},
    // Anybody else raises the user's, even when the machine's configuration
    // is the one being checked, and never the machine's.
    {"OldMaximumRaisedInUserHiveByOthers", false, true, true, 10000, 10000, 0, 10000, 14006},
    {"OldMaximumNotRaisedByOthersWithoutUserKey", false, true, false, 10000, 10000, 0, 10000, kAbsent},
    {"OldUserMaximumRaisedByOthers", false, false, true, 10000, 10000, 0, kAbsent, 14006},
};

class StampTest : public ConfigStoreTest, public ::testing::WithParamInterface<StampCase> {};

TEST_P(StampTest, ChecksAndRaisesTheStamps) {
    const StampCase& row = GetParam();
    std::string values = Stamps(row.minimum, row.maximum);
    // A hive without its key is still written, but empty, so the check finds no configuration
    // there.
    WriteHives(row.machineKey ? ConfigurationBlock("HKEY_LOCAL_MACHINE", values) : "\n",
               row.userKey ? ConfigurationBlock("HKEY_CURRENT_USER", values) : "");
    // Has to come before the check, which chooses the hive to raise by this identity.
    SetAdministrator(row.administrator);
    OwnedConfiguration c;

    EXPECT_EQ(CheckConfigurationVersion(c.c), row.result);
    EXPECT_EQ(MaximumIn(HKEY_LOCAL_MACHINE), row.machineMaximumAfter);
    EXPECT_EQ(MaximumIn(HKEY_CURRENT_USER), row.userMaximumAfter);
    // A refusal also leaves its message for the thread; an accepted configuration leaves none,
    // even when a stamp could not be raised.
    if (row.result == 2321) {
        EXPECT_EQ(ThreadMessage(2321), MessageOf(2321));
    } else {
        EXPECT_EQ(ThreadMessage(0), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Stamps, StampTest, ::testing::ValuesIn(kStampCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The registry's own error is passed on here, not turned into a number such as 2321.
TEST_F(ConfigStoreTest, VersionCheckWithoutConfigurationKeyGivesTheOpeningsError) {
    WriteHives("\n");
    OwnedConfiguration c;
    EXPECT_EQ(CheckConfigurationVersion(c.c), ERROR_FILE_NOT_FOUND);
}

// Run as administrator so that lack of rights is not the reason for the failure. The key checks
// make sure that raising a stamp never creates the configuration key in either hive.
TEST_F(ConfigStoreTest, RaisingTheConfigurationVersionWithoutAnyKeyFailsQuietly) {
    WriteHives("\n");
    SetAdministrator(true);
    OwnedConfiguration c;
    EXPECT_EQ(RaiseConfigurationVersion(c.c), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kConfigurationKey));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kConfigurationKey));
}

struct ProfileStampCase {
    const char* name;
    bool administrator;
    int32_t kind;
    DWORD machineAfter, userAfter;
};

void PrintTo(const ProfileStampCase& row, std::ostream* out) { *out << row.name; }

// The kind picks the hive and the identity only decides whether it may be written. An
// administrator raising a user profile therefore changes the user hive, unlike the configuration
// check above, where an administrator raises the machine's stamp.
const ProfileStampCase kProfileStampCases[] = {
    {"MachineProfileByAdministrator", true, RAISE_PROFILE_MACHINE, 14006, 10000},
    {"MachineProfileLeftAloneByOthers", false, RAISE_PROFILE_MACHINE, 10000, 10000},
    {"UserProfileByOthers", false, RAISE_PROFILE_USER, 10000, 14006},
    {"UserProfileByAdministrator", true, RAISE_PROFILE_USER, 10000, 14006},
};

class ProfileStampTest : public ConfigStoreTest, public ::testing::WithParamInterface<ProfileStampCase> {};

TEST_P(ProfileStampTest, RaisesOnlyWhereThisProcessMayWrite) {
    const ProfileStampCase& row = GetParam();
    const std::string profile = "\\Software\\Tarvon\\ZEL Client\\Engine\\Lockdown Profiles\\Road Warrior]\n";
    // Both hives hold the same profile with the same stamps, so a change in the wrong one shows.
    WriteHives("[HKEY_LOCAL_MACHINE" + profile + Stamps(10000, 10000) + "\n",
               "[HKEY_CURRENT_USER" + profile + Stamps(10000, 10000) + "\n");
    SetAdministrator(row.administrator);

    // 0 is expected also where the stamp is left alone for lack of rights, so the result does not
    // tell whether anything was raised.
    EXPECT_EQ(RaiseProfileVersion(u"Road Warrior", row.kind), 0);
    std::u16string key = kProfilesKey + u"\\Road Warrior";
    // An absent value compares unequal to any number, so this also fails if the stamp has
    // disappeared.
    EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, key, u"Version Maximum"), row.machineAfter);
    EXPECT_EQ(ReadDword(HKEY_CURRENT_USER, key, u"Version Maximum"), row.userAfter);
    // A missing profile is no error.
    EXPECT_EQ(RaiseProfileVersion(u"Nobody", row.kind), 0);
    // Succeeding for an unknown profile must not mean that its key was created on the way.
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kProfilesKey + u"\\Nobody"));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kProfilesKey + u"\\Nobody"));
}

INSTANTIATE_TEST_SUITE_P(Stamps, ProfileStampTest, ::testing::ValuesIn(kProfileStampCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An administrator counts as above medium integrity and anybody else as medium or lower. The
// identity is changed after the first answer, which must not follow until the kept answer is
// forgotten. Tests that switch identity within one process depend on that step.
TEST_F(ConfigStoreTest, IntegrityFollowsIdentityAndIsAskedOnce) {
    SetAdministrator(true);
    EXPECT_FALSE(IsMediumOrLowerIntegrity());
    // The answer is kept for the process's life.
    PlatformSeam_setAdministrator(0);
    EXPECT_FALSE(IsMediumOrLowerIntegrity());
    VersionSeam_forgetIntegrityAnswer();
    EXPECT_TRUE(IsMediumOrLowerIntegrity());
}

TEST_F(ConfigStoreTest, NoProtectedModeWithoutTheBrowsersQuery) {
    EXPECT_FALSE(IsProtectedModeProcess());
}

}  // namespace
