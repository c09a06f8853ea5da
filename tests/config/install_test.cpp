// Installing a configuration directory into the registry: the
// configuration key and its files, the regions, and the lockdown profiles.
#include "config/install.h"

#include <gtest/gtest.h>

#include "config_test_helpers.h"
#include "core/ini_parser.h"

namespace {

using namespace configtest;

using InstallTest = ConfigStoreTest;

// The root key passed in decides the hive. The version stamps are numbers in the configuration key
// itself, while each ini section becomes a subkey and its entries become string values, so Timeout
// reads back as the text "30" and not as a DWORD.
TEST_F(InstallTest, InstallsModulesCanonicalizationAndStamps) {
    WriteHives("\n");
    ConfigDirectory directory;
    OwnedConfiguration c;
    c->configurationDirectory = directory.wide();

    // ASSERT and not EXPECT, because the reads below mean nothing if the installation stopped
    // halfway.
    ASSERT_EQ(InstallConfiguration(c.c, HKEY_CURRENT_USER), 0);
    EXPECT_EQ(ReadDword(HKEY_CURRENT_USER, kConfigurationKey, u"Version Minimum"), 10000u);
    EXPECT_EQ(ReadDword(HKEY_CURRENT_USER, kConfigurationKey, u"Version Maximum"), 14006u);
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, kModulesKey + u"\\General", u"Name"), u"Test Client");
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, kModulesKey + u"\\General", u"Timeout"), u"30");
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, kCanonicalizationKey + u"\\Hosts", u"gateway"), u"gateway.example.test");
    // The user hive was asked for, so a configuration key in the machine hive would mean that the
    // argument had been ignored.
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kConfigurationKey));
}

// A missing file stops the installation where it is needed; the keys made
// before it stay.
struct MissingFileCase {
    const char* name;
    // The one file taken away from an otherwise complete directory.
    const char* missing;
    // Whether the modules key is there after the failed installation.
    bool modules;
    // Whether the version stamps are there, judged by "Version Maximum".
    bool stamps;
};

// GoogleTest finds this overload by the argument's type and prints the row's name in messages;
// without it the struct would be shown as raw bytes.
void PrintTo(const MissingFileCase& row, std::ostream* out) { *out << row.name; }

const MissingFileCase kMissingFileCases[] = {
    {"NoModuleIniLeavesAnEmptyConfigurationKey", "module.ini", false, false},
    {"NoCanonicalizationIniLeavesNoStamps", "canonicalization.ini", true, false},
};

class MissingFileTest : public ConfigStoreTest, public ::testing::WithParamInterface<MissingFileCase> {};

TEST_P(MissingFileTest, StopsAtTheMissingFile) {
    const MissingFileCase& row = GetParam();
    WriteHives("\n");
    ConfigDirectory directory;
    directory.remove(row.missing);
    OwnedConfiguration c;
    c->configurationDirectory = directory.wide();

    // The result is 1 whichever file is missing, so the caller cannot tell from it how far the
    // installation came; the keys checked below show that.
    EXPECT_EQ(InstallConfiguration(c.c, HKEY_CURRENT_USER), 1);
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, kConfigurationKey));
    EXPECT_EQ(KeyExists(HKEY_CURRENT_USER, kModulesKey), row.modules);
    // Absent in both rows: the first stops before this step, and the second has no file to make
    // the key from.
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kCanonicalizationKey));
    EXPECT_EQ(ReadDword(HKEY_CURRENT_USER, kConfigurationKey, u"Version Maximum").has_value(), row.stamps);
}

