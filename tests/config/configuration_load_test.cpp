// Loading a Configuration: where the configuration lives for whom, what gets
// installed from the configuration directory and where, and the load's
// errors.
#include "config/configuration_load.h"

#include <gtest/gtest.h>

#include "config_test_helpers.h"
#include "core/dictionary.h"

namespace {

using namespace configtest;

const std::vector<std::string> kBasicRegions = {"All Regions", "Branch Office", "Region A", "Unknown Region"};
const std::vector<std::string> kBasicProfiles = {"All Regions", "Region A", "Road Warrior", "Unknown Region"};
const std::vector<std::string> kUserTemplates = {"All Regions", "Road Warrior"};
const std::vector<std::string> kAllRegionsTemplate = {"All Regions"};
const std::vector<std::string> kNone = {};

// A machine-wide configuration as an earlier installation left it: one
// region of its own and one administrator profile.
std::string MachineConfiguration(const std::string& moduleValues = "") {
    const std::string engine = "[HKEY_LOCAL_MACHINE\\Software\\Tarvon\\ZEL Client\\Engine";
    return ConfigurationBlock("HKEY_LOCAL_MACHINE",
                              "\"Version Minimum\"=dword:00002710\n\"Version Maximum\"=dword:000036b6\n") +
           engine + "\\Configuration\\Advanced\\Modules\\Delegation]\n" + moduleValues + "\n" + engine +
           "\\Configuration\\Region Identification\\Machine Region]\n\"EnableRegion\"=\"true\"\n\n" + engine +
           "\\Lockdown Profiles\\Machine Profile]\n\n";
}

std::vector<std::string> RegionNames(const Configuration* c) {
    std::vector<std::string> names;
    for (uint32_t i = 0; c->regionsTable != nullptr && i < Dictionary_count(c->regionsTable); ++i) {
        names.push_back(Narrow(Dictionary_at(c->regionsTable, i)->name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// One load: who runs it, from which host, on which registry, and what it
// leaves behind.
struct LoadCase {
    const char* name;
    bool administrator;
    int32_t hostFlag;
    std::string machine;          // machine hive fixture (.reg body); "\n" for an empty hive
    const char* moduleIni;        // replaces the directory's module.ini when given
    int32_t result;
    int32_t configurationScope, regionScope;
    uint32_t profileKinds;
    std::vector<std::string> regions;  // the regions table afterwards
    bool machineConfigurationKey, userConfigurationKey;  // exist afterwards
    std::vector<std::string> machineProfiles, userProfiles;
};

void PrintTo(const LoadCase& row, std::ostream* out) { *out << row.name; }

const LoadCase kLoadCases[] = {
    // The first run of an administrator inside the console tool installs
    // the machine-wide configuration, its regions and profiles, and the
    // user templates into the user's hive. No installer knows the client
    // here, so the installation's configuration key is the machine's, which
    // the version check and the profiles' lookups of the regions find.
    {"FirstRunAdministratorConsoleTool", true, 1, "\n", nullptr, 0, CONFIGURATION_SCOPE_MACHINE,
     CONFIGURATION_SCOPE_MACHINE, 15, kBasicRegions, true, false, kBasicProfiles, kUserTemplates},
    // From any other host nothing goes into the machine hive: the
    // configuration and the administrator profiles go into the user's.
    {"FirstRunAdministratorOtherHost", true, 0, "\n", nullptr, 0, CONFIGURATION_SCOPE_USER,
     CONFIGURATION_SCOPE_USER, 13, kBasicRegions, false, true, kNone, kBasicProfiles},
    // A user who is not an administrator works in user scope, where the
    // configuration is installed from the directory. The profile that a
    // region names is looked up in the installation's configuration (the
    // machine's, which knows no Branch Office), so of the user templates only
    // the reserved regions' are found.
    {"UserOnMachineWithConfiguration", false, 1, MachineConfiguration(), nullptr, 0, CONFIGURATION_SCOPE_USER,
     CONFIGURATION_SCOPE_USER, 15, kBasicRegions, true, true, {"Machine Profile"}, kAllRegionsTemplate},
    // An administrator with a machine-wide configuration works on it and
    // installs nothing there.
    {"AdministratorOnMachineWithConfiguration", true, 1, MachineConfiguration(), nullptr, 0,
     CONFIGURATION_SCOPE_MACHINE, CONFIGURATION_SCOPE_MACHINE, 15, {"Machine Region"}, true, false,
     {"Machine Profile"}, kAllRegionsTemplate},
    // Delegation of the regions to the user: regions from (and installed
    // into) the user's hive, below its configuration key; the rest from the
    // machine's.
    {"DelegatedRegions", true, 1, MachineConfiguration("\"RegionIdentification\"=\"USER\"\n"), nullptr, 0,
     CONFIGURATION_SCOPE_MACHINE, CONFIGURATION_SCOPE_USER, 15, kBasicRegions, true, true, {"Machine Profile"},
     kAllRegionsTemplate},
    // Administrator profiles only: the user templates are never installed.
    {"AdministratorProfilesOnly", true, 1, "\n", "[Delegation]\nLockdownProfiles=administrator\n", 0,
     CONFIGURATION_SCOPE_MACHINE, CONFIGURATION_SCOPE_MACHINE, 2, kBasicRegions, true, false, kBasicProfiles,
     kNone},
    {"AdministratorProfilesOnlyDelegatedByMachine", true, 1,
     MachineConfiguration("\"LockdownProfiles\"=\"administrator\"\n"), nullptr, 0, CONFIGURATION_SCOPE_MACHINE,
     CONFIGURATION_SCOPE_MACHINE, 2, {"Machine Region"}, true, false, {"Machine Profile"}, kNone},
    // The installer says per user: the machine scope is chosen, but the
    // version check looks in the user's hive, which has no configuration.
    {"InstalledPerUserButMachineScope", true, 1, InstallerBlock("0") + MachineConfiguration(), nullptr,
     ERROR_FILE_NOT_FOUND, CONFIGURATION_SCOPE_MACHINE, CONFIGURATION_SCOPE_MACHINE, 15, kNone, true, false,
     {"Machine Profile"}, kAllRegionsTemplate},
    {"InstalledPerMachine", true, 1, InstallerBlock("1") + MachineConfiguration(), nullptr, 0,
     CONFIGURATION_SCOPE_MACHINE, CONFIGURATION_SCOPE_MACHINE, 15, {"Machine Region"}, true, false,
     {"Machine Profile"}, kAllRegionsTemplate},
};

class LoadTest : public ConfigStoreTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadTest, ResolvesScopeAndInstallsWhatIsMissing) {
    const LoadCase& row = GetParam();
    WriteHives(row.machine);
    SetAdministrator(row.administrator);
    ConfigDirectory directory;
    if (row.moduleIni != nullptr) directory.write("module.ini", row.moduleIni);
    OwnedConfiguration c;
    c->hostFlag = row.hostFlag;

    ASSERT_EQ(Configuration_load(c.c, directory.wide(), u""), row.result);
    EXPECT_EQ(c->configurationDirectory, directory.wide());
    EXPECT_EQ(c->configurationScope, row.configurationScope);
    EXPECT_EQ(c->regionScope, row.regionScope);
    EXPECT_EQ(c->profileKinds, row.profileKinds);
    EXPECT_EQ(c->sourceKind, CONFIGURATION_SOURCE_REGISTRY);
    EXPECT_EQ(RegionNames(c.c), row.regions);

    EXPECT_EQ(KeyExists(HKEY_LOCAL_MACHINE, kConfigurationKey), row.machineConfigurationKey);
    EXPECT_EQ(KeyExists(HKEY_CURRENT_USER, kConfigurationKey), row.userConfigurationKey);
    EXPECT_EQ(Subkeys(HKEY_LOCAL_MACHINE, kProfilesKey), row.machineProfiles);
    EXPECT_EQ(Subkeys(HKEY_CURRENT_USER, kProfilesKey), row.userProfiles);
}

INSTANTIATE_TEST_SUITE_P(Load, LoadTest, ::testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What the first installation writes into the machine hive.
TEST_F(ConfigStoreTest, FirstInstallationWritesTheLayout) {
    WriteHives("\n");
    SetAdministrator(true);
    ConfigDirectory directory;
    OwnedConfiguration c;
    c->hostFlag = 1;
    ASSERT_EQ(Configuration_load(c.c, directory.wide(), u""), 0);

    EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, kConfigurationKey, u"Version Minimum"), 10000u);
    EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, kConfigurationKey, u"Version Maximum"), 14006u);
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, kModulesKey + u"\\General", u"Name"), u"Test Client");
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, kRegionsKey + u"\\Region A\\Evidence", u"Port"), u"1-5,7");
    // The region with an empty LockdownProfile has the profile of its name.
    std::u16string unknown = kProfilesKey + u"\\Unknown Region";
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, unknown + u"\\Preferences", u"Origin"), u"administrator Unknown_Region");
    std::u16string road = kProfilesKey + u"\\Road Warrior";
    EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, road, u"EnableLockdown"), 1u);
    EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, road, u"AllowConnection"), 0u);
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, road + u"\\Lockdown\\Network", u"Proxy"), u"*");
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, road + u"\\Preferences", u"Origin"), u"user template Road_Warrior");

    // The evidence table holds the regions with evidence.
    ASSERT_NE(c->evidenceTable, nullptr);
    EXPECT_EQ(Dictionary_count(c->evidenceTable), 2u);
    EXPECT_NE(Dictionary_find(c->evidenceTable, NameHash(u"Region A"), u"Region A"), nullptr);
}

