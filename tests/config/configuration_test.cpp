// The Configuration object's life, and which hive the installation's
// configuration key is opened in for each answer of the installer.
#include "config/configuration.h"

#include <gtest/gtest.h>

#include "config_test_helpers.h"

namespace {

using namespace configtest;

using ConfigurationTest = ConfigStoreTest;

TEST_F(ConfigurationTest, NewConfigurationHasNothingLoaded) {
    Configuration* c = nullptr;
    ASSERT_EQ(Configuration_create(&c), 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->hostFlag, 0);
    EXPECT_EQ(c->sourceKind, CONFIGURATION_SOURCE_FILES);
    EXPECT_EQ(c->configurationDirectory, nullptr);
    EXPECT_EQ(c->userDirectory, nullptr);
    EXPECT_EQ(c->moduleDocument, nullptr);
    EXPECT_EQ(c->moduleText, nullptr);
    EXPECT_EQ(c->enabledRegionList, nullptr);
    EXPECT_EQ(c->evidenceTable, nullptr);
    EXPECT_EQ(c->regionsTable, nullptr);
    EXPECT_EQ(c->stringPool, nullptr);
    EXPECT_EQ(c->configurationScope, CONFIGURATION_SCOPE_MACHINE);
    EXPECT_EQ(c->regionScope, CONFIGURATION_SCOPE_MACHINE);
    EXPECT_EQ(c->profileKinds, 15u);
    Configuration_destroy(&c);
    EXPECT_EQ(c, nullptr);
}

TEST_F(ConfigurationTest, DestroyAcceptsNone) {
    Configuration* none = nullptr;
    Configuration_destroy(&none);
    EXPECT_EQ(none, nullptr);
    Configuration_destroy(nullptr);
}

TEST_F(ConfigurationTest, CreateReportsExhaustedMemory) {
    Configuration* c = reinterpret_cast<Configuration*>(&c);
    MemorySeam_failAfter(0, false);
    EXPECT_EQ(Configuration_create(&c), 2302);
    MemorySeam_failAfter(-1, false);
    EXPECT_EQ(c, nullptr);
}

// Which configuration key OpenInstalledConfigurationKey opens. Each hive's
// key carries a value naming its hive.
struct InstalledKeyCase {
    const char* name;
    const char* assignmentType;  // .reg data of the product's value; none: no record of the client
    bool machineKey;
    bool userKey;
    LONG status;
    const char* hive;  // the hive whose key is opened, when status is 0
};

void PrintTo(const InstalledKeyCase& row, std::ostream* out) { *out << row.name; }

const InstalledKeyCase kInstalledKeyCases[] = {
    // No related product: the machine-wide key, else the user's.
    {"NoRecordBothKeys", nullptr, true, true, 0, "machine"},
    {"NoRecordUserKeyOnly", nullptr, false, true, 0, "user"},
    {"NoRecordNoKey", nullptr, false, false, ERROR_FILE_NOT_FOUND, nullptr},
    // Per machine: the machine hive and nothing else.
    {"PerMachineBothKeys", "\"1\"", true, true, 0, "machine"},
    {"PerMachineUserKeyOnly", "\"1\"", false, true, ERROR_FILE_NOT_FOUND, nullptr},
    // Any other assignment: the user hive and nothing else.
    {"PerUserBothKeys", "\"0\"", true, true, 0, "user"},
    {"PerUserMachineKeyOnly", "\"0\"", true, false, ERROR_FILE_NOT_FOUND, nullptr},
    {"OtherTextBothKeys", "\"machine\"", true, true, 0, "user"},
    // A product whose assignment cannot be read tells nothing, but it is
    // a product.
    {"UnreadableAssignmentBothKeys", "dword:00000001", true, true, 0, "user"},
    // The answer is read as a decimal number.
    {"LeadingDigitOneBothKeys", "\"1 (per machine)\"", true, true, 0, "machine"},
};

class InstalledKeyTest : public ConfigStoreTest, public ::testing::WithParamInterface<InstalledKeyCase> {};

TEST_P(InstalledKeyTest, OpensTheKeyOfTheInstallationsHive) {
    const InstalledKeyCase& row = GetParam();
    std::string machine =
        row.assignmentType ? "[" + kUpgradeCodeKey + "]\n\"" + kProductCode + "\"=" + row.assignmentType + "\n\n" : "";
    if (row.machineKey) machine += ConfigurationBlock("HKEY_LOCAL_MACHINE", "\"Hive\"=\"machine\"\n");
    std::string user = row.userKey ? ConfigurationBlock("HKEY_CURRENT_USER", "\"Hive\"=\"user\"\n") : "";
    WriteHives(machine.empty() ? "\n" : machine, user);

    HKEY key = reinterpret_cast<HKEY>(&key);
    HKEY untouched = key;
    LONG status = OpenInstalledConfigurationKey(&key);
    ASSERT_EQ(status, row.status);
    if (status != ERROR_SUCCESS) {
        EXPECT_EQ(key, untouched);
        return;
    }
    char16_t hive[16] = {};
    DWORD size = sizeof hive - sizeof(char16_t);
    EXPECT_EQ(RegQueryValueExW(key, u"Hive", nullptr, nullptr, reinterpret_cast<BYTE*>(hive), &size), ERROR_SUCCESS);
    EXPECT_EQ(Narrow(hive), row.hive);
    RegCloseKey(key);
}

INSTANTIATE_TEST_SUITE_P(Installer, InstalledKeyTest, ::testing::ValuesIn(kInstalledKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// When the installer cannot be asked, the machine hive is tried, and an
// error other than a missing key is the result.
TEST_F(ConfigurationTest, FailingInstallerQueryFallsBackToTheMachineHive) {
    zeltest::WriteFile(sandbox().machineHive(), "not a registry file\n");
    WriteHives("", ConfigurationBlock("HKEY_CURRENT_USER", ""));
    HKEY key = nullptr;
    EXPECT_EQ(OpenInstalledConfigurationKey(&key), ERROR_BADDB);
    EXPECT_EQ(key, nullptr);
}

}  // namespace