// The lambda turns the row's name into the last part of the test's name, so names in the table
// must be unique and made of letters and digits, without blanks.
INSTANTIATE_TEST_SUITE_P(Install, MissingFileTest, ::testing::ValuesIn(kMissingFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A new configuration has regionScope at machine and profileKinds at 15. The values expected here
// come from the [Delegation] section just installed, without a separate load, so steps that follow
// on the same object already use the new scope.
TEST_F(InstallTest, InstalledDelegationTakesEffectAtOnce) {
    WriteHives("\n");
    ConfigDirectory directory;
    // Only module.ini is given new text. The directory's canonicalization.ini must stay, since the
    // installation returns 1 without it.
    directory.write("module.ini", "[Delegation]\nRegionIdentification=user\nLockdownProfiles=administrator\n");
    OwnedConfiguration c;
    c->configurationDirectory = directory.wide();
    ASSERT_EQ(InstallConfiguration(c.c, HKEY_CURRENT_USER), 0);
    EXPECT_EQ(c->regionScope, CONFIGURATION_SCOPE_USER);
    EXPECT_EQ(c->profileKinds, static_cast<uint32_t>(PROFILE_KIND_ADMINISTRATOR));
}

// The file is read and parsed before the target key is made. That is why a bad file and an absent
// one both leave no key behind, and both give 1.
TEST_F(InstallTest, UnreadableFileIsOneAndWritesNothing) {
    WriteHives("\n");
    ConfigDirectory directory;
    // An entry line before any section header is what makes the parser reject this text.
    directory.write("broken.ini", "no section here\n");
    OwnedConfiguration c;
    c->configurationDirectory = directory.wide();
    EXPECT_EQ(InstallIniFile(c.c, u"broken.ini", HKEY_CURRENT_USER, u"Software\\Broken"), 1);
    EXPECT_EQ(InstallIniFile(c.c, u"absent.ini", HKEY_CURRENT_USER, u"Software\\Broken"), 1);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, u"Software\\Broken"));
}

// EnsureRegions takes no root key; it picks the hive from regionScope, which is set by hand here
// instead of through [Delegation].
TEST_F(InstallTest, RegionsGoIntoTheRegionScopesHiveWithNestedEvidence) {
    WriteHives("\n");
    ConfigDirectory directory;
    OwnedConfiguration c;
    c->configurationDirectory = directory.wide();
    c->regionScope = CONFIGURATION_SCOPE_USER;

    ASSERT_EQ(EnsureRegions(c.c), 0);
    EXPECT_EQ(Subkeys(HKEY_CURRENT_USER, kRegionsKey),
              (std::vector<std::string>{"All Regions", "Branch Office", "Region A", "Unknown Region"}));
    // The section "Region A\Evidence" is the key Region A\Evidence.
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, kRegionsKey + u"\\Region A\\Evidence", u"Port"), u"1-5,7");
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, kRegionsKey + u"\\Branch Office", u"LockdownProfile"), u"Road Warrior");
    // An empty value in the ini file is written as an empty string and not left out.
    // InstallLockdownProfile later treats such a value like a missing one and uses the region's
    // name.
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, kRegionsKey + u"\\Unknown Region", u"LockdownProfile"), u"");
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kRegionsKey));
}

// A regions key that is already there counts as done, whatever it holds: the result is 0 and
// regions.ini is not merged into it, so regions edited by hand survive.
TEST_F(InstallTest, ExistingRegionsAreLeftAsTheyAre) {
    WriteHives("[HKEY_LOCAL_MACHINE\\Software\\Tarvon\\ZEL Client\\Engine\\Configuration\\Region Identification\\"
               "Kept]\n\"EnableRegion\"=\"true\"\n\n");
    ConfigDirectory directory;
    OwnedConfiguration c;
    c->configurationDirectory = directory.wide();
    EXPECT_EQ(EnsureRegions(c.c), 0);
    // The directory still has its regions.ini at this point, so an installation would show up as
    // more names beside "Kept".
    EXPECT_EQ(Subkeys(HKEY_LOCAL_MACHINE, kRegionsKey), std::vector<std::string>{"Kept"});
    // Without a file there is nothing to install.
    directory.remove("regions.ini");
    // The user hive has no regions key, so this call has to install, and with the file gone it
    // returns 1. In the machine scope it would find "Kept" and have no need of the file.
    c->regionScope = CONFIGURATION_SCOPE_USER;
    EXPECT_EQ(EnsureRegions(c.c), 1);
}

