// The console tool's exit status over the commands' paths, run through the
// built zelconf on a copy of the sample configuration: 0 when the command
// did what it was asked, 1 when it failed or found nothing of what it was
// named, 2 when its line was not understood. And the line on standard error
// that names a Windows error a command failed with.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace {

using zeltest::ReadFile;
using zeltest::RegistrySandbox;
using zeltest::RunZelconf;
using zeltest::TempDir;
using zeltest::ToolOptions;
using zeltest::ToolResult;
using Arguments = std::vector<std::string>;
namespace fs = std::filesystem;

// Compared with the whole of standard error, so an extra line or a changed word fails the test.
constexpr char kAccessDeniedLine[] =
    "zelconf: error 5: Access is denied. Changing the machine-wide configuration needs administrator rights: run "
    "the command with sudo, or add --RunAsAdmin.\n";
// Searched for within standard error, because the hive's own message comes before it.
constexpr char kCorruptHiveLine[] =
    "zelconf: error 1009: The configuration registry database is corrupt. Nothing was written. Mend or restore the "
    "hive file named above at the line given, then run the command again.\n";

// Each test gets a new fixture with its own registry, work folder and sample copy, so nothing one
// test installs reaches the next.
class ExitStatusTest : public ::testing::Test {
protected:
    ExitStatusTest() { zeltest::CopyTree(ZEL_SAMPLE_DIR, sample_); }

    // Runs in the sample folder, so that relative names such as regions.ini and "." mean the
    // sample. With an empty input the tool meets end of file at once.
    ToolResult run(const Arguments& args, const std::string& input = {}) {
        ToolOptions options;
        options.workingDir = sample_;
        options.input = input;
        return RunZelconf(args, options);
    }

    RegistrySandbox registry_;
    TempDir work_;
    // Must stay below work_: members are initialised in the order of their declaration, and this
    // path is made from work_.
    std::string sample_ = work_.file("sample");
};

// A command line without the program's name, and the status it must give. The input is the answer
// on standard input: import --replace . gives 1 after n and 0 after y.
struct StatusCase {
    Arguments args;
    int status;
    std::string input = {};
};

