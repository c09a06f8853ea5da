/*
 * Exercises the import command, which checks, replaces or removes a whole configuration, through
 * its output, its exit status and the bytes of the hive files. SetUp installs the test
 * configuration first, so that a refused import has something to lose, and copies it to a second
 * directory that the tests alter and import from. Refusals are proved by comparing the hives
 * before and after. A table of broken directories drives both the check and the replace, so the
 * two must agree on what doesn't install.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands_fixture.h"

namespace zeltest {
namespace {

namespace fs = std::filesystem;

// Printed for a directory given without --replace and for a wrong number of words after --check.
constexpr char kUsage[] = "Usage:  zelconf import [--replace] <directory> [--help]\n";
constexpr char kReplaceUsage[] =
    "Usage: zelconf import --replace [-f] [-all] [-user] <directory>\n"
    "-f: force (no confirm)\n"
    "-user: User registry only\n"
    "-all: replace module.ini and canonicalization too\n"
    "<directory>: read config from files in given directory\n";
// The answer is piped in and not echoed, so the tool's next line follows this newline directly in
// the captured output.
constexpr char kConfirm[] = "This will delete your current configuration.  Are you sure? (y/n)\n";

// Lies below the engine key; its presence shows that the module defaults are in the machine hive.
constexpr WCHAR kMachineModules[] = WSTR("Software\\Tarvon\\ZEL Client\\Engine\\Configuration\\Advanced\\Modules");
// Stands for the installed regions as a whole: the tests look for this one key to see that nothing
// below it was deleted.
constexpr WCHAR kMachineRegions[] =
    WSTR("Software\\Tarvon\\ZEL Client\\Engine\\Configuration\\Region Identification\\Head Office");
constexpr WCHAR kEngine[] = WSTR("Software\\Tarvon\\ZEL Client\\Engine");
// The topmost key that --remove deletes, in the machine and the user hive alike, provided that
// nothing else is stored below it.
constexpr WCHAR kMaker[] = WSTR("Software\\Tarvon");

// The base class has already filled config_ when SetUp runs, so the first command has a
// configuration to install.
class ImportTest : public CommandsTest {
protected:
    // Installs the test configuration (as administrator, into the machine
    // hive) and gives a second configuration directory to import from.
    void SetUp() override {
        // Listing the regions is enough to trigger the installation. A fatal failure here keeps
        // the test body from running on an empty registry.
        ASSERT_EQ(Run({"region", "--list"}).status, 0);
        ASSERT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kMachineModules));
        // source_ starts as an equal copy, so what a test changes in it is the only difference
        // from the installed configuration.
        CopyTree(config_, source_);
    }

    // The base class's work_ is constructed before this member, so its path is available here.
    std::string source_ = work_.file("source");
};

// Forms that print help, are refused or do nothing; none of them may touch the hives. A repeated
// -f is refused like an unknown option, and --help after the directory wins over the replace.
TEST_F(ImportTest, FormsOfTheCommand) {
    // status: the exit status; asked-for help is 0, a line not understood 2.
    struct Case {
        // The words after the program's name, as Run takes them.
        std::vector<std::string> args;
        std::string out;
        // Has no default, so each row states its status.
        int status;
    } const cases[] = {
        {{"import"}, kUsage, 2},
        {{"import", "--help"}, std::string(kUsage) + "replace       -- Remove existing configuration and replace.\n", 0},
        {{"import", "--merge", "x"}, "", 0},
        {{"import", "--legacyupgrade"}, "", 0},
        {{"import", "somewhere"}, kUsage, 2},
        {{"import", "--replace"}, kReplaceUsage, 2},
        {{"import", "--replace", "-f"}, kReplaceUsage, 2},
        {{"import", "--replace", "-f", "-f", "dir"}, kReplaceUsage, 2},
        {{"import", "--replace", "dir", "--help"}, kReplaceUsage, 0},
        {{"import", "--replace", "dir", "other", "-x"}, kReplaceUsage, 2},
    };
    // Taken after SetUp has installed, so a later difference can't come from the first
    // installation.
    auto before = Hives();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        ToolResult result = Run(c.args);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, c.out);
    }
    EXPECT_EQ(Hives(), before);
}

TEST_F(ImportTest, OnlyALowerCaseYConfirms) {
    auto before = Hives();
    // The empty string gives end of input at once, which counts as a refusal like "n" and the
    // capital "Y".
    for (const char* answer : {"n\n", "Y\n", ""}) {
        SCOPED_TRACE(answer);
        ToolResult result = Run({"import", "--replace", source_}, answer);
        EXPECT_EQ(result.out, std::string(kConfirm) + "Exiting.\n");
        // A declined confirmation: nothing of what was asked was done.
        EXPECT_EQ(result.status, 1);
    }
    // Must stand before the confirmed run below, which does rewrite the configuration.
    EXPECT_EQ(Hives(), before);

    // The same command with only the answer changed, which shows that the refusals above hung on
    // the answer and not on the directory.
    ToolResult result = Run({"import", "--replace", source_}, "y\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, std::string(kConfirm) +
                              "Deleting settings in HKLM\nDeleting settings in HKCU\nImporting from files\n");
}

TEST_F(ImportTest, ReplaceInstallsFromTheGivenDirectory) {
    // A region that only the source directory knows shows after the import.
    WriteFile(source_ + "/regions.ini",
              ReadFile(source_ + "/regions.ini") + "\n[Lab]\nEnableRegion=1\n\n[Lab\\Evidence]\nHost=lab\n");
    // The new region names no LockdownProfile, so a profile file is supplied under the region's
    // own name.
    WriteFile(source_ + "/Lab.ini", ReadFile(source_ + "/Head_Office.ini"));
    // With -f there is no question, so the output starts with the deletion.
    ToolResult result = Run({"import", "--replace", "-f", source_});
    EXPECT_EQ(result.out, "Deleting settings in HKLM\nDeleting settings in HKCU\nImporting from files\n");
    // The listing runs in config_, whose regions.ini has no such region; it can only come from
    // what the import stored in the registry.
    EXPECT_NE(Run({"region", "--list"}).out.find("Lab\n"), std::string::npos);
}

TEST_F(ImportTest, WithoutAllTheMachineModuleDefaultsSurvive) {
    ASSERT_EQ(Run({"import", "--replace", "-f", source_}).status, 0);
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kMachineModules));

    // With -all the engine key goes and is installed again from the source.
    WriteFile(source_ + "/module.ini", "[Replaced]\nKey=value\n");
    // Module defaults are taken from the source only with -all, which makes the module.ini written
    // above count.
    ASSERT_EQ(Run({"import", "--replace", "-f", "-all", source_}).status, 0);
    // Display and Network are gone, so the old defaults were deleted and not merged with the new
    // ones.
    EXPECT_EQ(Run({"defaults", "--list"}).out, "[Replaced]\n");
}

// Gives -user before -f, the reverse of the usage text, so the order of the options is free.
TEST_F(ImportTest, UserOnlyLeavesTheMachineHiveAlone) {
    auto machineBefore = ReadFile(registry_.machineHive());
    ToolResult result = Run({"import", "--replace", "-user", "-f", source_});
    // rfind with position 0 matches only at the start of the text: the first line is about HKCU,
    // so no deletion in HKLM came before it.
    EXPECT_EQ(result.out.rfind("Deleting settings in HKCU\nImporting from files\n", 0), 0u) << result.out;
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kMachineRegions));
    // Equal bytes say more than the key test above: nothing in the machine hive was even rewritten
    // differently.
    EXPECT_EQ(ReadFile(registry_.machineHive()), machineBefore);
}

// Three directories that fail for different reasons: a missing file, a file that doesn't parse and
// a directory that isn't there. The hives are compared once, after all three.
TEST_F(ImportTest, ADirectoryThatCannotBeInstalledChangesNothing) {
    auto before = Hives();
    fs::remove(source_ + "/module.ini");
    ToolResult missing = Run({"import", "--replace", "-f", source_});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out.rfind("Error installing configuration. 2306 - ", 0), 0u) << missing.out;
    EXPECT_NE(missing.out.find("module.ini"), std::string::npos) << missing.out;

    // Brings module.ini back, so that the next failure is due to regions.ini alone.
    CopyTree(config_, source_);
    WriteFile(source_ + "/regions.ini", "[Broken\n");
    ToolResult broken = Run({"import", "--replace", "-f", source_});
    EXPECT_EQ(broken.status, 1);
    EXPECT_EQ(broken.out.rfind("Error installing configuration. 2309 - ", 0), 0u) << broken.out;

    // A missing directory gets the same number as a missing file in an existing one.
    ToolResult absent = Run({"import", "--replace", "-f", work_.file("nowhere")});
    EXPECT_EQ(absent.status, 1);
    EXPECT_EQ(absent.out.rfind("Error installing configuration. 2306 - ", 0), 0u) << absent.out;

    EXPECT_EQ(Hives(), before);
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kMachineRegions));
}

// A directory that would not install whole, made from the test
// configuration by writing one file (or removing it, for none).
struct BrokenDirectory {
    // Shown in the trace of a failing row; no expectation uses it.
    const char* label;
    std::string file;              // relative to the directory
    std::optional<std::string> content;  // none: the file is removed
    // Expected only in the output of the replace; the check prints the problem without a number.
    int32_t error;
    std::string problem;           // after the directory's path and "/"
};

std::vector<BrokenDirectory> BrokenDirectories() {
    // The shortest length that the message refuses.
    const std::string long2048(2048, 'v');
    // The oversized file has 10240006 bytes: 4 for the section line, 2 for "k=" and 10240000 for
    // the value. That is less than 10240 times 1024, which is 10485760, so the limit in the
    // message doesn't count 1024 bytes to the KB. Names are compared without regard to letter
    // case: "[head office]" clashes with "[Head Office]", and the message gives the line of the
    // second with the spelling of the first.
    return {
        {"too large", "module.ini", "[S]\nk=" + std::string(10240000, 'x'), 2301,
         "module.ini: The INI file is too large: it must be smaller than 10240 KB."},
        {"not text", "regions.ini", std::string("[Head Office]\nDescription=\xff\xfe\n"), 2302,
         "regions.ini: The file @regions.ini is not valid text."},
        {"missing module.ini", "module.ini", std::nullopt, 2306, "module.ini: Cannot open file @module.ini"},
        {"missing regions.ini", "regions.ini", std::nullopt, 2306, "regions.ini: Cannot open file @regions.ini"},
        {"profile name leaving the directory", "regions.ini",
         "[Head Office]\nEnableRegion=yes\n\nLockdownProfile=../outside\n", 2307,
         "regions.ini:4: The lockdown profile \"../outside\" of region \"Head Office\" would be read from outside "
         "the configuration directory."},
        {"key line without '='", "canonicalization.ini", "[Hosts]\ncorp=corp.example.com\nno equals\n", 2308,
         "canonicalization.ini:3: A key line has no '=': no equals"},
        {"broken profile file", "Road_Warrior.ini", "[Top Level]\nEnableLockdown=true\n[Network\nProxyHost=*\n", 2309,
         "Road_Warrior.ini:3: A section header has no ']': [Network"},
        {"broken user template", "usertemplate/Head_Office.ini", "\n[Top Level] x\n", 2310,
         "usertemplate/Head_Office.ini:2: Text follows the ']' of a section header: [Top Level] x"},
        {"text outside a section", "module.ini", "; defaults\nstray\n[Network]\n", 2311,
         "module.ini:2: Text outside a section, or an empty section name: stray"},
        {"two sections of one name", "regions.ini", "[Head Office]\nEnableRegion=yes\n[head office]\n", 2313,
         "regions.ini:3: Two sections are named Head Office."},
        {"two keys of one name", "regions.ini", "[Head Office]\nEnableRegion=yes\nenableregion=no\n", 2314,
         "regions.ini:3: Section Head Office has two keys named EnableRegion."},
        {"a value of 2048 characters", "regions.ini", "[Head Office]\nEnableRegion=yes\nDescription=" + long2048 + "\n",
         234, "regions.ini:3: A name or value of 2048 or more characters cannot be installed: it would not read back "
              "whole."},
        {"a preference of 2048 characters", "Road_Warrior.ini", "[Preferences]\nStart=" + long2048 + "\n", 234,
         "Road_Warrior.ini:2: A name or value of 2048 or more characters cannot be installed: it would not read back "
         "whole."},
        {"a section name of 10000 characters", "regions.ini", "[Head Office]\n[" + std::string(10000, 's') + "]\n", 234,
         "regions.ini:2: A name or value of 2048 or more characters cannot be installed: it would not read back "
         "whole."},
        {"a key name of 256 characters", "regions.ini",
         "[Head Office]\n[Head Office\\" + std::string(256, 'k') + "]\nk=1\n", 87,
         "regions.ini:2: A key name of more than 255 characters cannot be installed: the registry refuses it."},
        {"a section name starting with a backslash", "module.ini", "[Network]\n[\\Display]\nk=1\n", 161,
         "module.ini:2: A section name that starts with a backslash cannot be installed: the registry refuses it."},
    };
}

// Writes the broken directory's file into directory.
void Break(const std::string& directory, const BrokenDirectory& broken) {
    // Asks whether there is a content, not whether it is empty: an empty string would still write
    // an empty file, and only nullopt removes it.
    if (broken.content) {
        WriteFile(directory + "/" + broken.file, *broken.content);
    } else {
        fs::remove(directory + "/" + broken.file);
    }
}

// The problem's line with the directory in front, as the tool prints it:
// "@" in the message stands for the directory and "/".
std::string ProblemLine(const std::string& directory, const BrokenDirectory& broken) {
    // For a directory D the problem "module.ini: Cannot open file @module.ini" becomes
    // "D/module.ini: Cannot open file D/module.ini".
    std::string line = directory + "/" + broken.problem;
    // Rows without the mark skip the loop and only get the directory in front.
    for (size_t at = line.find('@'); at != std::string::npos; at = line.find('@', at)) {
        line.replace(at, 1, directory + "/");
    }
    return line;
}

// The success line goes to standard output and repeats the directory as it was given; standard
// error stays empty.
TEST_F(ImportTest, CheckPassesTheTestConfigurationAndTheSample) {
    auto before = Hives();
    for (const std::string& directory : {source_, std::string(ZEL_SAMPLE_DIR)}) {
        SCOPED_TRACE(directory);
        ToolResult result = Run({"import", "--check", directory});
        EXPECT_EQ(result.out, directory + ": the configuration installs.\n");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
    }
    EXPECT_EQ(Hives(), before);
}

TEST_F(ImportTest, CheckNeedsNoInstalledConfigurationAndWritesNoHive) {
    // Undoes the installation made by SetUp. A hive file that doesn't exist is no error for
    // remove.
    for (const std::string& hive : {registry_.machineHive(), registry_.usersHive(), registry_.userHive()}) {
        fs::remove(hive);
    }
    ToolResult result = Run({"import", "--check", source_});
    EXPECT_EQ(result.out, source_ + ": the configuration installs.\n");
    // A check that loaded the configuration in the usual way would have installed it and left hive
    // files behind.
    for (const std::string& hive : {registry_.machineHive(), registry_.usersHive(), registry_.userHive()}) {
        EXPECT_FALSE(FileExists(hive)) << hive;
    }
}

TEST_F(ImportTest, CheckNeedsNoAdministratorRights) {
    // Only root can start a child under another user, and the skip ends the test here.
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a child as another user";
    }
    // The child runs as nobody, with read access to the directory only: the
    // hives are root's and their directories closed to it.
    for (const auto& entry : fs::recursive_directory_iterator(source_)) {
        // Directories need the execute bit to be entered, files only the read bit.
        chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
    }
    // The iteration above yields what lies below source_ but not source_ itself, and the child
    // must also pass through the directory that contains it.
    for (const std::string& dir : {work_.path(), source_}) {
        chmod(dir.c_str(), 0755);
    }
    // Shuts the child out of the hives, so a check that needed them would fail here.
    chmod(registry_.registryDir().c_str(), 0700);
    auto before = Hives();
    // Takes the whole command line with the tool's path in front, unlike Run, which takes only the
    // arguments.
    ToolResult result = RunAsNobody({ZELCONF_PATH, "import", "--check", source_});
    EXPECT_EQ(result.out, source_ + ": the configuration installs.\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(Hives(), before);
}

// The check wants exactly one directory; none and two are tried.
TEST_F(ImportTest, CheckWithAWrongArgumentCountPrintsTheUsageLine) {
    auto before = Hives();
    // Both elements are spelled out as vectors because the list in a range loop needs one element
    // type.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"import", "--check"}, std::vector<std::string>{"import", "--check", "a", "b"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        ToolResult result = Run(args);
        EXPECT_EQ(result.out, kUsage);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 2);
    }
    EXPECT_EQ(Hives(), before);
}

// Each broken directory: the check names the problem and changes nothing;
// the replace refuses it with its number before anything is deleted.
TEST_F(ImportTest, BrokenDirectoriesAreNamedByTheCheckAndRefusedByTheReplace) {
    auto before = Hives();
    for (const BrokenDirectory& broken : BrokenDirectories()) {
        SCOPED_TRACE(broken.label);
        // Clears what the previous row wrote or removed, so that each row starts from the intact
        // configuration.
        fs::remove_all(source_);
        CopyTree(config_, source_);
        Break(source_, broken);
        const std::string line = ProblemLine(source_, broken);

        // The check leaves standard output empty and puts its finding on standard error, the
        // reverse of its success line.
        ToolResult checked = Run({"import", "--check", source_});
        EXPECT_EQ(checked.out, "");
        EXPECT_EQ(checked.err, line + "\n");
        EXPECT_EQ(checked.status, 1);

        ToolResult replaced = Run({"import", "--replace", "-f", source_});
        // The output is compared whole: had the tool begun to delete, a "Deleting settings" line
        // would stand before the error.
        EXPECT_EQ(replaced.out, "Error installing configuration. " + std::to_string(broken.error) + " - " + line + "\n");
        EXPECT_EQ(replaced.err, line + "\n");
        EXPECT_EQ(replaced.status, 1);
        // Inside the loop, so that the trace names the directory that changed a hive.
        EXPECT_EQ(Hives(), before);
    }
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kMachineRegions));
}

// Without any region's profile file the installation finds no lockdown
// profiles and fails as a whole (2322): the replace must not delete first.
TEST_F(ImportTest, ADirectoryWithoutProfileFilesDoesNotInstall) {
    // Only the administrator profiles go; the files in usertemplate stay and don't count as
    // profiles here.
    for (const char* profile : {"All_Regions.ini", "Unknown_Region.ini", "Head_Office.ini", "Road_Warrior.ini"}) {
        fs::remove(source_ + "/" + profile);
    }
    auto before = Hives();
    // The problem concerns the directory as a whole, so it is charged to regions.ini without a
    // line number.
    const std::string line =
        source_ + "/regions.ini: No region has its lockdown profile file in the directory; the installation needs at "
                  "least one.";
    ToolResult checked = Run({"import", "--check", source_});
    EXPECT_EQ(checked.err, line + "\n");
    EXPECT_EQ(checked.status, 1);
    ToolResult replaced = Run({"import", "--replace", "-f", source_});
    EXPECT_EQ(replaced.out, "Error installing configuration. 2322 - " + line + "\n");
    EXPECT_EQ(Hives(), before);
}

// Three files are wrong at once and all three problems are expected: the check doesn't stop at the
// first. The order is module.ini, regions.ini and then the profile files.
TEST_F(ImportTest, CheckReportsEveryProblemInFileOrder) {
    WriteFile(source_ + "/module.ini", "[Network]\nbroken\n");
    // The slash in "a/b" is enough for the name to be refused. Branch and Other share a profile,
    // which would show twice if each region's profile were read separately.
    WriteFile(source_ + "/regions.ini",
              "[Head Office]\nLockdownProfile=a/b\n[Branch]\nLockdownProfile=Road Warrior\n[Other]\n"
              "LockdownProfile=Road Warrior\n");
    WriteFile(source_ + "/Road_Warrior.ini", "[Network\n");
    ToolResult result = Run({"import", "--check", source_});
    EXPECT_EQ(result.out, "");
    // The profile two regions share is named once.
    EXPECT_EQ(result.err, source_ + "/module.ini:2: A key line has no '=': broken\n" + source_ +
                              "/regions.ini:2: The lockdown profile \"a/b\" of region \"Head Office\" would be read "
                              "from outside the configuration directory.\n" +
                              source_ + "/Road_Warrior.ini:1: A section header has no ']': [Network\n");
}

// Every command that reads an INI file names a parse error on standard
// error, as FILE:LINE: message with the file as the user gave or joined
// it; standard output is what the command prints without that line.
TEST_F(ImportTest, ParseErrorsAreNamedOnStandardErrorByEveryReadingCommand) {
    const std::string broken = "; a profile\n\n[Network\nProxyHost=*\n";
    const std::string message = ":3: A section header has no ']': [Network\n";
    // The listing of the intact configuration, installed afresh below.
    const std::string listing = Run({"region", "--list"}).out;
    // The first row shows that a broken profile doesn't spoil the listing of regions: standard
    // output equals that of the intact configuration and only standard error tells of the fault.
    // In the two rows with broken.ini the working directory is intact, so their message concerns
    // the imported file alone.
    struct Case {
        const char* label;
        std::string target;  // the file made broken (the first installation reads the working directory)
        std::vector<std::string> args;
        std::string out;
        std::string err;
    } const cases[] = {
        {"first installation", configFile("Road_Warrior.ini"), {"region", "--list"}, listing,
         "Road_Warrior.ini" + message},
        {"region --import", configFile("broken.ini"), {"region", "--import", "broken.ini"},
         "Error importing Regions, error = 1\n", "broken.ini" + message},
        {"lockdownprofile --import", configFile("broken.ini"), {"lockdownprofile", "--import", "admin", "X", "broken.ini"},
         "Error loading Lockdown Profile, err = 2309\n", "broken.ini" + message},
        {"import --replace", source_ + "/regions.ini", {"import", "--replace", "-f", source_},
         "Error installing configuration. 2309 - " + source_ + "/regions.ini" + message,
         source_ + "/regions.ini" + message},
        {"import --check", source_ + "/usertemplate/Road_Warrior.ini", {"import", "--check", source_}, "",
         source_ + "/usertemplate/Road_Warrior.ini" + message},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Both directories are rebuilt for each row, and source_ is copied before the target is
        // broken, so only one file is bad.
        fs::remove_all(config_);
        CopyTree(std::string(ZEL_TEST_DATA_DIR) + "/commands/config", config_);
        fs::remove_all(source_);
        CopyTree(config_, source_);
        // Without hives the command has to install again, which the first row depends on.
        fs::remove(registry_.machineHive());
        fs::remove(registry_.userHive());
        // Comes last, because the copies above would overwrite it.
        WriteFile(c.target, broken);
        ToolResult result = Run(c.args);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
    }
}

TEST_F(ImportTest, AnOverlongDirectoryIsRefusedOnStandardError) {
    auto before = Hives();
    // One character over the limit of 258 that the message names. The directory needn't exist: the
    // length is refused with its own message and not as a missing file.
    ToolResult result = Run({"import", "--replace", "-f", std::string(259, 'd')});
    EXPECT_EQ(result.status, 1);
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
    // The child has to create its user hive below this directory, which it can do only as its
    // owner.
    ASSERT_EQ(chown(home.c_str(), 65534, 65534), 0);
    // The child must pass through all of these to reach the source, its working directory and the
    // machine hive.
    for (const std::string& dir : {work_.path(), config_, source_, registry_.root(), registry_.registryDir()}) {
        chmod(dir.c_str(), 0755);
    }
    // Also reaches the child's home, which it still may write as owner under mode 0755.
    for (const auto& entry : fs::recursive_directory_iterator(work_.path())) {
        chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
    }
    // Readable for the child but not writable, so deleting in HKLM fails while loading the hive
    // works.
    chmod(registry_.machineHive().c_str(), 0644);
    auto machineBefore = ReadFile(registry_.machineHive());

    ToolOptions options;
    options.workingDir = config_;
    // Sends the child's user hive into the directory made above; the last expectation looks for it
    // there.
    options.extraEnv = {"XDG_CONFIG_HOME=" + home, "HOME=" + home};
    ToolResult result = RunAsNobody({ZELCONF_PATH, "import", "--replace", "-f", source_}, options);
    // The refusal in HKLM is only a warning in the middle of the run: the user's part is deleted
    // and imported all the same.
    EXPECT_EQ(result.out,
              "Deleting settings in HKLM\n"
              "Warning: Access denied trying to delete HKLM subkeys. Processing HKCU settings.\n"
              "Deleting settings in HKCU\n"
              "Importing from files\n");
    // The machine-wide part was not replaced: a failure, and what it needs.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "zelconf: error 5: Access is denied. Changing the machine-wide configuration needs administrator "
              "rights: run the command with sudo, or add --RunAsAdmin.\n");
    EXPECT_EQ(ReadFile(registry_.machineHive()), machineBefore);
    // Shows that the user's part was really written and not just announced.
    EXPECT_TRUE(FileExists(home + "/zelclient/user.reg"));
}

TEST_F(ImportTest, RemoveDeletesTheClientTreeUnderEveryRoot) {
    // A root that holds nothing of the client (here HKU) is reported and is
    // no failure; a removal that finds nothing under any root is.
    ToolResult result = Run({"import", "--remove"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out,
              "Deleting settings in HKU\n"
              "Could not delete (HKU\\.DEFAULT) .DEFAULT\\Software\\Tarvon (error 2)\n"
              "Deleting settings in HKLM\n"
              "Deleting settings in HKCU\n");
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kEngine));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kMaker));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kMaker));
    // The removal stops at the maker key and leaves its parent in place.
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, WSTR("Software")));

    // Nothing is left to remove: every root reports its missing maker key.
    ToolResult again = Run({"import", "--remove"});
    // Error 2 is the Win32 code for a key that isn't found.
    EXPECT_EQ(again.out,
              "Deleting settings in HKU\n"
              "Could not delete (HKU\\.DEFAULT) .DEFAULT\\Software\\Tarvon (error 2)\n"
              "Deleting settings in HKLM\n"
              "Could not delete (HKLM) Software\\Tarvon (error 2)\n"
              "Deleting settings in HKCU\n"
              "Could not delete (HKCU) Software\\Tarvon (error 2)\n");
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "");
}

TEST_F(ImportTest, RemoveKeepsAMakerKeyThatHoldsSomethingElse) {
    // Drops this process's view of the registry, so that the new key is added to what the tool
    // installed in SetUp.
    PlatformSeam_resetRegistry();
    HKEY other = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, WSTR("Software\\Tarvon\\Other Product"), 0, nullptr, 0,
                              KEY_WRITE, nullptr, &other, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(other);
    // The tool is a separate process and learns of the key only through the hive files, so it must
    // be written out before the run.
    ASSERT_EQ(PlatformRegistry_commit(), 0);

    Run({"import", "--remove"});
    // The client's own key goes while its neighbour stays, so the maker key above them is kept.
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, WSTR("Software\\Tarvon\\ZEL Client")));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, WSTR("Software\\Tarvon\\Other Product")));
}


TEST_F(ImportTest, ExportImportExportGivesTheSameFiles) {
    // Exports go to first and second; staged is a copy to be completed, so that first stays as
    // exported for the comparison at the end.
    std::string first = work_.file("first"), second = work_.file("second"), staged = work_.file("staged");
    ASSERT_EQ(Run({"export", first}).status, 0);
    // An export holds the regions and profiles; the module defaults come
    // from the original directory.
    CopyTree(first, staged);
    // Without module.ini the import would be refused with 2306, as the table of broken directories
    // shows.
    fs::copy_file(configFile("module.ini"), staged + "/module.ini");
    fs::copy_file(configFile("canonicalization.ini"), staged + "/canonicalization.ini");

    // Into empty hives.
    fs::remove(registry_.machineHive());
    fs::remove(registry_.userHive());
    ToolResult imported = Run({"import", "--replace", "-f", staged});
    // The deletion lines appear for empty hives too, and finding nothing to delete is no error
    // here.
    ASSERT_EQ(imported.out, "Deleting settings in HKLM\nDeleting settings in HKCU\nImporting from files\n");
    ASSERT_EQ(Run({"export", second}).status, 0);
    // Files sorts by relative path and pairs each path with its content, so a missing, extra or
    // differing file makes the lists unequal.
    EXPECT_EQ(Files(first), Files(second));
}

}  // namespace
}  // namespace zeltest