// A user configuration whose regions name their profiles; the directory
// holds the profile files (and one file outside it that must never be read).
class ProfileInstallTest : public ConfigStoreTest {
protected:
    // The base class runs first because WriteHives and the files below build on what it sets up.
    // The machine hive is left without a configuration key, so the installation's configuration is
    // the one in the user hive, and the profile names are read from there.
    void SetUp() override {
        ConfigStoreTest::SetUp();
        const std::string regions = "[HKEY_CURRENT_USER\\Software\\Tarvon\\ZEL Client\\Engine\\Configuration"
                                    "\\Region Identification";
        std::string user = ConfigurationBlock("HKEY_CURRENT_USER", "");
        // The second string is raw .reg data, quotes included. Backslashes are escaped twice, once
        // for C++ and once for the .reg file, so the source text for "Back" ends up in the
        // registry as ..\outside with a single backslash.
        for (const auto& [region, profile] : std::vector<std::pair<std::string, std::string>>{
                 {"Branch Office", "\"Road Warrior\""},
                 {"Unknown Region", "\"\""},
                 {"Region A", ""},
                 {"Typed", "dword:00000041"},
                 {"Up", "\"../outside\""},
                 {"Back", "\"..\\\\outside\""},
                 {"Home", "\"~outside\""},
                 {"Down", "\"sub/inner\""},
                 {"DownBack", "\"sub\\\\inner\""},
                 {"Dots", "\"a..b\""},
                 {"Long", "\"" + std::string(241, 'p') + "\""},
                 {"LongEnough", "\"" + std::string(240, 'p') + "\""},
             }) {
            user += regions + "\\" + region + "]\n";
            // Empty data writes no LockdownProfile value at all ("Region A"), whereas a pair of
            // quotes writes an empty string ("Unknown Region"). The two cases are read differently
            // but must end in the same profile name.
            if (!profile.empty()) user += "\"LockdownProfile\"=" + profile + "\n";
            user += "\n";
        }
        WriteHives("\n", user);
        // The files that the refused names point to really exist. If a name were followed, the
        // installation would succeed and leave a key, so the tests can tell a refusal (2307) from
        // a file that is merely missing (1).
        zeltest::WriteFile(directory_.parent() + "/outside.ini", "[Preferences]\nOrigin=outside\n");
        directory_.write("sub/inner.ini", "[Preferences]\nOrigin=inner\n");
        directory_.write("a..b.ini", "[Preferences]\nOrigin=dots\n");
        c_->configurationDirectory = directory_.wide();
    }

    ConfigDirectory directory_;
    OwnedConfiguration c_;
};

struct ProfileCase {
    const char* name;
    // Need not exist in the registry; an unknown region uses its own name as the profile name.
    const char16_t* region;
    // 0 takes the administrator's file from the directory itself, 1 the file of the same name from
    // the user template folder.
    int32_t userTemplates;
    // 0 is installed, 1 no usable file, 2307 a refused name and -1 a name that is too long.
    int32_t result;
    const char16_t* profile;  // the profile key written, when result is 0
    const char* origin;       // its Preferences\Origin
};

void PrintTo(const ProfileCase& row, std::ostream* out) { *out << row.name; }

// "Typed" holds the DWORD 0x41, stored as the bytes 41 00 00 00. Taken as UTF-16 text that is "A"
// and a terminator, so A.ini is looked for and, being absent, gives 1. For the length limit, 240 +
// 20 = 260 still fits and the row gets as far as the missing file (1), while 241 + 20 = 261 is
// stopped before it (-1).
const ProfileCase kProfileCases[] = {
    // The profile name with blanks made "_" and ".ini" is the file; the key
    // keeps the name.
    {"NamedProfile", u"Branch Office", 0, 0, u"Road Warrior", "administrator Road_Warrior"},
    {"NoProfileValueUsesRegionName", u"Region A", 0, 0, u"Region A", "administrator Region_A"},
    {"EmptyProfileValueUsesRegionName", u"Unknown Region", 0, 0, u"Unknown Region", "administrator Unknown_Region"},
    {"RegionNotInRegistryUsesItsName", u"All Regions", 0, 0, u"All Regions", "administrator All_Regions"},
    {"UserTemplateFromItsFolder", u"Branch Office", 1, 0, u"Road Warrior", "user template Road_Warrior"},
    {"MissingUserTemplateIsOne", u"Region A", 1, 1, nullptr, nullptr},
    {"ValueOfAnyTypeIsTakenAsName", u"Typed", 0, 1, nullptr, nullptr},
    // Names that would lead out of the directory, or into another one.
    {"ParentBySlashRefused", u"Up", 0, 2307, nullptr, nullptr},
    {"ParentByBackslashRefused", u"Back", 0, 2307, nullptr, nullptr},
    {"HomeRefused", u"Home", 0, 2307, nullptr, nullptr},
    {"SubfolderRefused", u"Down", 0, 2307, nullptr, nullptr},
    {"SubfolderByBackslashRefused", u"DownBack", 1, 2307, nullptr, nullptr},
    {"TwoDotsAnywhereRefused", u"Dots", 0, 2307, nullptr, nullptr},
    // Length limits: the profile name with 20 characters beside it must fit
    // in 260.
    {"ProfileNameTooLong", u"Long", 0, -1, nullptr, nullptr},
    {"ProfileNameJustShortEnough", u"LongEnough", 0, 1, nullptr, nullptr},
};

