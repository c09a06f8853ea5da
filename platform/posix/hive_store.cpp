// The hive files: location, loading, change detection and the atomic,
// locked commit.
#include "platform/posix/hive_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/posix/reg_file.h"
#include "platform/posix/win_error.h"

namespace {

int DefaultOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t DefaultRead(int fd, void* buffer, size_t size) { return ::read(fd, buffer, size); }
ssize_t DefaultWrite(int fd, const void* buffer, size_t size) { return ::write(fd, buffer, size); }
int DefaultFsync(int fd) { return ::fsync(fd); }
int DefaultRename(const char* from, const char* to) { return ::rename(from, to); }
int DefaultLock(int fd, int operation) { return ::flock(fd, operation); }
int DefaultClose(int fd) { return ::close(fd); }

constexpr HiveFileOperations kDefaultOperations = {DefaultOpen, DefaultRead,  DefaultWrite, DefaultFsync,
                                                   DefaultRename, DefaultLock, DefaultClose};
HiveFileOperations gOperations = kDefaultOperations;

constexpr const char* kDefaultRegistryDir = "/etc/zelclient";

std::string EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

std::string ResolvePath(HiveRootId root) {
    if (root == HiveRootId::CurrentUser) {
        std::string base = EnvironmentValue("XDG_CONFIG_HOME");
        if (base.empty()) {
            std::string home = EnvironmentValue("HOME");
            if (home.empty()) {
                const passwd* entry = getpwuid(geteuid());
                home = entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
            }
            base = home + "/.config";
        }
        return base + "/zelclient/user.reg";
    }
    std::string dir = EnvironmentValue("ZEL_REGISTRY_DIR");
    if (dir.empty()) {
        dir = kDefaultRegistryDir;
    }
    return dir + (root == HiveRootId::LocalMachine ? "/machine.reg" : "/users.reg");
}

std::string ParentOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

mode_t FileModeFor(HiveRootId root) { return root == HiveRootId::CurrentUser ? 0600 : 0644; }
mode_t DirectoryModeFor(HiveRootId root) { return root == HiveRootId::CurrentUser ? 0700 : 0755; }

HiveFileStamp StampOf(const struct stat& status) {
    HiveFileStamp stamp;
    stamp.exists = true;
    stamp.device = status.st_dev;
    stamp.inode = status.st_ino;
    stamp.size = status.st_size;
    stamp.modified = status.st_mtim;
    stamp.changed = status.st_ctim;
    return stamp;
}

HiveFileStamp CurrentStamp(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        return HiveFileStamp{};
    }
    return StampOf(status);
}

bool SameTime(const timespec& left, const timespec& right) {
    return left.tv_sec == right.tv_sec && left.tv_nsec == right.tv_nsec;
}

bool SameStamp(const HiveFileStamp& left, const HiveFileStamp& right) {
    if (!left.exists || !right.exists) {
        return left.exists == right.exists;
    }
    return left.device == right.device && left.inode == right.inode && left.size == right.size &&
           SameTime(left.modified, right.modified) && SameTime(left.changed, right.changed);
}

// Whether this process may replace the hive file: its directory (or, when
// that does not exist yet, the nearest directory above it) is writable, and
// so is the file when it exists.
bool MayReplace(const std::string& path) {
    std::string dir = ParentOf(path);
    std::string probe = dir;
    struct stat status {};
    while (stat(probe.c_str(), &status) != 0) {
        if (errno != ENOENT || probe == "/" || probe == ".") {
            return false;
        }
        probe = ParentOf(probe);
    }
    if (!S_ISDIR(status.st_mode) || faccessat(AT_FDCWD, probe.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        return false;
    }
    if (probe == dir && faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT) {
        return false;
    }
    return true;
}

LONG ErrnoStatus(void) { return static_cast<LONG>(WinError_fromErrno(errno)); }

// Creates the hive's directory and the missing ones above it, each with
// mode whatever the umask: a narrowed machine directory would hide the
// readable machine hive from everyone else.
LONG MakeDirectories(const std::string& dir, mode_t mode) {
    struct stat status {};
    if (stat(dir.c_str(), &status) == 0) {
        return S_ISDIR(status.st_mode) ? ERROR_SUCCESS : ERROR_PATH_NOT_FOUND;
    }
    if (errno != ENOENT) {
        return ErrnoStatus();
    }
    std::string parent = ParentOf(dir);
    if (parent != dir) {
        LONG status = MakeDirectories(parent, mode);
        if (status != ERROR_SUCCESS) {
            return status;
        }
    }
    if (mkdir(dir.c_str(), mode) != 0) {
        return errno == EEXIST ? ERROR_SUCCESS : ErrnoStatus();  // another writer made it first
    }
    if (chmod(dir.c_str(), mode) != 0) {
        return ErrnoStatus();
    }
    return ERROR_SUCCESS;
}

void ReportCorrupt(const std::string& path, size_t line, const char* reason) {
    if (line != 0) {
        std::fprintf(stderr, "%s:%zu: corrupt registry hive: %s\n", path.c_str(), line, reason);
    } else {
        std::fprintf(stderr, "%s: corrupt registry hive: %s\n", path.c_str(), reason);
    }
}

// Reads the whole hive file. A missing file gives 0 with stamp.exists
// false.
LONG ReadHiveFile(const std::string& path, std::string& content, HiveFileStamp& stamp) {
    stamp = HiveFileStamp{};
    int fd = gOperations.open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) {
        return errno == ENOENT ? ERROR_SUCCESS : ErrnoStatus();
    }
    struct stat status {};
    LONG result = ERROR_SUCCESS;
    if (fstat(fd, &status) != 0) {
        result = ErrnoStatus();
    } else if (!S_ISREG(status.st_mode)) {
        result = ERROR_BADDB;
    } else {
        stamp = StampOf(status);
        content.reserve(static_cast<size_t>(status.st_size));
        char buffer[65536];
        for (;;) {
            ssize_t count = gOperations.read(fd, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count < 0) {
                result = ErrnoStatus();
                break;
            }
            if (count == 0) {
                break;
            }
            content.append(buffer, static_cast<size_t>(count));
        }
    }
    gOperations.close(fd);
    return result;
}

