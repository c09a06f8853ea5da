// File-system functions: directory creation with the Windows error numbers,
// and files that only their owner may read, never written through a link.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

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

namespace {

// Closes fd and records error as the thread's last error; returns no file.
FILE* FailOpen(int fd, int error) {
    if (fd >= 0) {
        close(fd);
    }
    SetLastError(WinError_fromErrno(error));
    return nullptr;
}

}  // namespace

FILE* Platform_openPrivateFileBelow(const char* directory, const char* relative, const char* mode) {
    if (directory == nullptr || relative == nullptr || mode == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Never O_TRUNC at open: the file is checked first, then emptied.
    int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    bool update = std::strchr(mode, '+') != nullptr;
    bool truncate = false;
    switch (mode[0]) {
        case 'w':
            flags |= (update ? O_RDWR : O_WRONLY) | O_CREAT;
            truncate = true;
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
    // The directory is used as given; below it every name is opened without
    // following a link, so that a planted link cannot send the file (or a
    // folder on its way) elsewhere.
    int dirFd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        return FailOpen(-1, errno == ENOTDIR ? ENOENT : errno);
    }
    std::string_view rest(relative);
    for (;;) {
        size_t slash = rest.find('/');
        if (slash == std::string_view::npos) {
            break;
        }
        std::string folder(rest.substr(0, slash));
        rest.remove_prefix(slash + 1);
        if (folder.empty()) {
            continue;
        }
        int next = openat(dirFd, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int error = errno;
        close(dirFd);
        if (next < 0) {
            // A link where a folder should be is refused as a link.
            return FailOpen(-1, error == ENOTDIR ? ELOOP : error);
        }
        dirFd = next;
    }
    std::string name(rest);
    int fd = openat(dirFd, name.c_str(), flags, 0600);
    int error = errno;
    close(dirFd);
    if (fd < 0) {
        return FailOpen(-1, error);
    }
    // Only a plain file of one name is written: not a device or a pipe,
    // and not a hard link to a file elsewhere.
    struct stat status;
    if (fstat(fd, &status) != 0) {
        return FailOpen(fd, errno);
    }
    if (!S_ISREG(status.st_mode)) {
        return FailOpen(fd, EINVAL);
    }
    if ((flags & O_ACCMODE) != O_RDONLY && status.st_nlink > 1) {
        return FailOpen(fd, EMLINK);
    }
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        return FailOpen(fd, errno);
    }
    // A file that existed before keeps its mode on open: narrow it too, so
    // that what is written now is never readable by others.
    if ((flags & O_CREAT) != 0 && (status.st_mode & 077) != 0 && fchmod(fd, status.st_mode & 0700) != 0) {
        return FailOpen(fd, errno);
    }
    // An empty file is left as it is: on ext4 a truncation, even of an
    // empty file, makes the close that follows force the new data out to
    // the disk, which for the many small files of an export is most of
    // its time.
    if (truncate && status.st_size != 0 && ftruncate(fd, 0) != 0) {
        return FailOpen(fd, errno);
    }
    FILE* file = fdopen(fd, mode);
    if (file == nullptr) {
        return FailOpen(fd, errno);
    }
    return file;
}

FILE* Platform_openPrivateFile(const char* path, const char* mode) {
    if (path == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) {
        return Platform_openPrivateFileBelow(".", path, mode);
    }
    std::string directory(path, slash == path ? 1 : static_cast<size_t>(slash - path));
    return Platform_openPrivateFileBelow(directory.c_str(), slash + 1, mode);
}
