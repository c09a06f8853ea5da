// The lockdownprofile command end to end: the built zelconf run in a copy of
// a small configuration directory, with throw-away hives, its output
// compared byte for byte.

#include "lockdown/lockdown_command.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "config/install.h"
#include "config/version.h"
#include "core/text_file.h"
#include "errors/command_outcome.h"
#include "lockdown/lockdown_profile.h"
#include "lockdown_test_support.h"
#include "platform/platform_seams.h"
#include "support/test_env.h"

using zeltest::ToolResult;

namespace {

const std::string kDataDir = std::string(ZEL_TEST_DATA_DIR) + "/lockdown";

// Installs the profile file dir/file as the profile name below hive.
void InstallProfile(const std::string& dir, const char* file, HKEY hive, const char16_t* name) {
    std::u16string directory = lockdowntest::Widen(dir + "/");
    std::u16string fileName = lockdowntest::Widen(file);
    IniDocument* document = nullptr;
    WCHAR* text = nullptr;
    ASSERT_EQ(IniDocument_load(directory.c_str(), fileName.c_str(), &document, &text), 0) << file;
    EXPECT_EQ(WriteLockdownProfile(hive, name, document), 0) << file;
    IniDocument_release(&document, &text);
}

class LockdownCommandTest : public ::testing::Test {
protected:
    // The profiles are installed here, the administrator's in the machine
    // hive and the user's in the user hive, so that what the commands find
    // does not depend on whether the tests run as root, which decides the
    // scope in which the first command installs the rest of the
    // configuration from the directory.
    void SetUp() override {
        zeltest::CopyTree(kDataDir + "/config", work_.path());
        InstallProfile(work_.path(), "All_Regions.ini", HKEY_LOCAL_MACHINE, u"All Regions");
        InstallProfile(work_.path(), "Corporate.ini", HKEY_LOCAL_MACHINE, u"Corporate");
        InstallProfile(work_.path(), "Guarded.ini", HKEY_LOCAL_MACHINE, u"Guarded");
        InstallProfile(work_.path(), "usertemplate/Corporate.ini", HKEY_CURRENT_USER, u"Corporate");
        ASSERT_EQ(PlatformRegistry_commit(), ERROR_SUCCESS);
    }

    ToolResult Run(std::vector<std::string> args) {
        args.insert(args.begin(), "lockdownprofile");
        zeltest::ToolOptions options;
        options.workingDir = work_.path();
        return zeltest::RunZelconf(args, options);
    }

    // Runs and expects exactly this on standard output, nothing on standard
    // error and the exit status given (1 failed or not found, 2 not
    // understood).
    void ExpectOutput(const std::vector<std::string>& args, const std::string& expected, int status = 0) {
        ToolResult result = Run(args);
        EXPECT_EQ(result.out, expected);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, status);
    }

    zeltest::RegistrySandbox sandbox_;
    zeltest::TempDir work_;
};

constexpr char kShortUsage[] =
    "Usage:  zelconf lockdownprofile [--list|--import|--export] <lockdownprofile> [--help]\n";

constexpr char kRegionProfiles[] =
    "All Regions\n"
    "Guarded\n"
    "Corporate\n"
    "Corporate\n"
    "Kiosk\n";

constexpr char kCorporateAll[] =
    "Corporate\n"
    "=========\n"
    "\n"
    "Top Level:\n"
    "   Allow connection:              true\n"
    "   Enable lockdown:               true\n"
    "   Allow unrecognised parameters: true\n"
    "   Override invalid parameters:   false\n"
    "\n"
    "Lockdown:\n"
    "   AllowedDrives=C,D,H\n"
    "   ClientAudio=true,false\n"
    "   ServerPort=443,1494\n"
    "   TransportDriver=*\n"
    "   UsbDrives=false\n"
    "\n"
    "Preferences:\n"
    "   DesiredColor=   24\n"
    "   Password=   ********\n"
    "\n";

