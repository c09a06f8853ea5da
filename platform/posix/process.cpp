// Starting programs (ShellExecuteExA), waiting for them and reading their
// exit codes.
//
// A program is started directly with an argument vector, never through a
// shell: the parameter text is split by the system's own rules
// (argument_split.h). The verb "runas" starts it through sudo, found on
// PATH, as `sudo -- PROGRAM ARGS...`; no verb (or "open") starts it
// directly. A program name without a slash is looked up on PATH. The
// program inherits the standard streams, the environment and, unless a
// directory is given, the working directory. An exec failure in the child
// comes back to the caller through a close-on-exec pipe, so that a
// program that cannot be started is a failed call (2 when it does not
// exist), not a child that exits at once.
//
// A child that ends after its handle was closed is reaped by a small
// detached thread, so it never lingers as a zombie; without
// SEE_MASK_NOCLOSEPROCESS the program is started as a grandchild that no
// one needs to wait for.
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/posix/argument_split.h"
#include "platform/posix/handle.h"
#include "platform/posix/win_error.h"

namespace {

constexpr DWORD kErrorNoAssociation = 1155;
constexpr ULONG_PTR kShellExecuteSucceeded = 33;  // any value above 32 means success

// Why the child could not become the program: the step that failed and
// its errno, written to the parent's pipe.
struct StartFailure {
    int step;  // 0 the detaching fork, 1 the directory change, 2 the exec
    int error;
};

BOOL Fail(SHELLEXECUTEINFOA* info, DWORD error) {
    if (info != nullptr) {
        info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<ULONG_PTR>(error <= 32 ? error : 0));
    }
    SetLastError(error);
    return FALSE;
}

bool EqualsIgnoringCase(const char* left, const char* right) {
    for (; *left != 0 && *right != 0; ++left, ++right) {
        char a = *left >= 'A' && *left <= 'Z' ? static_cast<char>(*left - 'A' + 'a') : *left;
        char b = *right >= 'A' && *right <= 'Z' ? static_cast<char>(*right - 'A' + 'a') : *right;
        if (a != b) return false;
    }
    return *left == *right;
}

bool IsExecutableFile(const char* path) {
    struct stat status;
    return stat(path, &status) == 0 && S_ISREG(status.st_mode) && access(path, X_OK) == 0;
}

// Finds the program file into path (PATH_MAX bytes): a name with a slash
// as it is, made absolute against the current directory (the child may
// change directory before it starts the program); a bare name on PATH,
// whose empty entries are skipped (they would mean the current
// directory). Returns 0 or the Windows error.
DWORD FindProgram(const char* file, char* path) {
    if (std::strchr(file, '/') != nullptr) {
        if (file[0] == '/') {
            if (std::strlen(file) >= PATH_MAX) return WinError_fromErrno(ENAMETOOLONG);
            std::strcpy(path, file);
        } else {
            if (getcwd(path, PATH_MAX) == nullptr) return WinError_fromErrno(errno);
            size_t used = std::strlen(path);
            if (used + 1 + std::strlen(file) >= PATH_MAX) return WinError_fromErrno(ENAMETOOLONG);
            path[used] = '/';
            std::strcpy(path + used + 1, file);
        }
        struct stat status;
        if (stat(path, &status) != 0) return WinError_fromErrno(errno);
        if (!S_ISREG(status.st_mode) || access(path, X_OK) != 0) return ERROR_ACCESS_DENIED;
        return ERROR_SUCCESS;
    }
    const char* search = getenv("PATH");
    if (search == nullptr) search = "/usr/local/bin:/usr/bin:/bin";
    size_t fileLength = std::strlen(file);
    for (const char* entry = search;; ++entry) {
        const char* end = std::strchr(entry, ':');
        size_t length = end != nullptr ? static_cast<size_t>(end - entry) : std::strlen(entry);
        if (length > 0 && length + 1 + fileLength < PATH_MAX) {
            std::memcpy(path, entry, length);
            path[length] = '/';
            std::memcpy(path + length + 1, file, fileLength + 1);
            if (IsExecutableFile(path)) return ERROR_SUCCESS;
        }
        if (end == nullptr) break;
        entry = end;
    }
    return ERROR_FILE_NOT_FOUND;
}