// The rows run in order on one registry: the first installs the sample, the
// last ones change and remove what it installed.
TEST_F(ExitStatusTest, EveryCommandsPaths) {
    const std::string exported = work_.file("exported");
    // The folder "missing" is not created, so the export has nowhere to go. That stops root too,
    // whom file permissions would not.
    const std::string unwritable = work_.file("missing/exported");
    // State passes from row to row. The early listings need what the first row installed, the
    // profile Copy must be imported before it can be removed, and import --remove gives 0 the
    // first time and 1 the second. A new row that changes the registry belongs among the last
    // ones, or the rows after it see another configuration. An empty argument list runs the tool
    // with no arguments.
    const StatusCase cases[] = {
        // Listings and exports of what is there, and help.
        {{"region", "--list"}, 0},
        {{"--help"}, 0},
        {{"region", "--help"}, 0},
        {{"region", "--list", "Head Office"}, 0},
        {{"region", "--list", "--help"}, 0},
        {{"region", "--export"}, 0},
        {{"region", "--export", "Head Office"}, 0},
        {{"region", "--export", "--help"}, 0},
        {{"lockdownprofile", "--help"}, 0},
        {{"lockdownprofile", "--list", "--all"}, 0},
        {{"lockdownprofile", "--list", "user", "admin"}, 0},
        {{"lockdownprofile", "--list", "Corporate"}, 0},
        {{"lockdownprofile", "--list", "--toplevel", "Corporate"}, 0},
        {{"lockdownprofile", "--export", "admin", "Corporate"}, 0},
        {{"lockdownprofile", "--export", "user", "Road Warrior"}, 0},
        {{"lockdownprofile", "--export", "--help"}, 0},
        {{"defaults", "--help"}, 0},
        {{"defaults", "--list"}, 0},
        {{"defaults", "--list", "TDSSL"}, 0},
        {{"defaults", "--export"}, 0},
        {{"defaults", "--list", "--help"}, 0},
        {{"export", exported}, 0},
        {{"export", "--help"}, 0},
        {{"import", "--help"}, 0},
        {{"import", "--merge"}, 0},
        {{"import", "--legacyupgrade"}, 0},
        {{"import", "--replace", "--help"}, 0},
        // Nothing found of what was named, and failures.
        {{"region", "--list", "Nowhere"}, 1},
        {{"region", "--list", "head office"}, 1},
        {{"region", "--export", "Nowhere"}, 1},
        {{"region", "--import", "missing.ini"}, 1},
        {{"region", "--remove", "Nowhere"}, 1},
        {{"lockdownprofile", "--list", "Nowhere"}, 1},
        {{"lockdownprofile", "--list", "--all", "Nowhere"}, 1},
        {{"lockdownprofile", "--export", "admin", "Nowhere"}, 1},
        {{"lockdownprofile", "--import", "admin", "Copy", "missing.ini"}, 1},
        {{"lockdownprofile", "--remove", "admin", "Nowhere"}, 1},
        {{"defaults", "--list", "Nowhere"}, 1},
        {{"defaults", "--list", "TDSSL", "Nowhere"}, 1},
        {{"defaults", "--export", "Nowhere"}, 1},
        {{"export", unwritable}, 1},
        {{"import", "--replace", "-f", "nowhere"}, 1},
        {{"import", "--replace", "."}, 1, "n\n"},
        // Lines not understood.
        {{}, 2},
        {{"bogus"}, 2},
        {{"Region", "--list"}, 2},
        {{"region"}, 2},
        {{"region", "--bogus"}, 2},
        {{"region", "--import"}, 2},
        {{"region", "--export", "a", "b"}, 2},
        {{"region", "--remove"}, 2},
        {{"lockdownprofile"}, 2},
        {{"lockdownprofile", "--bogus"}, 2},
        {{"lockdownprofile", "--export"}, 2},
        {{"lockdownprofile", "--export", "admin"}, 2},
        {{"lockdownprofile", "--export", "bogus", "Corporate"}, 2},
        {{"lockdownprofile", "--import", "admin", "Copy"}, 2},
        {{"lockdownprofile", "--import", "admin", "Copy", "--merge", "Corporate.ini"}, 2},
        {{"lockdownprofile", "--remove", "admin"}, 2},
        {{"defaults"}, 2},
        {{"defaults", "--bogus"}, 2},
        {{"defaults", "--list", "TDSSL", "Key", "extra"}, 2},
        {{"export"}, 2},
        {{"export", exported, "extra"}, 2},
        {{"import"}, 2},
        {{"import", "bogus"}, 2},
        {{"import", "--replace"}, 2},
        {{"import", "--replace", "-f", "-f", "."}, 2},
        // Changes that succeed.
        {{"region", "--import", "regions.ini"}, 0},
        {{"lockdownprofile", "--import", "admin", "Copy", "Corporate.ini"}, 0},
        {{"lockdownprofile", "--remove", "admin", "Copy"}, 0},
        {{"region", "--remove", "Partner Extranet"}, 0},
        {{"import", "--replace", "."}, 0, "y\n"},
        {{"import", "--replace", "-f", "-all", "."}, 0},
        {{"import", "--remove"}, 0},
        // Nothing is left to remove.
        {{"import", "--remove"}, 1},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        ToolResult result = run(c.args, c.input);
        // EXPECT lets the remaining rows run, but a change that failed can upset later rows too,
        // so start from the first failure.
        EXPECT_EQ(result.status, c.status) << result.out << result.err;
    }
}

// An administrator's --RunAsAdmin runs the tool again directly; its status
// is the relaunched tool's.
TEST_F(ExitStatusTest, ARelaunchGivesTheRelaunchedToolsStatus) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    // The flag may stand last or first, and each of the three statuses has to come through the
    // relaunch unchanged.
    const StatusCase cases[] = {
        {{"region", "--list", "--RunAsAdmin"}, 0},
        {{"region", "--list", "Nowhere", "--RunAsAdmin"}, 1},
        {{"--RunAsAdmin", "region", "--bogus"}, 2},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(run(c.args).status, c.status);
    }
}