TEST_F(LockdownCommandTest, UsageTexts) {
    // Asked-for help exits 0, a line not understood 2.
    const struct {
        std::vector<std::string> args;
        std::string out;
        int status = 0;
    } cases[] = {
        {{}, kShortUsage, 2},
        {{"--frobnicate"}, kShortUsage, 2},
        {{"--List"}, kShortUsage, 2},
        {{"--help"},
         std::string(kShortUsage) +
             "list    -- Display the lockdown profiles installed on the ZEL client\n"
             "import  -- Import a lockdown profile.\n"
             "export  -- Export Lockdown profiles.\n"},
        {{"--list", "Corporate", "--help", "--all"},
         "Usage:  zelconf lockdownprofile --list [user|admin|grouppolicy_machine|grouppolicy_user] [--all] "
         "[--toplevel] [--lockdown] [--preferences] <Lockdown Profile>\n"
         "all         -- Display all information.\n"
         "toplevel    -- Display top level details for each lockdown profile listed.\n"
         "lockdown    -- Display restrictions enforced by the lockdown profile.\n"
         "preferences -- Display preferences set by the lockdown profile.\n"},
        {{"--remove", "user"}, "Usage: zelconf lockdownprofile --remove [admin|user] <lockdownprofile>", 2},
        {{"--remove", "--help", "Corporate"}, "Usage: zelconf lockdownprofile --remove [admin|user] <lockdownprofile>"},
        {{"--remove", "--help"}, "Usage: zelconf lockdownprofile --remove [admin|user] <lockdownprofile>"},
        {{"--import", "user", "Corporate"},
         "Usage: zelconf lockdownprofile --import <admin|user> <destLockdownprofileName> [--replace] "
         "<sourceFilename>|--from-builtin\n",
         2},
        {{"--import", "--help"},
         "Usage: zelconf lockdownprofile --import <admin|user> <destLockdownprofileName> [--replace] "
         "<sourceFilename>|--from-builtin\n"},
    };
    const std::string exportUsage =
        "Usage:  zelconf lockdownprofile --export <admin|user|grouppolicy_machine|grouppolicy_user> "
        "[lockdownprofilename]\n"
        "This option exports lockdown profile information from the ZEL client in "
        "a cross-platform format. \n";
    for (const auto& usage : cases) {
        SCOPED_TRACE(::testing::PrintToString(usage.args));
        ExpectOutput(usage.args, usage.out, usage.status);
    }
    const struct {
        std::vector<std::string> args;
        int status;
    } exportCases[] = {
        {{"--export"}, 2}, {{"--export", "admin"}, 2}, {{"--export", "--help"}, 0}, {{"--export", "user", "Corporate", "x"}, 2}};
    for (const auto& c : exportCases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        ExpectOutput(c.args, exportUsage, c.status);
    }
}

TEST_F(LockdownCommandTest, ListsTheProfilesOfTheRegionsByNameWithoutOpeningThem) {
    // All Regions names no profile and uses its own name; Branch and Head
    // Office share Corporate; Kiosk's profile does not exist, which a
    // listing of names alone never tells, and which is no failure: Kiosk's
    // profile was not named. A named profile that does not exist is not
    // found, though the listing of its name looks the same.
    ExpectOutput({"--list"}, kRegionProfiles);
    ExpectOutput({"--list", "admin"}, kRegionProfiles);
    ExpectOutput({"--list", "Nowhere"}, "Nowhere\n", 1);
    ExpectOutput({"--list", "Corporate"}, "Corporate\n");
}

TEST_F(LockdownCommandTest, HeadingsOnlyWhenSeveralKindsAreListed) {
    ExpectOutput({"--list", "user"}, kRegionProfiles);
    ExpectOutput({"--list", "user", "admin"},
                 std::string("[Administrator]\n") + kRegionProfiles + "\n[User]\n" + kRegionProfiles);
    ExpectOutput({"--list", "grouppolicy_user", "Corporate", "grouppolicy_machine", "user", "admin"},
                 "[Administrator]\nCorporate\n\n[User]\nCorporate\n\n[Machine Group Policy]\nCorporate\n"
                 "\n[User Group Policy]\nCorporate\n");
}

TEST_F(LockdownCommandTest, ListsEveryPartOfAProfile) {
    ExpectOutput({"--list", "--all", "Corporate"}, kCorporateAll);
    // One flag at a time; a later name replaces an earlier one.
    ExpectOutput({"--list", "Guarded", "--toplevel", "user", "Corporate"},
                 "Corporate\n=========\n\nTop Level:\n"
                 "   Allow connection:              false\n"
                 "   Enable lockdown:               true\n"
                 "   Allow unrecognised parameters: false\n"
                 "   Override invalid parameters:   false\n\n");
    ExpectOutput({"--list", "--lockdown", "--preferences", "user", "Corporate"},
                 "Corporate\n=========\n\nLockdown:\n   ServerPort=443\n\nPreferences:\n   DesiredColor=   16\n\n");
}