class ProfileTableTest : public ProfileInstallTest, public ::testing::WithParamInterface<ProfileCase> {};

TEST_P(ProfileTableTest, InstallsTheRegionsProfile) {
    const ProfileCase& row = GetParam();
    // The profile is written to the machine hive although its name was read from the user hive:
    // the root key says where to write, not where to look up the region.
    EXPECT_EQ(InstallLockdownProfile(c_.c, HKEY_LOCAL_MACHINE, row.region, row.userTemplates), row.result);
    if (row.profile == nullptr) {
        // A failed call must not leave even an empty profile key, since that would be listed as a
        // profile.
        EXPECT_TRUE(Subkeys(HKEY_LOCAL_MACHINE, kProfilesKey).empty());
        return;
    }
    EXPECT_EQ(Subkeys(HKEY_LOCAL_MACHINE, kProfilesKey), std::vector<std::string>{Narrow(row.profile)});
    std::u16string key = kProfilesKey + u"\\" + row.profile;
    // Each file carries its own Origin text, so this shows which file was read and not just that
    // some file was.
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, key + u"\\Preferences", u"Origin"), U(row.origin));
}

INSTANTIATE_TEST_SUITE_P(Profiles, ProfileTableTest, ::testing::ValuesIn(kProfileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Two limits give the same -1. A region name of 261 characters is over the limit by itself. One of
// 260 passes that, but it is not in the registry and so becomes the profile name, and 260 + 20 no
// longer fits in 260.
TEST_F(ProfileInstallTest, RegionNameLongerThan260IsRefused) {
    std::u16string name(261, u'r');
    EXPECT_EQ(InstallLockdownProfile(c_.c, HKEY_LOCAL_MACHINE, name.c_str(), 0), -1);
    name.pop_back();
    EXPECT_EQ(InstallLockdownProfile(c_.c, HKEY_LOCAL_MACHINE, name.c_str(), 0), -1)
        << "260 characters leave no room for the file name";
}

// One region's failure does not stop the others or change the result. Of the twelve regions in the
// hive, nine are refused, too long or without a file, and the call still returns 0. "All Regions"
// is not in the hive and is installed all the same, because it is reserved.
TEST_F(ProfileInstallTest, InstallsTheProfilesOfEveryRegion) {
    c_->regionScope = CONFIGURATION_SCOPE_USER;
    EXPECT_EQ(InstallLockdownProfiles(c_.c, HKEY_CURRENT_USER, 0), 0);
    // The reserved regions, and every region whose file exists.
    EXPECT_EQ(Subkeys(HKEY_CURRENT_USER, kProfilesKey),
              (std::vector<std::string>{"All Regions", "Region A", "Road Warrior", "Unknown Region"}));
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, kProfilesKey + u"\\Unknown Region\\Preferences", u"Origin"),
              u"administrator Unknown_Region");
}

// Only two of the names have a file in the user template folder. "Unknown Region" has none there,
// and even for this reserved region that is no error.
TEST_F(ProfileInstallTest, InstallsUserTemplates) {
    c_->regionScope = CONFIGURATION_SCOPE_USER;
    EXPECT_EQ(InstallLockdownProfiles(c_.c, HKEY_CURRENT_USER, 1), 0);
    EXPECT_EQ(Subkeys(HKEY_CURRENT_USER, kProfilesKey), (std::vector<std::string>{"All Regions", "Road Warrior"}));
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, kProfilesKey + u"\\All Regions\\Preferences", u"Origin"),
              u"user template All_Regions");
}

// Regions that share profiles, in the order the enumeration gives them, and
// what each profile key must hold afterwards. A profile is written once for
// all its regions, unless another file went into its key in between: names
// that differ in case only are one key but two files.
struct SharedProfileCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> regions;  // region, profile
    // Listed in the order in which the subkeys are read back, because the names are also compared
    // as one list. The key keeps the spelling it was first created with.
    std::vector<std::pair<std::string, std::string>> expected;  // profile key, its Preferences\Origin
};

void PrintTo(const SharedProfileCase& row, std::ostream* out) { *out << row.name; }

