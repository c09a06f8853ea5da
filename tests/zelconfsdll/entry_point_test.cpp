#include "zelconfsdll/entry_point.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform_seams.h"
#include "platform/posix/hive_store.h"
#include "platform/zel_platform.h"
#include "support/test_env.h"
#include "zelconfsdll/stand_in_sudo.h"
#include "zelconfsdll/zelconf_output.h"

namespace {

using zeltest::kFullUsage;
using zeltest::kUsageLine;
using zeltest::Outcome;
using zeltest::PathGuard;
using zeltest::RegistrySandbox;
using zeltest::StandInSudo;
using zeltest::TempDir;
using zeltest::WriteFile;
using Arguments = std::vector<std::string>;
namespace fs = std::filesystem;

Outcome apply(char* line) {
    return zeltest::CaptureOutcome([&] { return ApplyConfigurationA(nullptr, nullptr, line, SW_SHOWNORMAL); });
}

Outcome apply(std::string text) {
    return apply(text.data());
}

// The console tool as the test program's code finds it: beside the module
// that holds the code, which is this program.
std::string toolBesideThisProgram() {
    return fs::read_symlink("/proc/self/exe").parent_path().string() + "/" + PLATFORM_CONSOLE_TOOL_NAME;
}

TEST(ApplyConfigurationTest, RefusesAMissingEmptyOrTooLongLine) {
    RegistrySandbox sandbox;
    EXPECT_EQ(apply(nullptr).result, ERROR_INVALID_PARAMETER);
    Outcome empty = apply(std::string());
    EXPECT_EQ(empty.result, ERROR_INVALID_PARAMETER);
    EXPECT_EQ(empty.out, kUsageLine);

    std::string tooLong = "--help" + std::string(780 - 6, ' ');
    std::string original = tooLong;
    Outcome refused = apply(tooLong.data());
    EXPECT_EQ(refused.result, ERROR_INVALID_PARAMETER);
    EXPECT_EQ(refused.out, kUsageLine);
    EXPECT_EQ(tooLong, original);

    // 779 characters are accepted; the trailing blanks leave no argument.
    std::string longest = "--help" + std::string(779 - 6, ' ');
    Outcome accepted = apply(longest.data());
    EXPECT_EQ(accepted.result, 0);
    EXPECT_EQ(accepted.out, kFullUsage);
}

TEST(ApplyConfigurationTest, AnotherHostGetsTheToolPathPutInFront) {
    RegistrySandbox sandbox;
    EXPECT_EQ(IsHostConsoleTool(), 0);
    // The command word of the caller's line is the second argument...
    Outcome help = apply(std::string("--help"));
    EXPECT_EQ(help.result, 0);
    EXPECT_EQ(help.out, kFullUsage);
    // ...and whatever the caller puts first stays an argument of its own.
    Outcome shifted = apply(std::string("zelconf --help"));
    EXPECT_EQ(shifted.result, 0);
    EXPECT_EQ(shifted.out, kUsageLine);
}

TEST(LocateConsoleToolTest, FindsTheToolBesideTheLibraryWhenTheInstallerDoesNotKnowIt) {
    RegistrySandbox sandbox;
    char buffer[CONSOLE_TOOL_PATH_CAPACITY];
    DWORD size = sizeof buffer;
    ASSERT_EQ(LocateConsoleTool(buffer, &size), 0);
    EXPECT_EQ(std::string(buffer), toolBesideThisProgram());
    EXPECT_EQ(size, toolBesideThisProgram().size());

    DWORD small = 10;
    EXPECT_EQ(LocateConsoleTool(buffer, &small), ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(small, 10u);
}

TEST(LocateConsoleToolTest, PrefersTheInstallersComponentPath) {
    RegistrySandbox sandbox;
    TempDir installed;
    std::string tool = installed.file("zel client/zelconf");
    WriteFile(tool, "");
    WriteFile(sandbox.machineHive(),
              "Windows Registry Editor Version 5.00\n\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Installer\\Components\\{5E0B7A21-3C94-4D1F-8A62-B7C90D14E3F8}]\n"
              "@=\"" + tool + "\"\n\n");
    PlatformSeam_resetRegistry();
    char buffer[CONSOLE_TOOL_PATH_CAPACITY];
    DWORD size = sizeof buffer;
    ASSERT_EQ(LocateConsoleTool(buffer, &size), 0);
    EXPECT_EQ(std::string(buffer), tool);
    EXPECT_EQ(size, tool.size());

    // A component whose file is gone is not installed locally.
    fs::remove(tool);
    PlatformSeam_resetRegistry();
    size = sizeof buffer;
    ASSERT_EQ(LocateConsoleTool(buffer, &size), 0);
    EXPECT_EQ(std::string(buffer), toolBesideThisProgram());
}

struct RelaunchCase {
    std::string line;      // the caller's text
    std::string after;     // the caller's buffer afterwards, terminator included
    Arguments arguments;   // what the relaunched tool gets
    int exitCode;
};

TEST(ApplyConfigurationTest, RunAsAdminRelaunchesTheToolWithTheRestOfTheLine) {
    using namespace std::string_literals;
    const RelaunchCase cases[] = {
        {"region --list --RunAsAdmin", "region --list"s + std::string(14, '\0'), {"region", "--list"}, 0},
        {"region --RunAsAdmin --list", "region" + std::string(14, ' ') + "--list\0"s, {"region", "--list"}, 5},
        {"--RunAsAdmin", std::string(13, '\0'), {}, 0},
        {"--RunAsAdminX y", std::string(13, ' ') + " y\0"s, {"y"}, 0},
        {"export \"my dir\" --RunAsAdmin \t ", "export \"my dir\""s + std::string(17, '\0'), {"export", "my dir"}, 0},
        // Only the first occurrence is blanked, with the character after it.
        {"a --RunAsAdmin--RunAsAdmin", "a" + std::string(14, ' ') + "-RunAsAdmin\0"s, {"a", "-RunAsAdmin"}, 0},
    };
    RegistrySandbox sandbox;
    PlatformSeam_setAdministrator(0);
    for (const RelaunchCase& c : cases) {
        SCOPED_TRACE("line: [" + c.line + "]");
        StandInSudo sudo(c.exitCode);
        PathGuard path(sudo);
        // A byte behind the terminator shows that nothing past the line is written.
        std::string buffer = c.line + '\0' + 'Z';
        Outcome outcome = apply(buffer.data());
        EXPECT_EQ(outcome.result, c.exitCode);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(buffer.substr(0, c.line.size() + 1), c.after);
        EXPECT_EQ(buffer.back(), 'Z');
        EXPECT_EQ(sudo.argumentsOf(toolBesideThisProgram()), c.arguments);
    }
}

TEST(ApplyConfigurationTest, TheSwitchIsMatchedExactly) {
    RegistrySandbox sandbox;
    PlatformSeam_setAdministrator(0);
    StandInSudo sudo(0);
    PathGuard path(sudo);
    Outcome outcome = apply(std::string("--help --runasadmin"));
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.out, kFullUsage);
    EXPECT_FALSE(sudo.called());
}

// A change made in the registry while a command runs, as a handler makes it.
void setUserValue(const WCHAR* name) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, WSTR("Software\\Tarvon\\ZEL Client\\Engine"), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const WCHAR data[] = WSTR("1");
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data), sizeof data), ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST(ApplyConfigurationTest, WritesTheRegistrysChangesToTheHiveFilesBeforeItReturns) {
    RegistrySandbox sandbox;
    setUserValue(WSTR("Written"));
    EXPECT_EQ(apply(std::string("--help")).result, 0);
    EXPECT_NE(zeltest::ReadFile(sandbox.userHive()).find("\"Written\"=\"1\""), std::string::npos);

    // A command whose changes cannot be written does not report success.
    setUserValue(WSTR("Lost"));
    HiveStore_fileOperations().rename = [](const char*, const char*) {
        errno = EIO;
        return -1;
    };
    Outcome failed = apply(std::string("--help"));
    HiveStore_restoreFileOperations();
    EXPECT_NE(failed.result, 0);
    EXPECT_EQ(failed.out, kFullUsage);
    EXPECT_EQ(zeltest::ReadFile(sandbox.userHive()).find("Lost"), std::string::npos);
}