// The second run finds everything installed and installs nothing more; the
// version check finds the machine's key although no installer knows the
// client.
TEST_F(ConfigStoreTest, SecondRunReadsWhatTheFirstInstalled) {
    WriteHives("\n");
    SetAdministrator(true);
    ConfigDirectory directory;
    {
        OwnedConfiguration first;
        first->hostFlag = 1;
        ASSERT_EQ(Configuration_load(first.c, directory.wide(), u""), 0);
    }
    // Files changed later are not read again.
    directory.write("regions.ini", "[Other]\nEnableRegion=true\n");
    OwnedConfiguration second;
    second->hostFlag = 1;
    ASSERT_EQ(Configuration_load(second.c, directory.wide(), u""), 0);
    EXPECT_EQ(RegionNames(second.c), kBasicRegions);
}

// The empty configuration directory stands for the current directory.
TEST_F(ConfigStoreTest, EmptyDirectoryInstallsFromTheCurrentDirectory) {
    WriteHives("\n");
    ConfigDirectory directory;
    std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(directory.path());
    OwnedConfiguration c;
    int32_t status = Configuration_load(c.c, u"", u"");
    std::filesystem::current_path(previous);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, kModulesKey + u"\\General", u"Name"), u"Test Client");
    EXPECT_EQ(RegionNames(c.c), kBasicRegions);
}