// In "LastFileIntoAKeyWins", R1 writes Corp.ini into the key Corp, and R2 writes CORP.ini into the
// same key, as registry names ignore case. R3 must write Corp.ini again; skipping it because Corp
// was already done would leave Origin at "CORP". In "ProfilesTakingTurns", R3 may be skipped,
// since just Road came between, but R4 may not. R6 has no file and leaves no key.
const SharedProfileCase kSharedProfileCases[] = {
    {"OneProfileForEveryRegion",
     {{"R1", "Corp"}, {"R2", "Corp"}, {"R3", "Corp"}},
     {{"All Regions", "all"}, {"Corp", "corp"}, {"Unknown Region", "unknown"}}},
    {"LastFileIntoAKeyWins",
     {{"R1", "Corp"}, {"R2", "CORP"}, {"R3", "Corp"}},
     {{"All Regions", "all"}, {"Corp", "corp"}, {"Unknown Region", "unknown"}}},
    {"OtherCaseLast",
     {{"R1", "Corp"}, {"R2", "CORP"}},
     {{"All Regions", "all"}, {"Corp", "CORP"}, {"Unknown Region", "unknown"}}},
    {"ProfilesTakingTurns",
     {{"R1", "Corp"}, {"R2", "Road"}, {"R3", "Corp"}, {"R4", "CORP"}, {"R5", "Road"}, {"R6", "Missing"}, {"R7", "CORP"}},
     {{"All Regions", "all"}, {"Corp", "CORP"}, {"Road", "road"}, {"Unknown Region", "unknown"}}},
    {"ReservedProfileNamedAgain",
     {{"R1", "Unknown Region"}, {"R2", "unknown region"}, {"R3", "Unknown Region"}},
     {{"All Regions", "all"}, {"Unknown Region", "unknown"}}},
};

class SharedProfileTest : public ConfigStoreTest, public ::testing::WithParamInterface<SharedProfileCase> {};

TEST_P(SharedProfileTest, InstallsWhatWritingEveryRegionsProfileInTurnGives) {
    const SharedProfileCase& row = GetParam();
    ConfigDirectory directory;
    // Corp.ini and CORP.ini, like the two spellings of Unknown_Region, have to be separate files,
    // so this test needs a file system that tells upper from lower case.
    for (const auto& [file, origin] : std::vector<std::pair<std::string, std::string>>{
             {"All_Regions", "all"}, {"Unknown_Region", "unknown"}, {"unknown_region", "lower unknown"},
             {"Corp", "corp"}, {"CORP", "CORP"}, {"Road", "road"}}) {
        directory.write(file + ".ini", "[Preferences]\nOrigin=" + origin + "\n[Only " + file + "]\nSeen=1\n");
    }
    std::string user = ConfigurationBlock("HKEY_CURRENT_USER", "");
    for (const auto& [region, profile] : row.regions) {
        user += "[HKEY_CURRENT_USER\\Software\\Tarvon\\ZEL Client\\Engine\\Configuration\\Region Identification\\" +
                region + "]\n\"LockdownProfile\"=\"" + profile + "\"\n\n";
    }
    WriteHives("\n", user);
    OwnedConfiguration c;
    c->configurationDirectory = directory.wide();
    c->regionScope = CONFIGURATION_SCOPE_USER;
    EXPECT_EQ(InstallLockdownProfiles(c.c, HKEY_CURRENT_USER, 0), 0);
    std::vector<std::string> keys;
    for (const auto& [key, origin] : row.expected) {
        keys.push_back(key);
        EXPECT_EQ(ReadString(HKEY_CURRENT_USER, kProfilesKey + U("\\" + key + "\\Preferences"), u"Origin"), U(origin))
            << key;
    }
    // The whole list is compared, so a second key for another spelling or a key for "Missing"
    // would fail here.
    EXPECT_EQ(Subkeys(HKEY_CURRENT_USER, kProfilesKey), keys);
    // Every file that went into a key left its own section there.
    for (const auto& [key, origin] : row.expected) {
        std::vector<std::string> sections = Subkeys(HKEY_CURRENT_USER, kProfilesKey + U("\\" + key + "\\Lockdown"));
        EXPECT_FALSE(sections.empty()) << key;
    }
}