TEST_F(ExitStatusTest, ACorruptHiveIsNamedWithWhatToDo) {
    ASSERT_EQ(run({"region", "--list"}).status, 0);
    const std::string hive = registry_.machineHive();
    // The added line opens a key with [ and never closes it. The listing above came first so that
    // there is an installed hive to damage.
    zeltest::WriteFile(hive, ReadFile(hive) + "[HKEY_LOCAL_MACHINE\\Broken\n");
    // Read after the damage: the commands must leave the broken file byte for byte as it is, even
    // import --replace -f.
    const std::string before = ReadFile(hive);
    for (const Arguments& args : {Arguments{"region", "--list"}, Arguments{"lockdownprofile", "--list"},
                                  Arguments{"import", "--replace", "-f", "."}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        ToolResult result = run(args);
        EXPECT_EQ(result.status, 1);
        // The hive's own line names the file and line; the command's line
        // follows it, once however many steps met the corrupt hive.
        EXPECT_EQ(result.err.rfind(hive + ":", 0), 0u) << result.err;
        const size_t named = result.err.find(kCorruptHiveLine);
        EXPECT_NE(named, std::string::npos) << result.err;
        // Searches on from just past the first hit. Had there been none, npos + 1 is 0 and the
        // whole text is searched again, so only the check above fails.
        EXPECT_EQ(result.err.find(kCorruptHiveLine, named + 1), std::string::npos) << result.err;
        EXPECT_EQ(ReadFile(hive), before);
    }
}

// A user without rights on the machine-wide configuration is told what it
// needs.
TEST_F(ExitStatusTest, AccessDeniedSaysWhatItNeeds) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
    if (access(zeltest::kSetprivPath, X_OK) != 0) GTEST_SKIP() << "needs setpriv to drop root";
    // Run as root, this installs the Corporate profile that the second command below tries to
    // remove.
    ASSERT_EQ(run({"region", "--list"}).status, 0);
    // The child gets a configuration home it owns, so that the refusal concerns the machine-wide
    // hive and not its own.
    const std::string home = work_.file("nobody");
    fs::create_directories(home);
    ASSERT_EQ(chown(home.c_str(), 65534, 65534), 0);
    // mkdtemp makes directories with mode 0700, which would keep the other user out. With 0755 and
    // 0644 it can enter and read, but not write what root owns.
    for (const auto& entry : fs::recursive_directory_iterator(work_.path())) {
        chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
    }
    // The iterator does not visit the work folder itself, and the registry lies in another
    // TempDir, so these are opened separately.
    for (const std::string& dir : {work_.path(), registry_.root(), registry_.registryDir()}) {
        chmod(dir.c_str(), 0755);
    }
    const std::string before = ReadFile(registry_.machineHive());
    ToolOptions options;
    options.workingDir = sample_;
    // Replaces the sandbox's XDG_CONFIG_HOME for the child. ZEL_REGISTRY_DIR is still inherited,
    // so it meets the same machine hive.
    options.extraEnv = {"XDG_CONFIG_HOME=" + home, "HOME=" + home};
    for (const Arguments& args : {Arguments{"lockdownprofile", "--import", "admin", "Copy", "Corporate.ini"},
                                  Arguments{"lockdownprofile", "--remove", "admin", "Corporate"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        // run() would start the tool as root; RunAsNobody needs the program's path in front of the
        // arguments.
        Arguments all{ZELCONF_PATH};
        all.insert(all.end(), args.begin(), args.end());
        ToolResult result = zeltest::RunAsNobody(all, options);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, kAccessDeniedLine);
        EXPECT_EQ(ReadFile(registry_.machineHive()), before);
    }
}

}  // namespace
