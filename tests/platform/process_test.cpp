// Starting programs: the argument vector a program receives, exit codes,
// "runas" through sudo, waiting with a time-out, working directories and
// programs that cannot be started.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/zel_platform.h"
#include "support/test_env.h"

namespace {

using zeltest::FileExists;
using zeltest::ReadFile;
using zeltest::TempDir;
using zeltest::WriteFile;

// Writes an executable shell script that records its arguments (each
// followed by a NUL byte) into record and exits with exitCode.
std::string RecordingScript(const TempDir& dir, const std::string& name, const std::string& record, int exitCode,
                            const std::string& extra = {}) {
    std::string path = dir.file(name);
    // The arguments are collected in a .tmp file that is renamed at the end, so record is complete
    // as soon as it exists, which lets a test poll for it. The leading ": >" creates the file even
    // when there are no arguments. extra runs first and must end with a newline. The paths stand
    // in single quotes and so must not contain one.
    WriteFile(path, "#!/bin/sh\n" + extra + ": > '" + record + ".tmp'\nfor a in \"$@\"; do printf '%s\\0' \"$a\" >> '" +
                        record + ".tmp'; done\nmv '" + record + ".tmp' '" + record + "'\nexit " +
                        std::to_string(exitCode) + "\n");
    chmod(path.c_str(), 0755);
    return path;
}

std::vector<std::string> Recorded(const std::string& record) {
    std::string content = ReadFile(record);
    std::vector<std::string> arguments;
    size_t start = 0;
    // Each NUL ends one argument, so empty arguments are kept: "a", NUL, NUL gives "a" and "".
    // Bytes after the last NUL are dropped, and an empty record gives no arguments.
    for (size_t end; (end = content.find('\0', start)) != std::string::npos; start = end + 1) {
        arguments.push_back(content.substr(start, end - start));
    }
    return arguments;
}

// Runs file with parameters, waits for it and returns its exit code; -1
// when it could not be started (GetLastError tells why).
long StartAndWait(const char* file, const char* parameters, const char* verb = nullptr, const char* directory = nullptr) {
    SHELLEXECUTEINFOA info{};
    info.cbSize = sizeof info;
    // Without this flag hProcess stays null, and there would be nothing to wait on.
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = verb;
    info.lpFile = file;
    info.lpParameters = parameters;
    info.lpDirectory = directory;
    info.nShow = SW_HIDE;
    if (!ShellExecuteExA(&info)) {
        EXPECT_EQ(info.hProcess, nullptr);
        return -1;
    }
    EXPECT_NE(info.hProcess, nullptr);
    // Waiting for the end first makes the code read below the final one and not STILL_ACTIVE.
    EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_TRUE(CloseHandle(info.hProcess));
    return static_cast<long>(code);
}

// Puts a directory first on PATH for the life of the object.
class PathFirst {
public:
    explicit PathFirst(const std::string& directory) {
        const char* old = std::getenv("PATH");
        // Copied into a string because the setenv below may invalidate the pointer from getenv. An
        // unset PATH is remembered, and later restored, as an empty one.
        saved_ = old != nullptr ? old : "";
        setenv("PATH", (directory + ":" + saved_).c_str(), 1);
    }
    ~PathFirst() { setenv("PATH", saved_.c_str(), 1); }

private:
    std::string saved_;
};

TEST(ProcessTest, ProgramReceivesTheSplitParameters) {
    TempDir dir;
    std::string record = dir.file("args");
    std::string program = RecordingScript(dir, "program", record, 0);
    struct Case {
        const char* parameters;
        std::vector<std::string> arguments;
    };
    // The second case turns tripled quotes into literal ones and carries shell syntax through
    // untouched, which shows that no shell interprets the parameters. Empty parameters must give
    // no argument at all, not one empty argument.
    const Case cases[] = {
        {"region --list \"C:\\Program Files\\x\"", {"region", "--list", "C:\\Program Files\\x"}},
        {"say \"\"\"quoted\"\"\" $(id) `id` ;|&", {"say", "\"quoted\"", "$(id)", "`id`", ";|&"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameters);
        // Removes the previous case's record, so that a program that failed to run cannot pass on
        // old content. In the first round there is nothing to remove.
        unlink(record.c_str());
        EXPECT_EQ(StartAndWait(program.c_str(), c.parameters), 0);
        EXPECT_EQ(Recorded(record), c.arguments);
    }
}

TEST(ProcessTest, ExitCodeIsTheProgramsStatus) {
    TempDir dir;
    // 255 is the largest status a POSIX program can return in its eight bits.
    for (int code : {0, 5, 87, 255}) {
        SCOPED_TRACE(code);
        std::string program = RecordingScript(dir, "exit" + std::to_string(code), dir.file("r"), code);
        EXPECT_EQ(StartAndWait(program.c_str(), "x"), code);
    }
}

TEST(ProcessTest, RunasGoesThroughSudoOnPath) {
    TempDir dir;
    std::string sudoRecord = dir.file("sudo-args");
    RecordingScript(dir, "sudo", sudoRecord, 7);
    std::string programRecord = dir.file("program-args");
    std::string program = RecordingScript(dir, "program", programRecord, 3);
    // The old PATH stays behind the directory because the scripts still need mv from it.
    PathFirst path(dir.path());

    EXPECT_EQ(StartAndWait(program.c_str(), "region --list", "runas"), 7);
    // The "--" ends sudo's own options, so nothing after it can be taken for one. The missing
    // program record proves that the program was not started directly as well.
    EXPECT_EQ(Recorded(sudoRecord), (std::vector<std::string>{"--", program, "region", "--list"}));
    EXPECT_FALSE(FileExists(programRecord));

    // Without a verb the program runs directly.
    unlink(sudoRecord.c_str());
    EXPECT_EQ(StartAndWait(program.c_str(), "a", nullptr), 3);
    EXPECT_EQ(StartAndWait(program.c_str(), "a", "open"), 3);
    EXPECT_FALSE(FileExists(sudoRecord));

    // A bare program name is looked up on PATH, for sudo as for the program.
    EXPECT_EQ(StartAndWait("program", "b c", "RunAs"), 7);
    // The bare name reaches sudo as the full path found on PATH, and the verb is matched without
    // regard to case.
    EXPECT_EQ(Recorded(sudoRecord), (std::vector<std::string>{"--", program, "b", "c"}));
}

TEST(ProcessTest, RunasWithoutSudoCannotStart) {
    TempDir dir;
    std::string program = RecordingScript(dir, "program", dir.file("r"), 0);
    const char* old = std::getenv("PATH");
    std::string saved = old != nullptr ? old : "";
    // PATH names an entry this test never creates, so even an installed sudo is not found. The
    // program has a full path, which leaves sudo as the only thing missing.
    setenv("PATH", dir.file("empty").c_str(), 1);
    EXPECT_EQ(StartAndWait(program.c_str(), "", "runas"), -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    setenv("PATH", saved.c_str(), 1);
}

TEST(ProcessTest, ProgramsThatCannotStart) {
    TempDir dir;
    WriteFile(dir.file("plain"), "not a program\n");
    // Without an execute bit the file exists but cannot be started, hence access denied and not
    // file not found.
    chmod(dir.file("plain").c_str(), 0644);
    std::string program = RecordingScript(dir, "program", dir.file("r"), 0);
    struct Case {
        std::string file;
        const char* verb;
        const char* directory;
        DWORD error;
    };
    // The last two cases use a program that could start, so the error can only come from the
    // directory or from the verb.
    const Case cases[] = {
        {dir.file("missing"), nullptr, nullptr, ERROR_FILE_NOT_FOUND},
        {"no-such-program-anywhere", nullptr, nullptr, ERROR_FILE_NOT_FOUND},
        {"", nullptr, nullptr, ERROR_FILE_NOT_FOUND},
        {dir.path(), nullptr, nullptr, ERROR_ACCESS_DENIED},
        {dir.file("plain"), nullptr, nullptr, ERROR_ACCESS_DENIED},
        {program, nullptr, "/no/such/directory", ERROR_PATH_NOT_FOUND},
        {program, "print", nullptr, 1155},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Cleared so that an error left by the previous case cannot satisfy the check below.
        SetLastError(0);
        EXPECT_EQ(StartAndWait(c.file.c_str(), "", c.verb, c.directory), -1);
        EXPECT_EQ(GetLastError(), c.error);
    }
    SHELLEXECUTEINFOA info{};
    // A structure size one byte short must be refused, although the file named is a valid program.
    info.cbSize = sizeof info - 1;
    info.lpFile = program.c_str();
    EXPECT_FALSE(ShellExecuteExA(&info));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(ProcessTest, WaitTimesOutWhileTheProgramRuns) {
    TempDir dir;
    // The one-second sleep runs before anything is recorded, which leaves ample time for the 50 ms
    // wait to expire first.
    std::string program = RecordingScript(dir, "slow", dir.file("r"), 4, "sleep 1\n");
    SHELLEXECUTEINFOA info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpFile = program.c_str();
    ASSERT_TRUE(ShellExecuteExA(&info));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 50), static_cast<DWORD>(WAIT_TIMEOUT));
    // Guards against a wait that reports a time-out without having waited. The steady clock is
    // immune to changes of the system time.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    // The time-out has not used up the handle; the same one is waited on again. The limit of ten
    // seconds keeps a hung program from blocking the test run.
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, 4u);
    EXPECT_TRUE(CloseHandle(info.hProcess));
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
}

TEST(ProcessTest, WorkingDirectoryIsGivenOrInherited) {
    TempDir dir;
    std::string record = dir.file("pwd");
    std::string program = dir.file("pwd.sh");
    WriteFile(program, "#!/bin/sh\npwd -P > '" + record + "'\n");
    chmod(program.c_str(), 0755);
    std::string sub = dir.file("sub");
    mkdir(sub.c_str(), 0755);
    char real[4096];
    // The script prints the physical path with pwd -P, so the expected path needs its symbolic
    // links resolved too.
    ASSERT_NE(realpath(sub.c_str(), real), nullptr);

    EXPECT_EQ(StartAndWait(program.c_str(), "", nullptr, sub.c_str()), 0);
    EXPECT_EQ(ReadFile(record), std::string(real) + "\n");

    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The working directory belongs to the whole test process, so it is saved above and put back
    // right after the start. The record has a path from dir and is read afterwards.
    ASSERT_EQ(chdir(sub.c_str()), 0);
    EXPECT_EQ(StartAndWait("../pwd.sh", nullptr), 0);  // a relative program path resolves here, before the start
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(ReadFile(record), std::string(real) + "\n");
}

TEST(ProcessTest, ProgramInheritsStandardOutput) {
    TempDir dir;
    std::string program = dir.file("hello");
    WriteFile(program, "#!/bin/sh\necho \"hello $1\"\n");
    chmod(program.c_str(), 0755);
    std::string output = dir.file("out");
    // Text still buffered would otherwise be written later, into the redirected file.
    std::fflush(stdout);
    int saved = dup(1);
    int file = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(file, 0);
    dup2(file, 1);
    // Descriptor 1 now refers to the file too, so closing this one does not end the redirection.
    close(file);
    long code = StartAndWait(program.c_str(), "world");
    // Restored before the checks, so that a failure message goes to the real output and not into
    // the file under test.
    dup2(saved, 1);
    close(saved);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadFile(output), "hello world\n");
}

TEST(ProcessTest, WithoutProcessHandleTheProgramStillRuns) {
    TempDir dir;
    std::string record = dir.file("args");
    std::string program = RecordingScript(dir, "program", record, 0);
    // fMask stays 0, so no process handle is asked for and none may come back, although the start
    // succeeds.
    SHELLEXECUTEINFOA info{};
    info.cbSize = sizeof info;
    info.lpFile = program.c_str();
    info.lpParameters = "detached run";
    ASSERT_TRUE(ShellExecuteExA(&info));
    EXPECT_EQ(info.hProcess, nullptr);
    // ShellExecute's convention: a value above 32 in hInstApp means success, while lower ones are
    // error codes.
    EXPECT_GT(reinterpret_cast<ULONG_PTR>(info.hInstApp), 32u);
    // With no handle to wait on, the record's appearance is the only sign of completion. The loop
    // polls for at most 500 x 10 ms, about five seconds, and stops as soon as the file exists.
    for (int i = 0; i < 500 && !FileExists(record); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(Recorded(record), (std::vector<std::string>{"detached", "run"}));
}

}  // namespace