// In the child: reports a failed step to the parent and ends.
[[noreturn]] void ReportAndExit(int pipe, int step, int error) {
    StartFailure failure{step, error};
    ssize_t ignored = write(pipe, &failure, sizeof failure);
    (void)ignored;
    _exit(127);
}

DWORD StartFailureError(const StartFailure& failure) {
    if (failure.step == 1 && (failure.error == ENOENT || failure.error == ENOTDIR)) {
        return ERROR_PATH_NOT_FOUND;
    }
    return WinError_fromErrno(failure.error);
}

pid_t WaitFor(pid_t pid, int* status, int options) {
    pid_t result;
    do {
        result = waitpid(pid, status, options);
    } while (result < 0 && errno == EINTR);
    return result;
}

// Starts argv[0] with argv. With detach the program becomes a grandchild
// that init reaps; otherwise *child receives its process id. Returns 0 or
// the Windows error.
DWORD Spawn(char* const* argv, const char* directory, bool detach, pid_t* child) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        return WinError_fromErrno(errno);
    }
    pid_t pid = fork();
    if (pid < 0) {
        int error = errno;
        close(report[0]);
        close(report[1]);
        return WinError_fromErrno(error);
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here on: the caller may have
        // other threads.
        close(report[0]);
        if (detach) {
            pid_t inner = fork();
            if (inner < 0) ReportAndExit(report[1], 0, errno);
            if (inner > 0) _exit(0);
        }
        if (directory != nullptr && chdir(directory) != 0) ReportAndExit(report[1], 1, errno);
        execv(argv[0], argv);
        ReportAndExit(report[1], 2, errno);
    }
    close(report[1]);
    StartFailure failure{};
    ssize_t got;
    do {
        got = read(report[0], &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    if (detach) {
        int status;
        WaitFor(pid, &status, 0);
    }
    if (got == static_cast<ssize_t>(sizeof failure)) {
        if (!detach) {
            int status;
            WaitFor(pid, &status, 0);
        }
        return StartFailureError(failure);
    }
    *child = pid;
    return ERROR_SUCCESS;
}

// Windows has no signals; a program ended by one reports 128 plus its
// number, as shells do.
DWORD ExitCodeOf(int status) {
    if (WIFEXITED(status)) return static_cast<DWORD>(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return 128u + static_cast<DWORD>(WTERMSIG(status));
    return 1;
}

// Reaps the child when it has ended (or waits for it with block); true
// when it has.
bool Reap(PosixChildProcess* process, bool block) {
    if (process->ended) return true;
    int status = 0;
    pid_t result = WaitFor(process->pid, &status, block ? 0 : WNOHANG);
    if (result == process->pid) {
        process->ended = true;
        process->exitCode = ExitCodeOf(status);
        return true;
    }
    if (result < 0) {
        // Someone else reaped it (the host ignores SIGCHLD, say): the exit
        // code is lost.
        process->ended = true;
        process->exitCode = 1;
        return true;
    }
    return false;
}

void* ReapInBackground(void* argument) {
    auto pid = static_cast<pid_t>(reinterpret_cast<intptr_t>(argument));
    int status;
    WaitFor(pid, &status, 0);
    return nullptr;
}

void SleepNanoseconds(long long nanoseconds) {
    timespec delay{static_cast<time_t>(nanoseconds / 1000000000), static_cast<long>(nanoseconds % 1000000000)};
    while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
    }
}

long long NowNanoseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

void PosixChildProcess_release(PosixChildProcess* process) {
    if (!Reap(process, false)) {
        pthread_attr_t attributes;
        pthread_t thread;
        if (pthread_attr_init(&attributes) == 0) {
            pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
            pthread_create(&thread, &attributes, ReapInBackground,
                           reinterpret_cast<void*>(static_cast<intptr_t>(process->pid)));
            pthread_attr_destroy(&attributes);
        }
    }
    process->header.tag = 0;
    Memory_free(process);
}

BOOL ShellExecuteExA(SHELLEXECUTEINFOA* info) {
    if (info == nullptr || info->cbSize != sizeof(SHELLEXECUTEINFOA)) {
        return Fail(info, ERROR_INVALID_PARAMETER);
    }
    info->hProcess = nullptr;
    bool elevate = false;
    if (info->lpVerb != nullptr && info->lpVerb[0] != 0 && !EqualsIgnoringCase(info->lpVerb, "open")) {
        if (!EqualsIgnoringCase(info->lpVerb, "runas")) {
            return Fail(info, kErrorNoAssociation);
        }
        elevate = true;
    }
    if (info->lpFile == nullptr || info->lpFile[0] == 0) {
        return Fail(info, ERROR_FILE_NOT_FOUND);
    }
    char program[PATH_MAX];
    DWORD error = FindProgram(info->lpFile, program);
    if (error != ERROR_SUCCESS) {
        return Fail(info, error);
    }
    char sudo[PATH_MAX];
    if (elevate && (error = FindProgram("sudo", sudo)) != ERROR_SUCCESS) {
        return Fail(info, error);
    }

    size_t reserved = elevate ? 3 : 1;
    size_t count;
    char** argv = PosixArguments_split(info->lpParameters, reserved, &count);
    if (argv == nullptr) {
        return Fail(info, ERROR_NOT_ENOUGH_MEMORY);
    }
    if (elevate) {
        argv[0] = sudo;
        argv[1] = const_cast<char*>("--");
        argv[2] = program;
    } else {
        argv[0] = program;
    }

    bool keepHandle = (info->fMask & SEE_MASK_NOCLOSEPROCESS) != 0;
    PosixChildProcess* process = nullptr;
    if (keepHandle) {
        process = static_cast<PosixChildProcess*>(Memory_allocate(sizeof(PosixChildProcess)));
        if (process == nullptr) {
            Memory_free(argv);
            return Fail(info, ERROR_NOT_ENOUGH_MEMORY);
        }
    }
    const char* directory = info->lpDirectory != nullptr && info->lpDirectory[0] != 0 ? info->lpDirectory : nullptr;
    pid_t pid = 0;
    error = Spawn(argv, directory, !keepHandle, &pid);
    Memory_free(argv);
    if (error != ERROR_SUCCESS) {
        Memory_free(process);
        return Fail(info, error);
    }
    if (keepHandle) {
        process->header = {kPosixHandleTag, PosixHandleKind::childProcess};
        process->pid = pid;
        process->ended = false;
        process->exitCode = STILL_ACTIVE;
        info->hProcess = process;
    }
    info->hInstApp = reinterpret_cast<HINSTANCE>(kShellExecuteSucceeded);
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    auto* process = reinterpret_cast<PosixChildProcess*>(PosixHandle_get(handle, PosixHandleKind::childProcess));
    if (process == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    if (milliseconds == INFINITE) {
        Reap(process, true);
        return WAIT_OBJECT_0;
    }
    // Poll, fast at first for short-lived programs, then every 20 ms;
    // never sleeping past the deadline.
    long long deadline = NowNanoseconds() + static_cast<long long>(milliseconds) * 1000000;
    long long pause = 1000000;
    while (!Reap(process, false)) {
        long long left = deadline - NowNanoseconds();
        if (left <= 0) {
            return WAIT_TIMEOUT;
        }
        SleepNanoseconds(pause < left ? pause : left);
        if (pause < 20000000) pause *= 2;
    }
    return WAIT_OBJECT_0;
}

BOOL GetExitCodeProcess(HANDLE handle, LPDWORD exitCode) {
    if (exitCode == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (PosixHandle_get(handle, PosixHandleKind::currentProcess) != nullptr) {
        *exitCode = STILL_ACTIVE;
        return TRUE;
    }
    auto* process = reinterpret_cast<PosixChildProcess*>(PosixHandle_get(handle, PosixHandleKind::childProcess));
    if (process == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *exitCode = Reap(process, false) ? process->exitCode : STILL_ACTIVE;
    return TRUE;
}