INSTANTIATE_TEST_SUITE_P(Install, SharedProfileTest, ::testing::ValuesIn(kSharedProfileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The regions are listed from the region scope's hive, and each region's
// profile is read from the installation's configuration, which may lie in
// the other hive, name other profiles, or have no regions key at all.
struct ProfileSourceCase {
    const char* name;
    std::string machineRegions;  // the machine configuration's Region Identification blocks; "-" for no key
    std::vector<std::string> expected;
};

void PrintTo(const ProfileSourceCase& row, std::ostream* out) { *out << row.name; }

// A regions key with no regions in it, which is a different case from no key at all. It must stay
// above the table, which uses it while being initialized: objects in one file are initialized in
// the order of their definitions.
const std::string kMachineRegions =
    "[HKEY_LOCAL_MACHINE\\Software\\Tarvon\\ZEL Client\\Engine\\Configuration\\Region Identification]\n\n";

// In the first row the machine configuration gives R1 the profile "Road" and does not know R2,
// which falls back to its own name. The user hive names "Corp" for both regions, and no row
// expects "Corp", because those values are not the ones to be used.
const ProfileSourceCase kProfileSourceCases[] = {
    {"ProfilesAsTheMachineConfigurationNamesThem",
     kMachineRegions + "[HKEY_LOCAL_MACHINE\\Software\\Tarvon\\ZEL Client\\Engine\\Configuration\\Region "
                       "Identification\\R1]\n\"LockdownProfile\"=\"Road\"\n\n",
     {"All Regions", "R2", "Road", "Unknown Region"}},
    {"RegionsTheMachineLacksUseTheirNames", kMachineRegions, {"All Regions", "R1", "R2", "Unknown Region"}},
    {"NoRegionsKeyAllUseTheirNames", "-", {"All Regions", "R1", "R2", "Unknown Region"}},
};

class ProfileSourceTest : public ConfigStoreTest, public ::testing::WithParamInterface<ProfileSourceCase> {};

TEST_P(ProfileSourceTest, EachRegionsProfileComesFromTheInstalledConfiguration) {
    const ProfileSourceCase& row = GetParam();
    ConfigDirectory directory;
    // Every name that could be chosen has a file, "Corp" included. A wrong choice therefore shows
    // up as a wrong key instead of being passed over as a missing file.
    for (const char* file : {"All_Regions", "Unknown_Region", "R1", "R2", "Corp", "Road"}) {
        directory.write(std::string(file) + ".ini", std::string("[Preferences]\nOrigin=") + file + "\n");
    }
    // With no product recorded and a configuration key in both hives, the machine's is the
    // installation's configuration. This block is what makes the two sources differ.
    std::string machine = ConfigurationBlock("HKEY_LOCAL_MACHINE", "");
    if (row.machineRegions != "-") machine += row.machineRegions;
    std::string user = ConfigurationBlock("HKEY_CURRENT_USER", "");
    for (const char* region : {"R1", "R2"}) {
        user += std::string("[HKEY_CURRENT_USER\\Software\\Tarvon\\ZEL Client\\Engine\\Configuration\\Region "
                            "Identification\\") +
                region + "]\n\"LockdownProfile\"=\"Corp\"\n\n";
    }
    WriteHives(machine, user);
    OwnedConfiguration c;
    c->configurationDirectory = directory.wide();
    c->regionScope = CONFIGURATION_SCOPE_USER;
    EXPECT_EQ(InstallLockdownProfiles(c.c, HKEY_CURRENT_USER, 0), 0);
    EXPECT_EQ(Subkeys(HKEY_CURRENT_USER, kProfilesKey), row.expected);
}

INSTANTIATE_TEST_SUITE_P(Install, ProfileSourceTest, ::testing::ValuesIn(kProfileSourceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With no configuration key in either hive the regions cannot be listed and the error is returned,
// but the two reserved profiles do not depend on that list and stay installed.
TEST_F(ConfigStoreTest, ProfilesWithoutConfigurationInstallOnlyTheReservedRegions) {
    WriteHives("\n");
    ConfigDirectory directory;
    OwnedConfiguration c;
    c->configurationDirectory = directory.wide();
    EXPECT_EQ(InstallLockdownProfiles(c.c, HKEY_CURRENT_USER, 0), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Subkeys(HKEY_CURRENT_USER, kProfilesKey),
              (std::vector<std::string>{"All Regions", "Unknown Region"}));
}

// A profile document written to the registry.
class WriteProfileTest : public ConfigStoreTest {
protected:
    // Parses the text and writes it as the profile "P", the name that Top reads from. The text is
    // kept in the fixture so that it lives as long as the document. The parse is checked with
    // EXPECT because ASSERT cannot be used in a function that returns a value.
    int32_t Write(const char* text) {
        text_ = U(text);
        EXPECT_EQ(IniDocument_parse(&document_, text_.data()), 0);
        return WriteLockdownProfile(HKEY_CURRENT_USER, u"P", document_);
    }
    // The pointer is still null if a test ended before it parsed anything. The base class is torn
    // down last, in the reverse order of the setup.
    void TearDown() override {
        if (document_ != nullptr) IniDocument_destroy(&document_);
        ConfigStoreTest::TearDown();
    }
    // std::nullopt stands for a value that was not written, which the tests keep apart from a
    // switch written as 0.
    std::optional<DWORD> Top(const char16_t* name) {
        return ReadDword(HKEY_CURRENT_USER, kProfilesKey + u"\\P", name);
    }

    std::u16string text_;
    IniDocument* document_ = nullptr;
};

// A version that is not a number is left out, and a hexadecimal one is accepted: 0x36B6 is 14006.
// A switch is 1 for "true" in any case of letters; "yes" is not skipped but written as 0. A known
// switch missing from the text gets no default, and an unknown entry such as "Unlisted" is
// dropped.
TEST_F(WriteProfileTest, WritesSwitchesStampsRestrictionsAndPreferences) {
    ASSERT_EQ(Write("[Top Level]\n"
                    "Version Minimum=abc\n"
                    "Version Maximum=0x36B6\n"
                    "EnableLockdown=TRUE\n"
                    "AllowConnection=yes\n"
                    "OverrideInvalidZELParameters=false\n"
                    "Unlisted=true\n"
                    "[Preferences]\n"
                    "Sandbox=off\n"
                    "[Network]\n"
                    "Proxy=*\n"
                    "Port=1-5\n"
                    "[Network\\Inner]\n"
                    "Deep=1\n"),
              0);
    EXPECT_EQ(Top(u"Version Minimum"), std::nullopt);
    EXPECT_EQ(Top(u"Version Maximum"), 14006u);
    EXPECT_EQ(Top(u"EnableLockdown"), 1u);
    EXPECT_EQ(Top(u"AllowConnection"), 0u);
    EXPECT_EQ(Top(u"OverrideInvalidZELParameters"), 0u);
    EXPECT_EQ(Top(u"AllowUnrecognisedZELParameters"), std::nullopt);
    EXPECT_EQ(Top(u"Unlisted"), std::nullopt);
    std::u16string profile = kProfilesKey + u"\\P";
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, profile + u"\\Preferences", u"Sandbox"), u"off");
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, profile + u"\\Lockdown\\Network", u"Proxy"), u"*");
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, profile + u"\\Lockdown\\Network", u"Port"), u"1-5");
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, profile + u"\\Lockdown\\Network\\Inner", u"Deep"), u"1");
    // [Top Level] and [Preferences] have places of their own and must not appear among the
    // restrictions. [Network\Inner] is a key below Network, so it is not listed at this level
    // either.
    EXPECT_EQ(Subkeys(HKEY_CURRENT_USER, profile + u"\\Lockdown"), std::vector<std::string>{"Network"});
}

