// Kernel-object handles of the POSIX backend: the current process, child
// processes started by ShellExecuteExA and access tokens. A HANDLE points
// at one of these records; CloseHandle and the functions that take a
// handle check its tag first, so a stale or foreign handle is refused with
// ERROR_INVALID_HANDLE instead of being used.
#pragma once

#include <sys/types.h>

#include "platform/zel_platform.h"

enum class PosixHandleKind : uint32_t {
    currentProcess = 1,
    childProcess = 2,
    token = 3,
};

struct PosixHandle {
    uint32_t tag;  // kPosixHandleTag while the handle is open
    PosixHandleKind kind;
};

inline constexpr uint32_t kPosixHandleTag = 0x5A454C48;  // "ZELH"

struct PosixChildProcess {
    PosixHandle header;
    pid_t pid;
    bool ended;  // reaped; exitCode holds its status
    DWORD exitCode;
};

struct PosixToken {
    PosixHandle header;
    DWORD access;
};

// The handle's record when it is an open handle of that kind, else none.
PosixHandle* PosixHandle_get(HANDLE handle, PosixHandleKind kind);

// Releases a child-process record (process.cpp): reaps the child when it
// has ended and frees the record.
void PosixChildProcess_release(PosixChildProcess* process);