TEST_F(LockdownCommandTest, ListsTheRegionsProfilesWithTheirParts) {
    ToolResult result = Run({"--list", "--preferences"});
    EXPECT_EQ(result.out,
              "All Regions\n===========\n\nPreferences:\n   ScreenPercent=   100\n\n"
              // Lockdown switched off: the profile presets nothing.
              "Guarded\n=======\n\nPreferences:\n\n"
              "Corporate\n=========\n\nPreferences:\n   DesiredColor=   24\n   Password=   ********\n\n"
              "Corporate\n=========\n\nPreferences:\n   DesiredColor=   24\n   Password=   ********\n\n"
              "Kiosk\n=====\n\nError: Lockdown profile not found.\n");
    EXPECT_EQ(result.err, "");
    // Kiosk's profile was come across, not named: no failure.
    EXPECT_EQ(result.status, 0);
}

// Regions that share profiles: the listing of them all shows each region's
// profile exactly as naming that profile alone shows it, also for a profile
// spelled in other letters, a missing one and one too new to be read, each
// used by several regions.
TEST_F(LockdownCommandTest, ProfilesSharedByRegionsListAsEachDoesAlone) {
    const std::string regions =
        "[All Regions]\nEnableRegion=Yes\n\n"
        "[Unknown Region]\nEnableRegion=Yes\nLockdownProfile=Corporate\n\n";
    const struct {
        const char* region;
        const char* profile;
    } uses[] = {{"North", "Corporate"}, {"South", "Kiosk"}, {"East", "CORPORATE"}, {"West", "Newer"},
                {"Centre", "Corporate"}, {"Harbour", "Kiosk"}, {"Airport", "Newer"}, {"Depot", "Guarded"}};
    std::string text = regions;
    for (const auto& use : uses) {
        text += std::string("[") + use.region + "]\nEnableRegion=Yes\nLockdownProfile=" + use.profile + "\n\n[" +
                use.region + "\\Evidence]\nServerAddress=" + use.region + ".example.com\n\n";
    }
    zeltest::WriteFile(work_.file("regions.ini"), text);
    {
        const std::u16string newer = std::u16string(ENGINE_PROFILES_KEY_PATH) + u"\\Newer";
        lockdowntest::Key(HKEY_LOCAL_MACHINE, newer).dword(VERSION_MINIMUM_VALUE, 20000);
        lockdowntest::Key(HKEY_LOCAL_MACHINE, newer + u"\\Lockdown\\Network").string(u"ServerPort", u"443");
        lockdowntest::Key(HKEY_LOCAL_MACHINE, newer + u"\\Preferences").string(u"DesiredColor", u"8");
    }
    ASSERT_EQ(PlatformRegistry_commit(), ERROR_SUCCESS);

    ToolResult names = Run({"--list"});
    ASSERT_EQ(names.status, 0);
    std::string alone;
    size_t listed = 0;
    for (size_t start = 0; start < names.out.size(); ++listed) {
        const size_t end = names.out.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        alone += Run({"--list", "--all", names.out.substr(start, end - start)}).out;
        start = end + 1;
    }
    ASSERT_EQ(listed, 10u) << names.out;
    ToolResult all = Run({"--list", "--all"});
    EXPECT_EQ(all.out, alone);
    EXPECT_EQ(all.err, "");
    EXPECT_EQ(all.status, 0);
    size_t shown = 0;
    for (size_t at = all.out.find("Top Level:"); at != std::string::npos; at = all.out.find("Top Level:", at + 1)) {
        ++shown;
    }
    EXPECT_EQ(shown, 6u) << "All Regions, four Corporate and Guarded";
}

TEST_F(LockdownCommandTest, ADisabledLockdownListsEmptyPartsButExportsItsSections) {
    ExpectOutput({"--list", "--all", "Guarded"},
                 "Guarded\n=======\n\nTop Level:\n"
                 "   Allow connection:              true\n"
                 "   Enable lockdown:               false\n"
                 "   Allow unrecognised parameters: false\n"
                 "   Override invalid parameters:   true\n\n"
                 "Lockdown:\n\nPreferences:\n\n");
    ExpectOutput({"--export", "admin", "Guarded"}, zeltest::ReadFile(kDataDir + "/Guarded.export.ini"));
}

