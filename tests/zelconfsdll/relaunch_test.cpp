#include "zelconfsdll/relaunch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform_seams.h"
#include "platform/zel_platform.h"
#include "support/test_env.h"
#include "zelconfsdll/stand_in_sudo.h"

namespace {

using zeltest::FileExists;
using zeltest::PathGuard;
using zeltest::StandInSudo;
using zeltest::TempDir;
using zeltest::WriteFile;
using Arguments = std::vector<std::string>;

// A program at a path of exactly pathLength characters that records its
// arguments (each ended by a NUL) and runs the shell text `then`.
class RecordingProgram {
public:
    explicit RecordingProgram(size_t pathLength, const std::string& then = "exit 0") {
        std::string directory = dir_.path() + "/";
        size_t fixed = directory.size() + std::string("/run").size();
        // Strictly less, so that at least one 'd' remains for the directory's name. With an
        // 11-character temporary directory and a pathLength of 200, fixed is 12 + 4 = 16 and 184
        // 'd' follow.
        EXPECT_LT(fixed, pathLength) << "temporary directory too long for this test";
        directory += std::string(pathLength - fixed, 'd');
        path_ = directory + "/run";
        // Recording comes before `then`, so the record exists whatever exit code `then` gives.
        WriteFile(path_, zeltest::RecordArgumentsScript(record()) + then + "\n");
        chmod(path_.c_str(), 0755);
    }
    const std::string& path() const { return path_; }
    // The script's redirection creates the record even when there are no arguments, so its
    // existence alone shows a start.
    bool ran() const { return FileExists(record()); }
    Arguments arguments() const { return zeltest::RecordedArguments(record()); }

private:
    std::string record() const { return dir_.file("record"); }
    TempDir dir_;
    std::string path_;
};

int32_t runAndWait(const std::string& file, const std::string& parameters) {
    return RunProgram(file.c_str(), parameters.c_str(), CREATE_NO_WINDOW, nullptr, true, INFINITE);
}

TEST(RunProgramTest, NothingToStartIsInvalid) {
    EXPECT_EQ(RunProgram(nullptr, nullptr, 0, nullptr, true, INFINITE), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RunProgram("", "", 0, nullptr, true, INFINITE), ERROR_INVALID_PARAMETER);
}

TEST(RunProgramTest, TheQuotedProgramABlankAndTheParametersMustFitIn260Characters) {
    PlatformSeam_setAdministrator(1);
    RecordingProgram program(200);
    ASSERT_EQ(program.path().size(), 200u);

    // 200 + 57 + 4 = 261: refused before anything starts.
    std::string tooLong = "p" + std::string(55, 'q') + "r";
    ASSERT_EQ(tooLong.size(), 57u);
    EXPECT_EQ(runAndWait(program.path(), tooLong), ERROR_BUFFER_OVERFLOW);
    EXPECT_FALSE(program.ran());

    // 200 + 56 + 4 = 260: started, and its parameters split into arguments.
    std::string fits = "region --list \"two words\" " + std::string(56 - 26, 'x');
    // The literal part has 26 characters, quotes included, and 30 'x' fill it up to 56.
    ASSERT_EQ(fits.size(), 56u);
    EXPECT_EQ(runAndWait(program.path(), fits), 0);
    EXPECT_EQ(program.arguments(), (Arguments{"region", "--list", "two words", std::string(30, 'x')}));
}

TEST(RunProgramTest, GivesBackTheProgramsExitCode) {
    PlatformSeam_setAdministrator(1);
    RecordingProgram fails(80, "exit 5");
    EXPECT_EQ(runAndWait(fails.path(), "x"), 5);
    RecordingProgram succeeds(80, "exit 0");
    EXPECT_EQ(runAndWait(succeeds.path(), ""), 0);
    // A program that never ran would also give an empty list; the 0 above is what shows that it
    // did.
    EXPECT_EQ(succeeds.arguments(), Arguments{});
}

TEST(RunProgramTest, AProgramThatCannotStartGivesTheSystemsError) {
    PlatformSeam_setAdministrator(1);
    TempDir dir;
    EXPECT_EQ(runAndWait(dir.file("missing"), "x"), ERROR_FILE_NOT_FOUND);
}

TEST(RunProgramTest, AnElevatedProcessStartsTheProgramWithoutAVerb) {
    ASSERT_TRUE(IsVistaOrLater());
    // 7 differs from the program's 3, so the result tells which of the two ran.
    StandInSudo sudo(7);
    PathGuard path(sudo);
    RecordingProgram program(80, "exit 3");
    PlatformSeam_setAdministrator(1);
    EXPECT_EQ(runAndWait(program.path(), "--help"), 3);
    EXPECT_TRUE(program.ran());
    EXPECT_FALSE(sudo.called());
    // The real identity: root runs with the full token too.
    if (geteuid() == 0) {
        PlatformSeam_setAdministrator(-1);
        EXPECT_EQ(runAndWait(program.path(), "--help"), 3);
        EXPECT_FALSE(sudo.called());
    }
}

TEST(RunProgramTest, ALimitedProcessAsksForElevationThroughSudo) {
    StandInSudo sudo(5);
    PathGuard path(sudo);
    RecordingProgram program(80);
    PlatformSeam_setAdministrator(0);
    EXPECT_EQ(runAndWait(program.path(), "region --list \"a b\""), 5);
    EXPECT_FALSE(program.ran());
    EXPECT_EQ(sudo.argumentsOf(program.path()), (Arguments{"region", "--list", "a b"}));
}

TEST(RunProgramTest, AWaitThatEndsBeforeTheProgramIsATimeOut) {
    PlatformSeam_setAdministrator(1);
    // The program lets go of the test's output, which is waited for.
    RecordingProgram slow(80, "exec >/dev/null 2>&1; sleep 1");
    EXPECT_EQ(RunProgram(slow.path().c_str(), "", 0, nullptr, true, 50), WAIT_TIMEOUT);
}

TEST(RunProgramTest, WithoutWaitingItReturnsOnceStarted) {
    PlatformSeam_setAdministrator(1);
    RecordingProgram program(80, "exit 9");
    // The 0 reports the start; the program's own 9 is not passed on.
    EXPECT_EQ(RunProgram(program.path().c_str(), "started", 0, nullptr, false, INFINITE), 0);
    // The program may still be starting when the call returns, so its record is polled for up to
    // 200 * 10 ms = 2 s.
    for (int i = 0; i < 200 && !program.ran(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(program.ran());
}

}  // namespace