Outcome applyForConsole(std::string text) {
    return zeltest::CaptureOutcome(
        [&] { return ApplyConfigurationForConsoleA(nullptr, nullptr, text.data(), SW_SHOWNORMAL); });
}

// The console tool's entry gives the exit status; ApplyConfigurationA gives
// every other host the result it always gave, with the same output.
TEST(ApplyConfigurationTest, TheConsoleToolsEntryGivesTheExitStatus) {
    RegistrySandbox sandbox;
    const struct {
        const char* line;  // this program is another host: the tool's path goes in front
        int32_t result;
        int32_t exitStatus;
        const char* out;
    } cases[] = {
        {"", ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER, kUsageLine},
        {"--help", 0, 0, kFullUsage},
        {"bogus", 0, 2, kUsageLine},
        {"region", 0, 2, "Usage:  zelconf region [--list|--import|--export] <region> [--help]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Outcome other = apply(std::string(c.line));
        EXPECT_EQ(other.result, c.result);
        EXPECT_EQ(other.out, c.out);
        Outcome console = applyForConsole(c.line);
        EXPECT_EQ(console.result, c.exitStatus);
        EXPECT_EQ(console.out, c.out);
    }

    // A Configuration that cannot be made (-1 to other hosts) is a failure;
    // memory for the line (8) is that number.
    bool sawConfigurationFailure = false;
    for (long n = 0; n < 200 && !sawConfigurationFailure; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        PlatformSeam_resetRegistry();
        MemorySeam_failAfter(n, false);
        Outcome noMemory = applyForConsole("--help");
        MemorySeam_failAfter(-1, false);
        if (noMemory.out == "Error loading Configuration 2302\n") {
            sawConfigurationFailure = true;
            EXPECT_EQ(noMemory.result, 1);
        } else if (noMemory.out.empty()) {
            EXPECT_EQ(noMemory.result, ERROR_NOT_ENOUGH_MEMORY);
        }
    }
    EXPECT_TRUE(sawConfigurationFailure);

    // A command that succeeded but whose changes cannot be written failed.
    setUserValue(WSTR("Lost"));
    HiveStore_fileOperations().rename = [](const char*, const char*) {
        errno = EIO;
        return -1;
    };
    Outcome uncommitted = applyForConsole("--help");
    HiveStore_restoreFileOperations();
    EXPECT_EQ(uncommitted.result, 1);
    EXPECT_EQ(uncommitted.out, kFullUsage);
}

// Every allocation that can fail on the way to the command gives one of the
// documented outcomes, and both out-of-memory results occur.
TEST(ApplyConfigurationTest, RunningOutOfMemoryGivesADocumentedResult) {
    RegistrySandbox sandbox;
    bool sawLineFailure = false, sawConfigurationFailure = false, sawSuccess = false;
    for (long n = 0; n < 200 && !sawSuccess; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        PlatformSeam_resetRegistry();
        MemorySeam_failAfter(n, false);
        Outcome outcome = apply(std::string("--help"));
        MemorySeam_failAfter(-1, false);
        if (outcome.result == ERROR_NOT_ENOUGH_MEMORY) {
            sawLineFailure = true;
            EXPECT_EQ(outcome.out, "");
        } else if (outcome.result == -1) {
            sawConfigurationFailure = true;
            EXPECT_EQ(outcome.out, "Error loading Configuration 2302\n");
        } else {
            EXPECT_EQ(outcome.result, 0);
            // The argument block failed (no command word) or nothing did.
            if (outcome.out == kFullUsage) sawSuccess = true;
            else EXPECT_EQ(outcome.out, kUsageLine);
        }
    }
    EXPECT_TRUE(sawLineFailure);
    EXPECT_TRUE(sawConfigurationFailure);
    EXPECT_TRUE(sawSuccess);
}

}  // namespace