TEST_F(LockdownCommandTest, AMissingGroupPolicyProfileIsEmptyWithEverySwitchOn) {
    for (const char* kind : {"grouppolicy_user", "grouppolicy_machine"}) {
        SCOPED_TRACE(kind);
        ExpectOutput({"--list", kind, "--all", "Corporate"},
                     "Corporate\n=========\n\nTop Level:\n"
                     "   Allow connection:              true\n"
                     "   Enable lockdown:               true\n"
                     "   Allow unrecognised parameters: true\n"
                     "   Override invalid parameters:   true\n\n"
                     "Lockdown:\n\nPreferences:\n\n");
    }
}

TEST_F(LockdownCommandTest, ExportsTheProfileFileLayout) {
    // Nested restriction keys give nested section names; the password is
    // kept, since the file is what installs it again.
    ExpectOutput({"--export", "admin", "Corporate"}, zeltest::ReadFile(kDataDir + "/Corporate.export.ini"));
    // The built-in file, under the empty name whatever name is given.
    ExpectOutput({"--export", "builtin"}, zeltest::ReadFile(kDataDir + "/builtin.export.ini"));
    ExpectOutput({"--export", "builtin", "Corporate"}, zeltest::ReadFile(kDataDir + "/builtin.export.ini"));
}

TEST_F(LockdownCommandTest, ExportsAGroupPolicyProfile) {
    const std::u16string policy = u"Software\\Policies\\Tarvon\\ZEL Client\\Engine\\Lockdown Profiles\\Corporate";
    lockdowntest::Key(HKEY_LOCAL_MACHINE, policy).dword(u"EnableLockdown", 1).dword(u"AllowConnection", 0);
    lockdowntest::Key(HKEY_LOCAL_MACHINE, policy + u"\\Lockdown\\Network").string(u"ServerPort", u"443");
    ASSERT_EQ(PlatformRegistry_commit(), ERROR_SUCCESS);
    // Switches that group policy does not set read true; without a
    // Preferences key the profile presets nothing.
    ExpectOutput({"--export", "grouppolicy_machine", "Corporate"},
                 "; Corporate.ini\n;  \n;  \n[Top Level]\nVersion Minimum=10000\nVersion Maximum=14006\n"
                 "EnableLockdown=true\nAllowConnection=false\nOverrideInvalidZELParameters=true\n"
                 "AllowUnrecognisedZELParameters=true\n\n\n\n[Network]\nServerPort=443\n\n\n[Preferences]\n\n");
    ExpectOutput({"--list", "grouppolicy_machine", "--lockdown", "Corporate"},
                 "Corporate\n=========\n\nLockdown:\n   ServerPort=443\n\n");
}

TEST_F(LockdownCommandTest, ExportOfAMissingProfileSaysSoOnStandardError) {
    ToolResult result = Run({"--export", "admin", "Kiosk"});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error: Lockdown profile not found.\n");
    EXPECT_EQ(result.status, 1);
}

TEST_F(LockdownCommandTest, RefusesAnUnknownKindWord) {
    for (const char* word : {"Admin", "grouppolicy", "administrator"}) {
        SCOPED_TRACE(word);
        ExpectOutput({"--export", word, "Corporate"},
                     std::string("Bad lockdown profile user type: ") + word +
                         ".  Please specify admin, user, grouppolicy or builtin.\n",
                     2);
    }
}

TEST_F(LockdownCommandTest, ImportsIntoTheMachineHiveOnlyForAdmin) {
    zeltest::CopyTree(kDataDir, work_.file("files"));
    const std::string file = "files/Corporate.export.ini";
    ExpectOutput({"--import", "admin", "Imported", file}, "");
    ExpectOutput({"--import", "USER", "Copied", "--replace", file}, "");

    const std::string golden = zeltest::ReadFile(kDataDir + "/Corporate.export.ini");
    auto renamed = [&](const std::string& name) { return "; " + name + golden.substr(golden.find(".ini\n")); };
    ExpectOutput({"--export", "admin", "Imported"}, renamed("Imported"));
    ExpectOutput({"--export", "user", "Copied"}, renamed("Copied"));
    ToolResult absent = Run({"--export", "user", "Imported"});
    EXPECT_EQ(absent.err, "Error: Lockdown profile not found.\n");
    absent = Run({"--export", "admin", "Copied"});
    EXPECT_EQ(absent.err, "Error: Lockdown profile not found.\n");
}

