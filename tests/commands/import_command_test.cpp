#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "commands_fixture.h"

namespace zeltest {
namespace {

namespace fs = std::filesystem;

constexpr char kUsage[] = "Usage:  zelconf import [--replace] <directory> [--help]\n";
constexpr char kReplaceUsage[] =
    "Usage: zelconf import --replace [-f] [-all] [-user] <directory>\n"
    "-f: force (no confirm)\n"
    "-user: User registry only\n"
    "-all: replace module.ini and canonicalization too\n"
    "<directory>: read config from files in given directory\n";
constexpr char kConfirm[] = "This will delete your current configuration.  Are you sure? (y/n)\n";

constexpr WCHAR kMachineModules[] = WSTR("Software\\Tarvon\\ZEL Client\\Engine\\Configuration\\Advanced\\Modules");
constexpr WCHAR kMachineRegions[] =
    WSTR("Software\\Tarvon\\ZEL Client\\Engine\\Configuration\\Region Identification\\Head Office");
constexpr WCHAR kEngine[] = WSTR("Software\\Tarvon\\ZEL Client\\Engine");
constexpr WCHAR kMaker[] = WSTR("Software\\Tarvon");

class ImportTest : public CommandsTest {
protected:
    // Installs the test configuration (as administrator, into the machine
    // hive) and gives a second configuration directory to import from.
    void SetUp() override {
        ASSERT_EQ(Run({"region", "--list"}).status, 0);
        ASSERT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kMachineModules));
        CopyTree(config_, source_);
    }

    std::string source_ = work_.file("source");
};

TEST_F(ImportTest, FormsOfTheCommand) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } const cases[] = {
        {{"import"}, kUsage},
        {{"import", "--help"}, std::string(kUsage) + "replace       -- Remove existing configuration and replace.\n"},
        {{"import", "--merge", "x"}, ""},
        {{"import", "--legacyupgrade"}, ""},
        {{"import", "somewhere"}, kUsage},
        {{"import", "--replace"}, kReplaceUsage},
        {{"import", "--replace", "-f"}, kReplaceUsage},
        {{"import", "--replace", "-f", "-f", "dir"}, kReplaceUsage},
        {{"import", "--replace", "dir", "--help"}, kReplaceUsage},
        {{"import", "--replace", "dir", "other", "-x"}, kReplaceUsage},
    };
    auto before = Hives();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        ToolResult result = Run(c.args);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, c.out);
    }
    EXPECT_EQ(Hives(), before);
}

TEST_F(ImportTest, OnlyALowerCaseYConfirms) {
    auto before = Hives();
    for (const char* answer : {"n\n", "Y\n", ""}) {
        SCOPED_TRACE(answer);
        ToolResult result = Run({"import", "--replace", source_}, answer);
        EXPECT_EQ(result.out, std::string(kConfirm) + "Exiting.\n");
    }
    EXPECT_EQ(Hives(), before);

    ToolResult result = Run({"import", "--replace", source_}, "y\n");
    EXPECT_EQ(result.out, std::string(kConfirm) +
                              "Deleting settings in HKLM\nDeleting settings in HKCU\nImporting from files\n");
}

TEST_F(ImportTest, ReplaceInstallsFromTheGivenDirectory) {
    // A region that only the source directory knows shows after the import.
    WriteFile(source_ + "/regions.ini",
              ReadFile(source_ + "/regions.ini") + "\n[Lab]\nEnableRegion=1\n\n[Lab\\Evidence]\nHost=lab\n");
    WriteFile(source_ + "/Lab.ini", ReadFile(source_ + "/Head_Office.ini"));
    ToolResult result = Run({"import", "--replace", "-f", source_});
    EXPECT_EQ(result.out, "Deleting settings in HKLM\nDeleting settings in HKCU\nImporting from files\n");
    EXPECT_NE(Run({"region", "--list"}).out.find("Lab\n"), std::string::npos);
}

TEST_F(ImportTest, WithoutAllTheMachineModuleDefaultsSurvive) {
    ASSERT_EQ(Run({"import", "--replace", "-f", source_}).status, 0);
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kMachineModules));

    // With -all the engine key goes and is installed again from the source.
    WriteFile(source_ + "/module.ini", "[Replaced]\nKey=value\n");
    ASSERT_EQ(Run({"import", "--replace", "-f", "-all", source_}).status, 0);
    EXPECT_EQ(Run({"defaults", "--list"}).out, "[Replaced]\n");
}

TEST_F(ImportTest, UserOnlyLeavesTheMachineHiveAlone) {
    auto machineBefore = ReadFile(registry_.machineHive());
    ToolResult result = Run({"import", "--replace", "-user", "-f", source_});
    EXPECT_EQ(result.out.rfind("Deleting settings in HKCU\nImporting from files\n", 0), 0u) << result.out;
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kMachineRegions));
    EXPECT_EQ(ReadFile(registry_.machineHive()), machineBefore);
}