// Loads that fail, and what they leave behind.
TEST_F(ConfigStoreTest, NewerConfigurationIsRefusedWith2321) {
    WriteHives(ConfigurationBlock("HKEY_LOCAL_MACHINE", "\"Version Minimum\"=dword:000036b7\n") +
               "[HKEY_LOCAL_MACHINE\\Software\\Tarvon\\ZEL Client\\Engine\\Lockdown Profiles]\n\n");
    SetAdministrator(true);
    ConfigDirectory directory;
    OwnedConfiguration c;
    c->hostFlag = 1;
    EXPECT_EQ(Configuration_load(c.c, directory.wide(), u""), 2321);
    EXPECT_EQ(ThreadMessage(2321), MessageOf(2321));
    EXPECT_EQ(c->regionsTable, nullptr);
}

TEST_F(ConfigStoreTest, DirectoryWithoutModuleIniFailsWith2306AndLeavesAnEmptyConfigurationKey) {
    WriteHives("\n");
    zeltest::TempDir empty;
    std::u16string path = U(empty.path() + "/");
    OwnedConfiguration c;
    EXPECT_EQ(Configuration_load(c.c, path.c_str(), u""), 2306);
    // The message names the file the fallback looked for.
    EXPECT_NE(ThreadMessage(2306).find("module.ini"), std::string::npos) << ThreadMessage(2306);
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, kConfigurationKey));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kModulesKey));
    EXPECT_EQ(c->moduleDocument, nullptr);
}