TEST_F(LockdownCommandTest, ImportFailures) {
    ExpectOutput({"--import", "user", "X", "--merge", "Corporate.ini"}, "Unsupported mode --merge\n", 2);
    zeltest::WriteFile(work_.file("broken.ini"), "[Top Level\n");
    zeltest::WriteFile(work_.file("long.ini"), "[Network]\nProxy=*\n[Preferences]\nStart=" + std::string(2048, 'v') + "\n");
    // A file that does not load is named on standard error, with the line
    // of a parse error; standard output is the command's own message.
    struct Case {
        const char* file;
        std::string out;
        std::string err;
    } const cases[] = {
        {"missing.ini", "Error loading Lockdown Profile, err = 2306\n", "missing.ini: Cannot open file missing.ini\n"},
        {"broken.ini", "Error loading Lockdown Profile, err = 2309\n",
         "broken.ini:1: A section header has no ']': [Top Level\n"},
        // A profile that would not open again is not written at all.
        {"long.ini", "Error installing Lockdown Profile.\n",
         "long.ini:4: A name or value of 2048 or more characters cannot be installed: it would not read back whole.\n"},
    };
    const std::string hives = zeltest::ReadFile(sandbox_.userHive());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ToolResult result = Run({"--import", "user", "X", c.file});
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(zeltest::ReadFile(sandbox_.userHive()), hives);
    }
    ToolResult result = Run({"--export", "user", "X"});
    EXPECT_EQ(result.err, "Error: Lockdown profile not found.\n");
    EXPECT_EQ(result.status, 1);
}

TEST_F(LockdownCommandTest, RemovesAProfileAndSaysWhenItCannot) {
    ExpectOutput({"--remove", "user", "Corporate"}, "");
    ExpectOutput({"--list", "user", "--toplevel", "Corporate"},
                 "Corporate\n=========\n\nError: Lockdown profile not found.\n", 1);
    // The administrator's profile of that name stays.
    ExpectOutput({"--list", "admin", "--all", "Corporate"}, kCorporateAll);
    ExpectOutput({"--remove", "user", "Corporate"}, "Could not remove lockdown profile Corporate\n", 1);
    // A name of backslashes names the profiles key itself.
    ExpectOutput({"--remove", "admin", "\\"}, "Could not remove lockdown profile \\\n", 1);
    ExpectOutput({"--remove", "admin", "\\\\"}, "Could not remove lockdown profile \\\\\n", 1);
    ExpectOutput({"--list", "admin", "--toplevel", "All Regions"},
                 "All Regions\n===========\n\nTop Level:\n"
                 "   Allow connection:              true\n"
                 "   Enable lockdown:               true\n"
                 "   Allow unrecognised parameters: false\n"
                 "   Override invalid parameters:   false\n\n");
}

TEST_F(LockdownCommandTest, RemovesAProfileByTheNameTheOtherSubcommandsTake) {
    // A byte that is not valid in the ANSI code page (UTF-8 here) reaches
    // the registry as one code unit, whichever subcommand is given it.
    const std::string name = "Caf\xe9";
    ExpectOutput({"--import", "user", name, "Corporate.ini"}, "");
    ExpectOutput({"--list", "user", "--toplevel", name},
                 "Caf\xc3\xa9\n====\n\nTop Level:\n"
                 "   Allow connection:              true\n"
                 "   Enable lockdown:               true\n"
                 "   Allow unrecognised parameters: true\n"
                 "   Override invalid parameters:   false\n\n");
    ExpectOutput({"--remove", "user", name}, "");
    ExpectOutput({"--list", "user", "--toplevel", name}, "Caf\xc3\xa9\n====\n\nError: Lockdown profile not found.\n", 1);
    // A valid name is read in the code page, never byte by byte.
    ExpectOutput({"--import", "user", "Caf\xc3\xa9", "Corporate.ini"}, "");
    ExpectOutput({"--remove", "user", "Caf\xc3\xa9"}, "");
    ExpectOutput({"--remove", "user", name}, "Could not remove lockdown profile Caf\xe9\n", 1);
}