TEST_F(ImportTest, ADirectoryThatCannotBeInstalledChangesNothing) {
    auto before = Hives();
    fs::remove(source_ + "/module.ini");
    ToolResult missing = Run({"import", "--replace", "-f", source_});
    EXPECT_EQ(missing.out.rfind("Error installing configuration. 2306 - ", 0), 0u) << missing.out;
    EXPECT_NE(missing.out.find("module.ini"), std::string::npos) << missing.out;

    CopyTree(config_, source_);
    WriteFile(source_ + "/regions.ini", "[Broken\n");
    ToolResult broken = Run({"import", "--replace", "-f", source_});
    EXPECT_EQ(broken.out.rfind("Error installing configuration. 2309 - ", 0), 0u) << broken.out;

    ToolResult absent = Run({"import", "--replace", "-f", work_.file("nowhere")});
    EXPECT_EQ(absent.out.rfind("Error installing configuration. 2306 - ", 0), 0u) << absent.out;

    EXPECT_EQ(Hives(), before);
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kMachineRegions));
}

TEST_F(ImportTest, AnOverlongDirectoryIsRefusedOnStandardError) {
    auto before = Hives();
    ToolResult result = Run({"import", "--replace", "-f", std::string(259, 'd')});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("longer than 258"), std::string::npos) << result.err;
    EXPECT_EQ(Hives(), before);
}

TEST_F(ImportTest, AccessDeniedOnTheMachineHiveStillReplacesTheUsersConfiguration) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a child as another user";
    }
    // The child runs as nobody: the machine hive is root's and read-only to
    // it, its own hive lives in a directory it owns.
    std::string home = work_.file("nobody");
    fs::create_directories(home);
    ASSERT_EQ(chown(home.c_str(), 65534, 65534), 0);
    for (const std::string& dir : {work_.path(), config_, source_, registry_.root(), registry_.registryDir()}) {
        chmod(dir.c_str(), 0755);
    }
    for (const auto& entry : fs::recursive_directory_iterator(work_.path())) {
        chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
    }
    chmod(registry_.machineHive().c_str(), 0644);
    auto machineBefore = ReadFile(registry_.machineHive());

    ToolOptions options;
    options.workingDir = config_;
    options.extraEnv = {"XDG_CONFIG_HOME=" + home, "HOME=" + home};
    ToolResult result = RunAsNobody({ZELCONF_PATH, "import", "--replace", "-f", source_}, options);
    EXPECT_EQ(result.out,
              "Deleting settings in HKLM\n"
              "Warning: Access denied trying to delete HKLM subkeys. Processing HKCU settings.\n"
              "Deleting settings in HKCU\n"
              "Importing from files\n");
    EXPECT_EQ(ReadFile(registry_.machineHive()), machineBefore);
    EXPECT_TRUE(FileExists(home + "/zelclient/user.reg"));
}

TEST_F(ImportTest, RemoveDeletesTheClientTreeUnderEveryRoot) {
    ToolResult result = Run({"import", "--remove"});
    EXPECT_EQ(result.out,
              "Deleting settings in HKU\n"
              "Could not delete (HKU\\.DEFAULT) .DEFAULT\\Software\\Tarvon (error 2)\n"
              "Deleting settings in HKLM\n"
              "Deleting settings in HKCU\n");
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kEngine));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kMaker));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kMaker));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, WSTR("Software")));

    // Nothing is left to remove: every root reports its missing maker key.
    EXPECT_EQ(Run({"import", "--remove"}).out,
              "Deleting settings in HKU\n"
              "Could not delete (HKU\\.DEFAULT) .DEFAULT\\Software\\Tarvon (error 2)\n"
              "Deleting settings in HKLM\n"
              "Could not delete (HKLM) Software\\Tarvon (error 2)\n"
              "Deleting settings in HKCU\n"
              "Could not delete (HKCU) Software\\Tarvon (error 2)\n");
}

TEST_F(ImportTest, RemoveKeepsAMakerKeyThatHoldsSomethingElse) {
    PlatformSeam_resetRegistry();
    HKEY other = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, WSTR("Software\\Tarvon\\Other Product"), 0, nullptr, 0,
                              KEY_WRITE, nullptr, &other, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(other);
    ASSERT_EQ(PlatformRegistry_commit(), 0);

    Run({"import", "--remove"});
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, WSTR("Software\\Tarvon\\ZEL Client")));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, WSTR("Software\\Tarvon\\Other Product")));
}


TEST_F(ImportTest, ExportImportExportGivesTheSameFiles) {
    std::string first = work_.file("first"), second = work_.file("second"), staged = work_.file("staged");
    ASSERT_EQ(Run({"export", first}).status, 0);
    // An export holds the regions and profiles; the module defaults come
    // from the original directory.
    CopyTree(first, staged);
    fs::copy_file(configFile("module.ini"), staged + "/module.ini");
    fs::copy_file(configFile("canonicalization.ini"), staged + "/canonicalization.ini");

    // Into empty hives.
    fs::remove(registry_.machineHive());
    fs::remove(registry_.userHive());
    ToolResult imported = Run({"import", "--replace", "-f", staged});
    ASSERT_EQ(imported.out, "Deleting settings in HKLM\nDeleting settings in HKCU\nImporting from files\n");
    ASSERT_EQ(Run({"export", second}).status, 0);
    EXPECT_EQ(Files(first), Files(second));
}

}  // namespace
}  // namespace zeltest
