// The built console tool, run as a child process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_env.h"
#include "zelconfsdll/stand_in_sudo.h"
#include "zelconfsdll/zelconf_output.h"

namespace {

using zeltest::kFullUsage;
using zeltest::kUsageLine;
using zeltest::RunAsNobody;
using zeltest::RunProgram;
using zeltest::RunZelconf;
using zeltest::StandInSudo;
using zeltest::TempDir;
using zeltest::ToolOptions;
using zeltest::ToolResult;
using Arguments = std::vector<std::string>;
namespace fs = std::filesystem;

// Where the tool finds itself: beside its library.
std::string toolPath() {
    return fs::canonical(ZELCONF_PATH).string();
}

// Runs the tool without administrator rights: under the user nobody when
// the tests run as root, else as they are.
ToolResult runUnprivileged(const Arguments& args, const ToolOptions& options) {
    if (geteuid() != 0) return RunZelconf(args, options);
    Arguments all{toolPath()};
    all.insert(all.end(), args.begin(), args.end());
    return RunAsNobody(all, options);
}

ToolOptions withPath(const StandInSudo& sudo) {
    ToolOptions options;
    options.extraEnv.push_back(sudo.pathEntry());
    return options;
}

TEST(ZelconfTest, PrintsTheUsageText) {
    ToolResult help = RunZelconf({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, kFullUsage);
    EXPECT_EQ(help.err, "");

    for (const Arguments& args : {Arguments{}, Arguments{"REGION"}, Arguments{"region "}, Arguments{"", "--help"}}) {
        SCOPED_TRACE(args.empty() ? "no arguments" : "[" + args[0] + "]");
        ToolResult usage = RunZelconf(args);
        // No command word it knows: the line was not understood.
        EXPECT_EQ(usage.status, 2);
        EXPECT_EQ(usage.out, kUsageLine);
    }
}

TEST(ZelconfTest, VersionNamesTheToolAndItsVersion) {
    ToolResult version = RunZelconf({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("zelconf ") + ZEL_PROJECT_VERSION + "\n");
    EXPECT_EQ(version.err, "");
}

TEST(ZelconfTest, ATooLongLineIsRefused) {
    // The tool's path, a blank and the argument: 780 characters or more.
    std::string argument(780, 'x');
    ToolResult result = RunZelconf({argument});
    EXPECT_EQ(result.status, 87);
    EXPECT_EQ(result.out, kUsageLine);
}

TEST(ZelconfTest, TheHostIsTheToolByItsFileNameWhateverItsCase) {
    TempDir dir;
    fs::path build = fs::path(ZELCONF_PATH).parent_path();
    for (const char* library : {ZEL_LIBRARY_SONAME, ZEL_LOGGING_SONAME}) {
        fs::copy_file(build / library, fs::path(dir.path()) / library);
    }
    fs::copy_file(ZELCONF_PATH, dir.file("ZELCONF"));
    fs::copy_file(ZELCONF_PATH, dir.file("zelconf2"));

    // The console tool's line goes on unchanged: "--help" is the command word.
    ToolResult upper = RunProgram({dir.file("ZELCONF"), "--help"});
    EXPECT_EQ(upper.status, 0);
    EXPECT_EQ(upper.out, kFullUsage);
    // Another host gets the tool's path put in front: its own path becomes
    // the command word.
    ToolResult other = RunProgram({dir.file("zelconf2"), "--help"});
    EXPECT_EQ(other.status, 2);
    EXPECT_EQ(other.out, kUsageLine);
}

struct RelaunchCase {
    Arguments args;
    Arguments relaunched;  // what the elevated tool gets
    int exitCode;
};

TEST(ZelconfTest, RunAsAdminRelaunchesTheToolThroughSudoWithoutItsPath) {
    if (geteuid() == 0 && access(zeltest::kSetprivPath, X_OK) != 0) GTEST_SKIP() << "needs setpriv to drop root";
    const RelaunchCase cases[] = {
        {{"region", "--list", "--RunAsAdmin"}, {"region", "--list"}, 0},
        {{"region", "--RunAsAdmin", "--list"}, {"region", "--list"}, 5},
        {{"--RunAsAdmin"}, {}, 0},
        {{"--RunAsAdminX", "y"}, {"y"}, 0},
        {{"a b", "c\"d", "", "\"", "x", "--RunAsAdmin"}, {"a b", "c\"d", "", "\"", "x"}, 0},
    };
    for (const RelaunchCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        StandInSudo sudo(c.exitCode);
        ToolResult result = runUnprivileged(c.args, withPath(sudo));
        EXPECT_EQ(result.status, c.exitCode);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(sudo.argumentsOf(toolPath()), c.relaunched);
    }
}

TEST(ZelconfTest, TheRelaunchedToolsOutputReachesTheCaller) {
    if (geteuid() == 0 && access(zeltest::kSetprivPath, X_OK) != 0) GTEST_SKIP() << "needs setpriv to drop root";
    StandInSudo sudo(-1, toolPath());
    ToolResult result = runUnprivileged({"--RunAsAdmin", "--help"}, withPath(sudo));
    EXPECT_EQ(sudo.argumentsOf(toolPath()), Arguments{"--help"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, kFullUsage);
}

// Through sudo, the relaunched tool's own exit status is the caller's.
TEST(ZelconfTest, TheRelaunchedToolsExitStatusReachesTheCaller) {
    if (geteuid() == 0 && access(zeltest::kSetprivPath, X_OK) != 0) GTEST_SKIP() << "needs setpriv to drop root";
    const struct {
        Arguments args;
        int status;
    } cases[] = {
        {{"--RunAsAdmin", "--help"}, 0},
        {{"--RunAsAdmin", "bogus"}, 2},
        {{"region", "--RunAsAdmin"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        StandInSudo sudo(-1, toolPath());
        ToolResult result = runUnprivileged(c.args, withPath(sudo));
        EXPECT_TRUE(sudo.called());
        EXPECT_EQ(result.status, c.status);
    }
}

TEST(ZelconfTest, AnAdministratorRelaunchesTheToolWithoutSudo) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    StandInSudo sudo(7);
    ToolResult result = RunZelconf({"--help", "--RunAsAdmin"}, withPath(sudo));
    EXPECT_FALSE(sudo.called());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, kFullUsage);
}

}  // namespace
