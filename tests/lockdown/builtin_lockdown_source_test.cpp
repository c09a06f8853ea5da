// The built-in lockdown profile source: the file HARDCODEDALLREGIONS in the
// Configuration's user directory.

#include "lockdown/builtin_lockdown_source.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/dictionary.h"
#include "core/value_constraint.h"
#include "lockdown/lockdown_profile.h"
#include "lockdown_test_support.h"
#include "support/test_env.h"

using lockdowntest::Names;
using lockdowntest::Widen;

namespace {

class BuiltinLockdownSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZELClientError_clearThreadErrorMessage();
        directory_ = Widen(dir_.path() + "/");
        // The configuration keeps a bare pointer into directory_, so that string must stay
        // unchanged and alive for as long as profiles are opened through it.
        configuration_.userDirectory = directory_.c_str();
    }

    // A test may call this again to give its next Open different contents.
    void WriteProfile(const std::string& text) { zeltest::WriteFile(dir_.file("HARDCODEDALLREGIONS"), text); }

    // Returns null when the profile is refused. Otherwise the caller has to close it with
    // LockdownProfile_close.
    LockdownProfile* Open(const char16_t* name = u"") {
        return LockdownProfile_open(&configuration_, name, PROFILE_KIND_BUILTIN);
    }

    zeltest::TempDir dir_;
    std::u16string directory_;
    Configuration configuration_{};
};

TEST_F(BuiltinLockdownSourceTest, ReadsTheBuiltinFileWhateverNameIsAsked) {
    WriteProfile(
        "; built in\n"
        "[Top Level]\nEnableLockdown=true\nAllowConnection=TRUE\nOverrideInvalidZELParameters=yes\n"
        "AllowUnrecognisedZELParameters=1\n"
        "[Network]\nServerPort=443,1494\n"
        "[Preferences]\nDesiredColor=24\n");
    // The empty name, a foreign name and the file's own name must all lead to the same contents.
    for (const char16_t* name : {u"", u"Corporate", u"HARDCODEDALLREGIONS"}) {
        SCOPED_TRACE(lockdowntest::Narrow(name));
        LockdownProfile* profile = Open(name);
        ASSERT_NE(profile, nullptr);
        EXPECT_EQ(profile->instance->source, &BuiltinLockdownSource);
        // The comparison is with the whole list, so it also shows that neither the Top Level
        // switches nor DesiredColor count as restrictions.
        EXPECT_EQ(Names(LockdownProfile_getRestrictions(profile)), std::vector<std::string>{"ServerPort"});
        EXPECT_EQ(Names(LockdownProfile_getPreferences(profile)), std::vector<std::string>{"DesiredColor"});
        LockdownProfile_close(&profile);
    }
}

// Letter case is ignored, so TRUE and True both read as 1, while yes and 1 read as 0 although they
// look affirmative.
TEST_F(BuiltinLockdownSourceTest, ASwitchIsTrueOnlyForTheWordTrue) {
    WriteProfile(
        "[Top Level]\nEnableLockdown=TRUE\nAllowConnection=yes\nOverrideInvalidZELParameters=1\n"
        "AllowUnrecognisedZELParameters=True\n");
    LockdownProfile* profile = Open();
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(LockdownProfile_getFlag(profile, LOCKDOWN_SWITCH_ENABLE_LOCKDOWN), 1u);
    EXPECT_EQ(LockdownProfile_getFlag(profile, LOCKDOWN_SWITCH_ALLOW_CONNECTION), 0u);
    EXPECT_EQ(LockdownProfile_getFlag(profile, LOCKDOWN_SWITCH_OVERRIDE_INVALID), 0u);
    EXPECT_EQ(LockdownProfile_getFlag(profile, LOCKDOWN_SWITCH_ALLOW_UNRECOGNISED), 1u);
    // A switch that the file does not mention reads as 0.
    EXPECT_EQ(LockdownProfile_getFlag(profile, u"NotThere"), 0u);
    // No Preferences section: an empty Dictionary, not none.
    ASSERT_NE(LockdownProfile_getPreferences(profile), nullptr);
    EXPECT_EQ(Dictionary_count(LockdownProfile_getPreferences(profile)), 0u);
    LockdownProfile_close(&profile);
}