// Reads and parses the hive file into a new tree. Returns 0,
// ERROR_ACCESS_DENIED when the file may not be read, or ERROR_BADDB after
// reporting the file (and line) at fault.
LONG LoadTree(const Hive& hive, std::shared_ptr<HiveKey>& tree, HiveFileStamp& stamp) {
    std::string content;
    LONG status = ReadHiveFile(hive.path, content, stamp);
    if (status == ERROR_ACCESS_DENIED) {
        return status;
    }
    if (status != ERROR_SUCCESS) {
        ReportCorrupt(hive.path, 0, "the file cannot be read");
        return ERROR_BADDB;
    }
    tree = HiveKey_createRoot();
    RegFileError error;
    if (stamp.exists && !RegFile_parse(content, HiveStore_rootName(hive.root), *tree, &error)) {
        ReportCorrupt(hive.path, error.line, error.reason);
        return ERROR_BADDB;
    }
    return ERROR_SUCCESS;
}

// Records that the hive file could not be loaded (status is LoadTree's):
// calls on the root fail the same way until the file is replaced.
LONG MarkUnloadable(Hive& hive, LONG status) {
    hive.state = status == ERROR_ACCESS_DENIED ? HiveState::Unreadable : HiveState::Corrupt;
    hive.stamp = CurrentStamp(hive.path);
    return status;
}

// Writes text to a new file beside the hive, syncs it and renames it over
// the hive, then syncs the directory. On failure the hive file is as it was.
LONG ReplaceFile(const Hive& hive, const std::string& text, const HiveFileStamp& current) {
    mode_t mode = FileModeFor(hive.root);
    uid_t owner = static_cast<uid_t>(-1);
    gid_t group = static_cast<gid_t>(-1);
    struct stat status {};
    if (current.exists && stat(hive.path.c_str(), &status) == 0) {
        mode = status.st_mode & 07777;
        owner = status.st_uid;
        group = status.st_gid;
    }
    std::string temporary = hive.path + ".tmp";
    unlink(temporary.c_str());  // left behind by a writer that was killed
    int fd = gOperations.open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        return ErrnoStatus();
    }
    LONG result = ERROR_SUCCESS;
    // The umask must not narrow the mode, and a hive that root rewrites
    // keeps its owner.
    if (fchmod(fd, mode) != 0) {
        result = ErrnoStatus();
    }
    if (result == ERROR_SUCCESS && geteuid() == 0 && owner != static_cast<uid_t>(-1)) {
        if (fchown(fd, owner, group) != 0) {
            result = ErrnoStatus();
        }
    }
    size_t written = 0;
    while (result == ERROR_SUCCESS && written < text.size()) {
        ssize_t count = gOperations.write(fd, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            result = count < 0 ? ErrnoStatus() : static_cast<LONG>(WinError_fromErrno(ENOSPC));
            break;
        }
        written += static_cast<size_t>(count);
    }
    if (result == ERROR_SUCCESS && gOperations.fsync(fd) != 0) {
        result = ErrnoStatus();
    }
    if (gOperations.close(fd) != 0 && result == ERROR_SUCCESS) {
        result = ErrnoStatus();
    }
    if (result == ERROR_SUCCESS && gOperations.rename(temporary.c_str(), hive.path.c_str()) != 0) {
        result = ErrnoStatus();
    }
    if (result != ERROR_SUCCESS) {
        unlink(temporary.c_str());
        return result;
    }
    int dirFd = gOperations.open(ParentOf(hive.path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (dirFd < 0) {
        return ErrnoStatus();
    }
    if (gOperations.fsync(dirFd) != 0) {
        result = ErrnoStatus();
    }
    gOperations.close(dirFd);
    return result;
}

// Holds the exclusive lock of a hive for a scope.
class HiveLock {
public:
    HiveLock() = default;
    HiveLock(const HiveLock&) = delete;
    HiveLock& operator=(const HiveLock&) = delete;
    ~HiveLock() {
        if (fd_ >= 0) {
            gOperations.lock(fd_, LOCK_UN);
            gOperations.close(fd_);
        }
    }
    LONG acquire(const std::string& path, mode_t mode) {
        fd_ = gOperations.open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, mode);
        if (fd_ < 0) {
            return ErrnoStatus();
        }
        while (gOperations.lock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                LONG status = ErrnoStatus();
                gOperations.close(fd_);
                fd_ = -1;
                return status;
            }
        }
        return ERROR_SUCCESS;
    }