// Without [Top Level] no version stamps or switches are made up, and without [Preferences] its key
// is not created. The Lockdown part does not depend on either.
TEST_F(WriteProfileTest, ProfileWithoutTopLevelStillGetsItsRestrictions) {
    ASSERT_EQ(Write("[Network]\nProxy=*\n"), 0);
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, kProfilesKey + u"\\P\\Lockdown\\Network", u"Proxy"), u"*");
    EXPECT_EQ(Top(u"EnableLockdown"), std::nullopt);
    EXPECT_EQ(Top(u"Version Maximum"), std::nullopt);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kProfilesKey + u"\\P\\Preferences"));
}

// An empty name would address the profiles key itself: its Lockdown and
// Preferences subkeys would then list as two profiles of those names.
TEST_F(WriteProfileTest, EmptyProfileNameIsRefusedAndWritesNothing) {
    // Parsed here and not through Write, which has a fixed profile name. All three kinds of
    // section are present, so each part that could land in the profiles key has something to
    // write.
    text_ = U("[Top Level]\nEnableLockdown=true\n[Preferences]\nSandbox=off\n[Network]\nProxy=*\n");
    ASSERT_EQ(IniDocument_parse(&document_, text_.data()), 0);
    WriteHives("\n", "[HKEY_CURRENT_USER\\Software\\Tarvon\\ZEL Client\\Engine\\Lockdown Profiles\\Kept]\n\n");
    EXPECT_EQ(WriteLockdownProfile(HKEY_CURRENT_USER, u"", document_), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(WriteLockdownProfile(HKEY_CURRENT_USER, nullptr, document_), ERROR_INVALID_PARAMETER);
    // "Kept" is a profile from before the calls; the exact list shows that it survived and that no
    // "Lockdown" or "Preferences" came to stand beside it.
    EXPECT_EQ(Subkeys(HKEY_CURRENT_USER, kProfilesKey), std::vector<std::string>{"Kept"});
    EXPECT_EQ(ReadDword(HKEY_CURRENT_USER, kProfilesKey, u"EnableLockdown"), std::nullopt);
}

// A profile that could not be read back whole is refused before anything
// of it is written, wherever the fault lies in the document.
TEST_F(WriteProfileTest, ADocumentThatCannotBeReadBackWritesNothing) {
    // Each text is one character over its limit: 2047 characters are still accepted for a value
    // and 255 for a key name, as the end of this test shows.
    const std::string longText(2048, 'v');
    const std::string longName(256, 'n');
    struct Case {
        const char* label;
        std::string text;
        // nullptr stands for the profile name of 256 characters, which is filled in inside the
        // loop.
        const char16_t* profile;
        int32_t result;
    } const cases[] = {
        {"a preference of 2048 characters", "[Network]\nProxy=*\n[Preferences]\nSandbox=" + longText + "\n", u"P",
         ERROR_MORE_DATA},
        {"a restriction of 2048 characters", "[Top Level]\nEnableLockdown=true\n[Network]\nProxy=" + longText + "\n",
         u"P", ERROR_MORE_DATA},
        {"a key of 2048 characters", "[Network]\n" + longText + "=1\n", u"P", ERROR_MORE_DATA},
        {"a section name the registry refuses", "[Network]\nProxy=*\n[" + longName + "]\nk=1\n", u"P",
         ERROR_INVALID_PARAMETER},
        {"a profile name the registry refuses", "[Network]\nProxy=*\n", nullptr, ERROR_INVALID_PARAMETER},
    };
    const std::u16string longProfile = U(longName);
    // In several cases a valid section stands before the faulty one. Code that checked each
    // section just before writing it would leave the earlier one behind, so the whole document has
    // to be checked first.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Fresh hives for each case, so that a key left by one case cannot be blamed on the next.
        WriteHives("\n");
        text_ = U(c.text);
        ASSERT_EQ(IniDocument_parse(&document_, text_.data()), 0);
        const char16_t* profile = c.profile != nullptr ? c.profile : longProfile.c_str();
        const WCHAR* offender = nullptr;
        EXPECT_EQ(CheckLockdownProfile(profile, document_, &offender), c.result);
        // A failing check also points out the text it failed on. The pointer is optional: the call
        // after the loop passes nullptr.
        EXPECT_NE(offender, nullptr);
        // The writer is called without regard to the check's answer and must come to the same
        // result by itself.
        EXPECT_EQ(WriteLockdownProfile(HKEY_CURRENT_USER, profile, document_), c.result);
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kProfilesKey));
        // The next round parses into the same pointer, and TearDown frees just the last document,
        // so each one is released here.
        IniDocument_destroy(&document_);
    }
    // Just below the limits the same profile is written.
    text_ = U("[Preferences]\nSandbox=" + std::string(2047, 'v') + "\n[" + std::string(255, 'n') + "]\nk=1\n");
    ASSERT_EQ(IniDocument_parse(&document_, text_.data()), 0);
    EXPECT_EQ(CheckLockdownProfile(u"P", document_, nullptr), 0);
    EXPECT_EQ(WriteLockdownProfile(HKEY_CURRENT_USER, U(std::string(255, 'p')).c_str(), document_), 0);
    EXPECT_EQ(Subkeys(HKEY_CURRENT_USER, kProfilesKey), std::vector<std::string>{std::string(255, 'p')});
}

// An empty text is a valid document. The Lockdown key is made even with no restrictions to put in
// it, so the profile exists and can be listed.
TEST_F(WriteProfileTest, EmptyDocumentMakesTheProfileAndItsLockdownKey) {
    ASSERT_EQ(Write(""), 0);
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, kProfilesKey + u"\\P\\Lockdown"));
}

}  // namespace