// ClientAudio under Devices and clientaudio under Devices\Drives stay separate entries, each in
// its own spelling. AllowedDrives has an empty value and is still listed as a restriction.
TEST_F(BuiltinLockdownSourceTest, TwoSectionsRestrictingOneSettingGiveTwoEntries) {
    WriteProfile(
        "[Top Level]\nEnableLockdown=true\n"
        "[Devices]\nClientAudio=true,false\nPrinterMapping=true\n"
        "[Devices\\Drives]\nclientaudio=false\nAllowedDrives=\n"
        "[preferences]\nClientAudio=true\n");
    LockdownProfile* profile = Open();
    ASSERT_NE(profile, nullptr);
    const Dictionary* restrictions = LockdownProfile_getRestrictions(profile);
    std::vector<std::string> names = Names(restrictions);
    // Sorting makes the comparison independent of the Dictionary's own order. Capitals sort before
    // small letters, so clientaudio comes last.
    std::sort(names.begin(), names.end());
    // The Preferences section, in any letter case, restricts nothing.
    EXPECT_EQ(names, (std::vector<std::string>{"AllowedDrives", "ClientAudio", "PrinterMapping", "clientaudio"}));
    // Entries must lie in ascending order of hash. Neighbours with equal hashes are allowed, hence
    // LE and not LT.
    for (uint32_t i = 1; i < Dictionary_count(restrictions); ++i) {
        EXPECT_LE(Dictionary_at(restrictions, i - 1)->hash, Dictionary_at(restrictions, i)->hash);
    }
    LockdownProfile_close(&profile);
}

// A null stamp leaves its line out of the file, whereas an empty string writes the key with
// nothing after the equals sign.
struct StampCase {
    const char* minimum;  // none: absent
    const char* maximum;
    bool opens;
};

// The limit lies between 14006, which opens, and 14007, which does not. Read as a signed 32-bit
// number, 2147483648 becomes -2147483648 and 4294967295 becomes -1, both below the limit, so these
// open while 2147483647 is refused. The last case shows that a malformed maximum refuses the
// profile even when the minimum is acceptable.
TEST_F(BuiltinLockdownSourceTest, ComparesTheMinimumAsASignedNumber) {
    const StampCase cases[] = {
        {nullptr, nullptr, true},
        {"14006", "14006", true},
        {"", "", true},  // an empty text reads as 0
        {"14007", "14006", false},
        {"0x36B7", nullptr, false},  // 14007
        {"2147483647", nullptr, false},
        // From 2147483648 on the minimum reads as a negative number.
        {"2147483648", nullptr, true},
        {"4294967295", nullptr, true},
        {"4294967296", nullptr, false},  // not a number at all
        {"abc", nullptr, false},
        {"10000", "x", false},
    };
    for (const StampCase& stamp : cases) {
        SCOPED_TRACE(std::string(stamp.minimum ? stamp.minimum : "(none)") + " / " +
                     (stamp.maximum ? stamp.maximum : "(none)"));
        // Cleared for every case, since a refusal leaves message 2321 behind and the next accepted
        // stamp expects none.
        ZELClientError_clearThreadErrorMessage();
        std::string text = "[Top Level]\nEnableLockdown=true\n";
        if (stamp.minimum) text += std::string("Version Minimum=") + stamp.minimum + "\n";
        if (stamp.maximum) text += std::string("Version Maximum=") + stamp.maximum + "\n";
        WriteProfile(text);
        LockdownProfile* profile = Open();
        EXPECT_EQ(profile != nullptr, stamp.opens);
        // A stamp that is not a number is reported with the same 2321 as one that is too high.
        EXPECT_EQ(lockdowntest::ThreadMessage(2321), stamp.opens ? "" : lockdowntest::MessageOf(2321));
        // Also reached after a refused open, when profile is null.
        LockdownProfile_close(&profile);
    }
}

TEST_F(BuiltinLockdownSourceTest, FailsWithoutTopLevelOrFile) {
    // No file has been written yet, so this open fails for want of one.
    EXPECT_EQ(Open(), nullptr);
    WriteProfile("[Network]\nServerPort=443\n");
    // Drops whatever the open without a file may have recorded, so that the check below sees only
    // the effect of the missing section.
    ZELClientError_clearThreadErrorMessage();
    EXPECT_EQ(Open(), nullptr);
    // A missing "Top Level" is the source's own judgement: nothing recorded.
    EXPECT_EQ(lockdowntest::ThreadMessage(2319), "");
    // A repeated Top Level header makes the open fail as well, even though the section is present.
    WriteProfile("[Top Level]\n[Top Level]\n");
    EXPECT_EQ(Open(), nullptr);
}

TEST_F(BuiltinLockdownSourceTest, RunningOutOfMemoryFailsCleanly) {
    WriteProfile(
        "[Top Level]\nEnableLockdown=true\n[Network]\nServerPort=443,1494\nServer=a\\,b,c\n"
        "[Preferences]\nDesiredColor=24\n");
    // The open is passed as a callable so that the helper can run it itself against the file
    // written above, which has restrictions with several values, an escaped comma and a
    // preference.
    lockdowntest::ExpectOpenSurvivesRunningOutOfMemory([&] { return Open(); }, 100, 2);
}

}  // namespace