// With module.ini but no profile files the fallback reads module.ini and
// still finds no profiles key: 2322, the document owned by the
// Configuration.
TEST_F(ConfigStoreTest, NoProfilesAnywhereFailsWith2322AfterTheFallback) {
    WriteHives("\n");
    ConfigDirectory directory;
    for (const char* file : {"All_Regions.ini", "Unknown_Region.ini", "Road_Warrior.ini", "Region_A.ini"}) {
        directory.remove(file);
    }
    OwnedConfiguration c;
    EXPECT_EQ(Configuration_load(c.c, directory.wide(), u""), 2322);
    EXPECT_NE(c->moduleDocument, nullptr);
    EXPECT_NE(c->moduleText, nullptr);
    EXPECT_EQ(c->sourceKind, CONFIGURATION_SOURCE_REGISTRY);
}

// An existing configuration without profiles does not take the fallback.
TEST_F(ConfigStoreTest, ExistingConfigurationWithoutProfilesFailsWith2322) {
    WriteHives("\n", ConfigurationBlock("HKEY_CURRENT_USER", ""));
    zeltest::TempDir empty;
    std::u16string path = U(empty.path() + "/");
    OwnedConfiguration c;
    EXPECT_EQ(Configuration_load(c.c, path.c_str(), u""), 2322);
    EXPECT_EQ(c->moduleDocument, nullptr);
}

TEST_F(ConfigStoreTest, LoadWithoutConfigurationIsMinusOne) {
    EXPECT_EQ(Configuration_load(nullptr, u"", u""), -1);
}

TEST_F(ConfigStoreTest, AdministratorMembershipFollowsIdentity) {
    SetAdministrator(true);
    EXPECT_TRUE(IsAdministrator());
    SetAdministrator(false);
    EXPECT_FALSE(IsAdministrator());
}

// Every allocation of a first installation failing in turn: the load
// reports a status and the Configuration releases whatever it holds (the
// sanitizer build checks that nothing leaks).
TEST_F(ConfigStoreTest, ExhaustedMemoryDuringTheFirstInstallationIsReleased) {
    ConfigDirectory directory;
    SetAdministrator(true);
    unsigned long allocations = 0;
    {
        zeltest::RegistrySandbox counting;
        OwnedConfiguration c;
        c->hostFlag = 1;
        unsigned long before = MemorySeam_allocationCount();
        ASSERT_EQ(Configuration_load(c.c, directory.wide(), u""), 0);
        allocations = MemorySeam_allocationCount() - before;
    }
    ASSERT_GT(allocations, 0u);
    for (unsigned long failing = 0; failing < allocations; ++failing) {
        SCOPED_TRACE("failing allocation " + std::to_string(failing));
        zeltest::RegistrySandbox fresh;
        OwnedConfiguration c;
        c->hostFlag = 1;
        MemorySeam_failAfter(static_cast<long>(failing), false);
        int32_t status = Configuration_load(c.c, directory.wide(), u"");
        MemorySeam_failAfter(-1, false);
        if (status == 0) {
            EXPECT_NE(c->regionsTable, nullptr);
            EXPECT_NE(c->evidenceTable, nullptr);
        }
    }
}

}  // namespace