private:
    int fd_ = -1;
};

}  // namespace

HiveFileOperations& HiveStore_fileOperations(void) { return gOperations; }

void HiveStore_restoreFileOperations(void) { gOperations = kDefaultOperations; }

std::u16string_view HiveStore_rootName(HiveRootId root) {
    switch (root) {
        case HiveRootId::LocalMachine:
            return u"HKEY_LOCAL_MACHINE";
        case HiveRootId::Users:
            return u"HKEY_USERS";
        case HiveRootId::CurrentUser:
            return u"HKEY_CURRENT_USER";
    }
    return u"";
}

LONG HiveStore_status(const Hive& hive) {
    switch (hive.state) {
        case HiveState::Corrupt:
            return ERROR_BADDB;
        case HiveState::Unreadable:
            return ERROR_ACCESS_DENIED;
        default:
            return ERROR_SUCCESS;
    }
}

LONG HiveStore_refresh(Hive& hive, std::shared_ptr<HiveKey>* previousTree) {
    if (hive.state == HiveState::Unloaded) {
        hive.path = ResolvePath(hive.root);
    } else if (!hive.stale) {
        HiveFileStamp now = CurrentStamp(hive.path);
        if (SameStamp(now, hive.stamp)) {
            if (hive.state == HiveState::Ready) {
                hive.writable = MayReplace(hive.path);
            }
            return HiveStore_status(hive);
        }
    }
    std::shared_ptr<HiveKey> tree;
    HiveFileStamp stamp;
    LONG status = LoadTree(hive, tree, stamp);
    if (status != ERROR_SUCCESS) {
        return MarkUnloadable(hive, status);
    }
    HiveJournal_replay(hive.journal, *tree);
    bool writable = MayReplace(hive.path);
    // Nothing below can fail: the caller points its handles at the new tree.
    *previousTree = std::move(hive.tree);
    hive.tree = std::move(tree);
    hive.stamp = stamp;
    hive.state = HiveState::Ready;
    hive.writable = writable;
    hive.stale = false;
    return ERROR_SUCCESS;
}

LONG HiveStore_commit(Hive& hive, std::shared_ptr<HiveKey>* previousTree) {
    if (hive.state != HiveState::Ready || hive.journal.empty()) {
        return ERROR_SUCCESS;
    }
    if (!MayReplace(hive.path)) {
        return ERROR_ACCESS_DENIED;
    }
    LONG status = MakeDirectories(ParentOf(hive.path), DirectoryModeFor(hive.root));
    if (status != ERROR_SUCCESS) {
        return status;
    }
    HiveLock lock;
    status = lock.acquire(hive.path + ".lock", FileModeFor(hive.root));
    if (status != ERROR_SUCCESS) {
        return status;
    }
    // Another process may have replaced the file since it was read: then its
    // content is read again and this process's changes are replayed on it.
    std::shared_ptr<HiveKey> merged = hive.tree;
    HiveFileStamp current = CurrentStamp(hive.path);
    if (hive.stale || !SameStamp(current, hive.stamp)) {
        status = LoadTree(hive, merged, current);
        if (status != ERROR_SUCCESS) {
            return MarkUnloadable(hive, status);
        }
        HiveJournal_replay(hive.journal, *merged);
    }
    std::string text;
    RegFile_format(*merged, HiveStore_rootName(hive.root), text);
    status = ReplaceFile(hive, text, current);
    HiveFileStamp written = CurrentStamp(hive.path);
    if (status != ERROR_SUCCESS && SameStamp(written, current)) {
        return status;  // the file was not replaced; the journal stays for a later commit
    }
    // Replaced (perhaps not yet durably when only the directory sync failed).
    hive.journal.clear();
    hive.stamp = written;
    hive.stale = false;
    if (merged != hive.tree) {
        *previousTree = std::move(hive.tree);
        hive.tree = std::move(merged);
    }
    return status;
}

void HiveStore_reset(Hive& hive) {
    HiveRootId root = hive.root;
    hive = Hive{};
    hive.root = root;
}
