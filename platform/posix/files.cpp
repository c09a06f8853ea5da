// File-system functions: directory creation with the Windows error numbers,
// and files that only their owner may read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/win_error.h"
#include "platform/zel_platform.h"

BOOL CreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES security) {
    (void)security;  // the mode comes from the umask, as a default security descriptor does on Windows
    if (pathName == nullptr) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    if (mkdir(pathName, 0777) == 0) {
        return TRUE;
    }
    int error = errno;
    // mkdir's "no such file" means that a parent directory is missing,
    // which Windows reports as a path not found.
    SetLastError(error == ENOENT ? ERROR_PATH_NOT_FOUND : WinError_fromErrno(error));
    return FALSE;
}

FILE* Platform_openPrivateFile(const char* path, const char* mode) {
    if (path == nullptr || mode == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    int flags = O_CLOEXEC;
    bool update = std::strchr(mode, '+') != nullptr;
    switch (mode[0]) {
        case 'w':
            flags |= (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
            break;
        case 'a':
            flags |= (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
            break;
        case 'r':
            flags |= update ? O_RDWR : O_RDONLY;
            break;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
    }
    if (std::strchr(mode, 'x') != nullptr) {
        flags |= O_EXCL;
    }
    int fd = open(path, flags, 0600);
    if (fd < 0) {
        SetLastError(WinError_fromErrno(errno));
        return nullptr;
    }
    // A file that existed before keeps its mode on open: narrow it too, so
    // that what is written now is never readable by others.
    struct stat status;
    if ((flags & O_CREAT) != 0 && fstat(fd, &status) == 0 && (status.st_mode & 077) != 0 &&
        fchmod(fd, status.st_mode & 0700) != 0) {
        int error = errno;
        close(fd);
        SetLastError(WinError_fromErrno(error));
        return nullptr;
    }
    FILE* file = fdopen(fd, mode);
    if (file == nullptr) {
        int error = errno;
        close(fd);
        SetLastError(WinError_fromErrno(error));
        return nullptr;
    }
    return file;
}