TEST_F(LockdownCommandTest, RemoveWithoutAProfilesKeySaysSo) {
    // Delegated to user profiles only, the first load installs no machine
    // profiles: opening the machine's profiles key then fails with 2.
    ASSERT_EQ(SHDeleteKeyW(HKEY_LOCAL_MACHINE, ENGINE_PROFILES_KEY_PATH), ERROR_SUCCESS);
    ASSERT_EQ(PlatformRegistry_commit(), ERROR_SUCCESS);
    zeltest::WriteFile(work_.file("module.ini"), "[Delegation]\nLockdownProfiles=user\n");
    ExpectOutput({"--remove", "admin", "Corporate"}, "Could not remove lockdown profile Corporate\n", 1);
}

TEST_F(LockdownCommandTest, ExportsAreLosslessListingsAreCut) {
    // A section path of five nested 250-character keys, a 1100-character
    // setting name and 1500-character values: far beyond the 1023 bytes a
    // listing shows.
    std::string path;
    for (char c : std::string("abcde")) path += (path.empty() ? "" : "\\") + std::string(250, c);
    const std::string name(1100, 'k');
    const std::string rule(1500, 'r');
    const std::string banner(1500, 'v');
    const std::string file = "[Top Level]\nEnableLockdown=true\n[" + path + "]\n" + name + "=" + rule +
                             "\n[Preferences]\nBanner=" + banner + "\n";
    zeltest::WriteFile(work_.file("long.ini"), file);
    ExpectOutput({"--import", "user", "Long", "long.ini"}, "");

    ExpectOutput({"--export", "user", "Long"},
                 "; Long.ini\n;  \n;  \n[Top Level]\nVersion Minimum=10000\nVersion Maximum=14006\n"
                 "EnableLockdown=true\nAllowConnection=false\nOverrideInvalidZELParameters=false\n"
                 "AllowUnrecognisedZELParameters=false\n\n\n\n[" +
                     path + "]\n" + name + "=" + rule + "\n\n\n[Preferences]\nBanner=" + banner + "\n\n");
    ExpectOutput({"--list", "user", "--lockdown", "--preferences", "Long"},
                 "Long\n====\n\nLockdown:\n   " + name.substr(0, 1023) + "=" + rule.substr(0, 1022) +
                     "+\n\nPreferences:\n   Banner=   " + banner.substr(0, 1023) + "\n\n");
}

TEST_F(LockdownCommandTest, ARoundTripThroughExportAndImportIsExact) {
    ToolResult exported = Run({"--export", "admin", "Corporate"});
    zeltest::WriteFile(work_.file("again.ini"), exported.out);
    ExpectOutput({"--import", "admin", "Corporate", "again.ini"}, "");
    ExpectOutput({"--export", "admin", "Corporate"}, exported.out);
}

// ---- In-process: what the console cannot pass ------------------------------------

class LockdownInProcessTest : public ::testing::Test {
protected:
    std::string Remove(const char* name) {
        char tool[] = "zelconf", command[] = "lockdownprofile", option[] = "--remove", kind[] = "user";
        std::string copy(name);
        char* argv[] = {tool, command, option, kind, copy.data(), nullptr};
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(LockdownCommand_remove(&configuration_, 5, argv), 0);
        fflush(stdout);
        return ::testing::internal::GetCapturedStdout();
    }

    zeltest::RegistrySandbox sandbox_;
    Configuration configuration_{};
};

// The text LockdownProfile_export writes for a profile, and its result.
std::pair<int32_t, std::string> ExportedText(Configuration* configuration, const char16_t* name, int32_t kind) {
    FILE* out = tmpfile();
    EXPECT_NE(out, nullptr);
    ::testing::internal::CaptureStderr();
    int32_t result = LockdownProfile_export(configuration, name, kind, out);
    ::testing::internal::GetCapturedStderr();
    std::string text(static_cast<size_t>(ftell(out)), '\0');
    rewind(out);
    EXPECT_EQ(fread(text.data(), 1, text.size(), out), text.size());
    fclose(out);
    return {result, text};
}

