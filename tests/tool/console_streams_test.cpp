// What the built tool does with its standard streams: progress on a
// terminal's standard error and nowhere else, and an export whose files are
// complete when standard output is a pipe nobody reads.
#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace {

using zeltest::FileExists;
using zeltest::ReadFile;
using zeltest::RegistrySandbox;
using zeltest::RunProgram;
using zeltest::RunZelconf;
using zeltest::TempDir;
using zeltest::ToolOptions;
using zeltest::ToolResult;
namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
constexpr int kBigRegions = 8000;  // the sanitizers make the work ten times slower
#else
constexpr int kBigRegions = 60000;
#endif

class ConsoleStreamsTest : public ::testing::Test {
protected:
    ConsoleStreamsTest() {
        zeltest::CopyTree(ZEL_SAMPLE_DIR, sample_);
        options_.workingDir = sample_;
    }

    RegistrySandbox registry_;
    TempDir work_;
    std::string sample_ = work_.file("sample");
    ToolOptions options_;
};

// A regions.ini of many regions, which takes seconds to install.
std::string bigRegions(int count, bool enabled) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        const std::string name = "Region " + std::to_string(i);
        text += "[" + name + "]\nEnableRegion=" + (enabled ? "Yes" : "No") + "\nLockdownProfile=Corporate\n[" +
                name + "\\Evidence]\nServerAddress=*.r" + std::to_string(i) + ".example.com\n";
    }
    return text;
}

TEST_F(ConsoleStreamsTest, ProgressShowsOnATerminalAndNowhereElse) {
    ASSERT_EQ(RunZelconf({"region", "--list"}, options_).status, 0);
    zeltest::WriteFile(work_.file("big.ini"), bigRegions(kBigRegions, false));
    const std::string total = std::to_string(2 * kBigRegions) + " sections";

    // Not a terminal: standard error stays empty.
    ToolResult quiet = RunZelconf({"region", "--import", work_.file("big.ini")}, options_);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");

    // On a pseudo-terminal (standard output goes elsewhere): the line
    // rewritten in place with the file and the sections done of the total.
    const auto started = std::chrono::steady_clock::now();
    ToolResult shown = RunProgram({"/usr/bin/script", "-qec",
                                   std::string(ZELCONF_PATH) + " region --import '" + work_.file("big.ini") +
                                       "' >/dev/null",
                                   "/dev/null"},
                                  options_);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(shown.status, 0) << shown.out;
    if (elapsed < std::chrono::milliseconds(1300)) {
        GTEST_SKIP() << "the import ran too fast for progress to show";
    }
    EXPECT_NE(shown.out.find("\r" + work_.file("big.ini") + ": "), std::string::npos) << shown.out.substr(0, 200);
    EXPECT_NE(shown.out.find(" of " + total), std::string::npos) << shown.out.substr(0, 200);
    // The line is erased at the end: nothing of it is left after the last \r.
    const size_t last = shown.out.rfind('\r');
    ASSERT_NE(last, std::string::npos);
    EXPECT_EQ(shown.out.find_first_not_of(" \r\n", last), std::string::npos);
}

// Runs the tool with args and a standard output whose reader is gone, so
// that every write to it fails with EPIPE. Returns the exit status, or 128
// and the signal's number when a signal ended it.
int runWithClosedOutput(const std::vector<std::string>& args, const std::string& directory) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return -1;
    close(pipeEnds[0]);
    pid_t child = fork();
    if (child == 0) {
        // As a shell starts a pipeline: SIGPIPE as the system leaves it,
        // whatever this test program does with it.
        signal(SIGPIPE, SIG_DFL);
        dup2(pipeEnds[1], STDOUT_FILENO);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        if (chdir(directory.c_str()) != 0) _exit(126);
        std::vector<char*> argv{const_cast<char*>(ZELCONF_PATH)};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(ZELCONF_PATH, argv.data());
        _exit(127);
    }
    close(pipeEnds[1]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(ConsoleStreamsTest, AnExportIsCompleteWhenNobodyReadsItsOutput) {
    // Enough regions with profiles that the export's own lines fill the
    // output buffer many times over.
    zeltest::WriteFile(sample_ + "/regions.ini", ReadFile(sample_ + "/regions.ini") + bigRegions(300, true));
    ASSERT_EQ(RunZelconf({"region", "--list"}, options_).status, 0);
    const std::string expected = work_.file("expected");
    ASSERT_EQ(RunZelconf({"export", expected}, options_).status, 0);

    const std::string exported = work_.file("exported");
    EXPECT_EQ(runWithClosedOutput({"export", exported}, sample_), 0);
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(expected)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        const std::string relative = fs::relative(entry.path(), expected).string();
        SCOPED_TRACE(relative);
        const std::string path = exported + "/" + relative;
        ASSERT_TRUE(FileExists(path));
        EXPECT_FALSE(ReadFile(path).empty());
        EXPECT_EQ(ReadFile(path), ReadFile(entry.path().string()));
    }
    EXPECT_GT(files, 2u);
}

}  // namespace
