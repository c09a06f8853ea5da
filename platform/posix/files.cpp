// File-system functions: directory creation with the Windows error numbers,
// and files that only their owner may read, never written through a link,
// alone or many in one folder.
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

// The open flags of an fopen mode, and whether the file is emptied once
// opened. Never O_TRUNC at open: the file is checked first, then emptied.
bool ModeFlags(const char* mode, int* flags, bool* truncate) {
    *flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    *truncate = false;
    bool update = std::strchr(mode, '+') != nullptr;
    switch (mode[0]) {
        case 'w':
            *flags |= (update ? O_RDWR : O_WRONLY) | O_CREAT;
            *truncate = true;
            break;
        case 'a':
            *flags |= (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
            break;
        case 'r':
            *flags |= update ? O_RDWR : O_RDONLY;
            break;
        default:
            return false;
    }
    if (std::strchr(mode, 'x') != nullptr) {
        *flags |= O_EXCL;
    }
    return true;
}

// Opens the folders of relative (the part before its last '/') below
// directory, none of them through a link. Returns the descriptor of the
// last one, or -1 with the errno value in *error.
int OpenFolders(const char* directory, std::string_view relative, int* error) {
    // The directory is used as given; below it every name is opened without
    // following a link, so that a planted link cannot send the file (or a
    // folder on its way) elsewhere.
    int dirFd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        *error = errno == ENOTDIR ? ENOENT : errno;
        return -1;
    }
    for (;;) {
        size_t slash = relative.find('/');
        if (slash == std::string_view::npos) {
            return dirFd;
        }
        std::string folder(relative.substr(0, slash));
        relative.remove_prefix(slash + 1);
        if (folder.empty()) {
            continue;
        }
        int next = openat(dirFd, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int failure = errno;
        close(dirFd);
        if (next < 0) {
            // A link where a folder should be is refused as a link.
            *error = failure == ENOTDIR ? ELOOP : failure;
            return -1;
        }
        dirFd = next;
    }
}

// Opens name in the open folder dirFd (left open) with the flags of
// ModeFlags.
FILE* OpenInFolder(int dirFd, const char* name, int flags, bool truncate, const char* mode) {
    int fd = openat(dirFd, name, flags, 0600);
    if (fd < 0) {
        return FailOpen(-1, errno);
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
    // Of the flags a file's status can change, the open set only these two:
    // O_NONBLOCK goes, O_APPEND stays.
    if (fcntl(fd, F_SETFL, flags & O_APPEND) != 0) {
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

}  // namespace

FILE* Platform_openPrivateFileBelow(const char* directory, const char* relative, const char* mode) {
    int flags = 0;
    bool truncate = false;
    if (directory == nullptr || relative == nullptr || mode == nullptr || !ModeFlags(mode, &flags, &truncate)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    int error = 0;
    int dirFd = OpenFolders(directory, relative, &error);
    if (dirFd < 0) {
        return FailOpen(-1, error);
    }
    const char* slash = std::strrchr(relative, '/');
    FILE* file = OpenInFolder(dirFd, slash != nullptr ? slash + 1 : relative, flags, truncate, mode);
    DWORD failure = GetLastError();
    close(dirFd);
    if (file == nullptr) {
        SetLastError(failure);
    }
    return file;
}

DWORD PrivateFolder_open(PrivateFolder* folder, const char* directory, const char* relative) {
    if (folder == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    *folder = PrivateFolder{};
    folder->descriptor = -1;
    if (directory == nullptr || relative == nullptr) {
        folder->error = ERROR_INVALID_PARAMETER;
        return folder->error;
    }
    // The folders of relative and relative itself, as a file's path below
    // the folder would name them.
    std::string path(relative);
    path += '/';
    int error = 0;
    folder->descriptor = OpenFolders(directory, path, &error);
    folder->error = folder->descriptor < 0 ? WinError_fromErrno(error) : ERROR_SUCCESS;
    return folder->error;
}

FILE* PrivateFolder_openFile(PrivateFolder* folder, const char* name, const char* mode) {
    int flags = 0;
    bool truncate = false;
    if (folder == nullptr || name == nullptr || mode == nullptr || !ModeFlags(mode, &flags, &truncate)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (folder->descriptor < 0) {
        SetLastError(folder->error != ERROR_SUCCESS ? folder->error : ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (std::strchr(name, '/') != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return OpenInFolder(folder->descriptor, name, flags, truncate, mode);
}

void PrivateFolder_close(PrivateFolder* folder) {
    if (folder != nullptr && folder->descriptor >= 0) {
        close(folder->descriptor);
        folder->descriptor = -1;
    }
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