TEST_F(LockdownInProcessTest, AnExportThatRunsOutOfMemoryWritesTheWholeProfileOrNothingAndFails) {
    // Corporate, and a profile whose text outgrows the first room of its
    // buffers many times over, where a piece that did not fit once went
    // missing from the middle of the file with the smaller pieces after it
    // written.
    zeltest::TempDir dir;
    InstallProfile(kDataDir + "/config", "Corporate.ini", HKEY_LOCAL_MACHINE, u"Corporate");
    std::string large = "[Top Level]\nEnableLockdown=true\n";
    for (int section = 0; section < 6; ++section) {
        large += "[Section" + std::to_string(section) + "\\Nested]\n";
        for (int value = 0; value < 6; ++value) {
            large += "Name" + std::to_string(value) + "=" + std::string(900 + 100 * value, 'r') + "\n";
        }
    }
    large += "[Preferences]\nBanner=" + std::string(1500, 'b') + "\nShort=s\n";
    zeltest::WriteFile(dir.file("large.ini"), large);
    InstallProfile(dir.path(), "large.ini", HKEY_LOCAL_MACHINE, u"Large");

    for (const char16_t* name : {u"Corporate", u"Large"}) {
        SCOPED_TRACE(lockdowntest::Narrow(name));
        const auto [whole, golden] = ExportedText(&configuration_, name, PROFILE_KIND_ADMIN);
        ASSERT_EQ(whole, 0);
        bool written = false;
        for (long successes = 0; successes < 400 && !written; ++successes) {
            SCOPED_TRACE(successes);
            FILE* out = tmpfile();
            ASSERT_NE(out, nullptr);
            CommandOutcome_reset();
            ::testing::internal::CaptureStderr();
            MemorySeam_failAfter(successes, true);
            const int32_t result = LockdownProfile_export(&configuration_, name, PROFILE_KIND_ADMIN, out);
            MemorySeam_failAfter(-1, false);
            const std::string errors = ::testing::internal::GetCapturedStderr();
            std::string text(static_cast<size_t>(ftell(out)), '\0');
            rewind(out);
            ASSERT_EQ(fread(text.data(), 1, text.size(), out), text.size());
            fclose(out);
            written = result == 0;
            if (written) {
                EXPECT_EQ(text, golden);
                EXPECT_EQ(CommandOutcome_current(), COMMAND_SUCCEEDED);
                continue;
            }
            EXPECT_EQ(result, -1);
            EXPECT_EQ(text, "");
            // Either the open found no profile for want of memory, as the
            // open reports it, or the export failed and says so.
            if (errors != "Error: Lockdown profile not found.\n") {
                EXPECT_EQ(CommandOutcome_current(), COMMAND_FAILED) << errors;
                EXPECT_EQ(errors.rfind("zelconf: error 8: ", 0), 0u) << errors;
            }
        }
        EXPECT_TRUE(written);
    }
    CommandOutcome_reset();
}

// An administrator profile's sections are written as its open reads them;
// a group-policy profile's are walked after its open. Both ways give one
// text for one layout, and a value that is no string fails both.
TEST_F(LockdownInProcessTest, SectionsAreWrittenAsTheRegistryNestsThemAndTypedValuesFailTheExport) {
    struct Value {
        std::u16string section;  // below Lockdown; empty for Lockdown itself
        std::u16string name;
        DWORD type;
        std::vector<BYTE> data;
    };
    auto text = [](const std::u16string& value) {
        const BYTE* bytes = reinterpret_cast<const BYTE*>(value.c_str());
        return std::vector<BYTE>(bytes, bytes + (value.size() + 1) * sizeof(char16_t));
    };
    const std::vector<BYTE> none;
    const std::vector<BYTE> terminator(2, 0);
    const std::vector<BYTE> number{5, 0, 0, 0};
    const struct {
        const char* what;
        std::vector<Value> values;
        const char* sections;  // none: the export fails
        DWORD maximum = 14006;  // below this system's, the stamp is raised as the profile is read
    } cases[] = {
        {"nested sections, siblings after nested ones",
         {{u"A", u"x", REG_SZ, text(u"1")},
          {u"A\\B\\C", u"y", REG_SZ, text(u"2")},
          {u"A\\D", u"z", REG_SZ, text(u"3")},
          {u"E", u"w", REG_SZ, text(u"4")}},
         "\n[A]\nx=1\n\n[A\\B\\C]\ny=2\n\n[A\\D]\nz=3\n\n[E]\nw=4\n"},
        {"values of other types without data read as empty",
         {{u"S", u"a", REG_SZ, text(u"1")},
          {u"S", u"b", REG_DWORD, none},
          {u"S", u"c", REG_MULTI_SZ, terminator},
          {u"S", u"d", REG_BINARY, none},
          {u"S", u"e", REG_SZ, text(u"")}},
         "\n[S]\na=1\nb=\nc=\nd=\ne=\n"},
        {"a profile whose stamp is raised as it is read",
         {{u"A", u"x", REG_SZ, text(u"1")}, {u"A\\B", u"y", REG_SZ, text(u"2")}},
         "\n[A]\nx=1\n\n[A\\B]\ny=2\n",
         10000},
        {"values of Lockdown itself belong to no section",
         {{u"", u"v", REG_SZ, text(u"1")}, {u"S", u"a", REG_SZ, text(u"1")}},
         "\n[S]\na=1\n"},
        {"a number", {{u"S", u"a", REG_SZ, text(u"1")}, {u"S", u"n", REG_DWORD, number}}, nullptr},
        {"an expandable string", {{u"T", u"x", REG_EXPAND_SZ, text(u"%TEMP%")}}, nullptr},
    };
    const std::u16string roots[] = {std::u16string(ENGINE_PROFILES_KEY_PATH) + u"\\",
                                    std::u16string(ENGINE_POLICY_PROFILES_KEY_PATH) + u"\\"};
    // An administrator's export raises a machine profile's stamp.
    PlatformSeam_setAdministrator(1);
    VersionSeam_forgetIntegrityAnswer();
    struct Reset {
        ~Reset() {
            PlatformSeam_setAdministrator(-1);
            VersionSeam_forgetIntegrityAnswer();
        }
    } reset;
    int number_ = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::u16string name = u"Case" + lockdowntest::Widen(std::to_string(number_++));
        for (const std::u16string& root : roots) {
            lockdowntest::Key profile(HKEY_LOCAL_MACHINE, root + name);
            profile.dword(u"Version Minimum", 10000).dword(u"Version Maximum", c.maximum);
            for (const char16_t* flag : {u"EnableLockdown", u"AllowConnection", u"OverrideInvalidZELParameters",
                                         u"AllowUnrecognisedZELParameters"}) {
                profile.dword(flag, 1);
            }
            lockdowntest::Key(HKEY_LOCAL_MACHINE, root + name + u"\\Preferences").string(u"P", u"v");
            for (const Value& value : c.values) {
                const std::u16string path = root + name + u"\\Lockdown" + (value.section.empty() ? u"" : u"\\") +
                                            value.section;
                lockdowntest::Key key(HKEY_LOCAL_MACHINE, path);
                ASSERT_EQ(RegSetValueExW(key.get(), value.name.c_str(), 0, value.type, value.data.data(),
                                         static_cast<DWORD>(value.data.size())),
                          ERROR_SUCCESS);
            }
        }
        const auto administrator = ExportedText(&configuration_, name.c_str(), PROFILE_KIND_ADMIN);
        const auto policy = ExportedText(&configuration_, name.c_str(), PROFILE_KIND_POLICY_MACHINE);
        if (c.sections == nullptr) {
            EXPECT_EQ(administrator, std::make_pair(-1, std::string()));
            EXPECT_EQ(policy, std::make_pair(-1, std::string()));
            continue;
        }
        const std::string expected = "; " + lockdowntest::Narrow(name.c_str()) +
                                     ".ini\n;  \n;  \n[Top Level]\nVersion Minimum=10000\nVersion Maximum=14006\n"
                                     "EnableLockdown=true\nAllowConnection=true\nOverrideInvalidZELParameters=true\n"
                                     "AllowUnrecognisedZELParameters=true\n\n\n" +
                                     c.sections + "\n\n[Preferences]\nP=v\n\n";
        EXPECT_EQ(administrator, std::make_pair(0, expected));
        EXPECT_EQ(policy, std::make_pair(0, expected));
        EXPECT_EQ(lockdowntest::ReadDword(HKEY_LOCAL_MACHINE, roots[0] + name, u"Version Maximum"), 14006);
        EXPECT_EQ(lockdowntest::ReadDword(HKEY_LOCAL_MACHINE, roots[1] + name, u"Version Maximum"), c.maximum);
    }
}

TEST_F(LockdownInProcessTest, AnEmptyNameRemovesNothing) {
    const std::u16string profiles = ENGINE_PROFILES_KEY_PATH;
    lockdowntest::Key(HKEY_CURRENT_USER, profiles + u"\\Corporate\\Lockdown").string(u"X", u"1");
    EXPECT_EQ(Remove(""), "Could not remove lockdown profile \n");
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, (profiles + u"\\Corporate\\Lockdown").c_str(), 0, KEY_READ, &key),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(Remove("Corporate"), "");
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, (profiles + u"\\Corporate").c_str(), 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
}

}  // namespace
