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
#include <cstring>
#include <ctime>

#include "platform/posix/reg_file.h"
#include "platform/posix/reg_file_subtree.h"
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

// Another process holds the lock (what a refused non-blocking lock maps to).
constexpr LONG kErrorLockViolation = 33;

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
LONG ReadHiveFile(const std::string& path, HiveFileText& content, HiveFileStamp& stamp) {
    stamp = HiveFileStamp{};
    content = HiveFileText{};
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
        // Read straight into room for one byte more than the file had, so
        // that the end (or growth meanwhile) shows; the room is not cleared
        // first, as the read fills what is used of it.
        size_t room = static_cast<size_t>(status.st_size) + 1;
        try {
            content.bytes = LargeBlock(room);
            for (;;) {
                if (content.size == room) {
                    size_t larger = room + 65536;
                    LargeBlock grown(larger);
                    std::memcpy(grown.data(), content.bytes.data(), content.size);
                    content.bytes = std::move(grown);
                    room = larger;
                }
                ssize_t count = gOperations.read(fd, content.bytes.data() + content.size, room - content.size);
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
                content.size += static_cast<size_t>(count);
            }
        } catch (...) {
            // Running out of memory for the text must not keep the file open.
            gOperations.close(fd);
            throw;
        }
    }
    gOperations.close(fd);
    return result;
}

// Reads and parses the hive file into a new tree: the whole of it, or only
// the keys on subtree and below it when subtree is given and the file
// allows it. Returns 0, ERROR_ACCESS_DENIED when the file may not be read,
// or ERROR_BADDB after reporting the file (and line) at fault. *partial
// tells whether only the subtree was read; the text read is then kept in
// hive.partialText, which a whole read of the same file version parses
// (and lets go) instead of reading the file again.
LONG LoadTree(Hive& hive, std::shared_ptr<HiveKey>& tree, HiveFileStamp& stamp,
              const std::span<const std::u16string_view>* subtree = nullptr, bool* partial = nullptr) {
    HiveFileText content = std::move(hive.partialText);
    hive.partialText = HiveFileText{};
    LONG status = ERROR_SUCCESS;
    if (content.bytes.data() != nullptr && subtree == nullptr && hive.partial &&
        SameStamp(CurrentStamp(hive.path), hive.stamp)) {
        stamp = hive.stamp;
    } else {
        status = ReadHiveFile(hive.path, content, stamp);
    }
    if (status == ERROR_ACCESS_DENIED) {
        return status;
    }
    if (status != ERROR_SUCCESS) {
        ReportCorrupt(hive.path, 0, "the file cannot be read");
        return ERROR_BADDB;
    }
    if (subtree != nullptr && stamp.exists) {
        tree = HiveKey_createRoot();
        if (RegFile_parseSubtree(content.view(), HiveStore_rootName(hive.root), *subtree, *tree)) {
            *partial = true;
            hive.partialText = std::move(content);
            return ERROR_SUCCESS;
        }
    }
    tree = HiveKey_createRoot();
    RegFileError error;
    if (stamp.exists && !RegFile_parse(content.view(), HiveStore_rootName(hive.root), *tree, &error)) {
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
    hive.partial = false;
    return status;
}

// Names a hive that was not saved, and why, on standard error.
void ReportNotSaved(const std::string& path, const char* reason, bool othersSaved) {
    std::fprintf(stderr, "%s: the registry hive was not saved: %s%s\n", path.c_str(), reason,
                 othersSaved ? " (the hives saved before it keep their new content)" : "; no hive was changed");
}

// The failing operation's errno as a Windows number, named on standard
// error for the hive at path.
LONG FailWithErrno(const std::string& path, int error) {
    ReportNotSaved(path, std::strerror(error), false);
    return static_cast<LONG>(WinError_fromErrno(error));
}

// Pieces in which a hive's text is formatted and written.
constexpr size_t kWritePieceBytes = 256 * 1024;

// Writes the text of tree to a new file beside the hive, piece by piece as
// it is formatted, and syncs it; *temporary names it. On failure (running
// out of memory too) nothing is left behind.
LONG WriteTemporary(const Hive& hive, const HiveKey& tree, const HiveFileStamp& current, std::string* temporary) {
    mode_t mode = FileModeFor(hive.root);
    uid_t owner = static_cast<uid_t>(-1);
    gid_t group = static_cast<gid_t>(-1);
    struct stat status {};
    if (current.exists && stat(hive.path.c_str(), &status) == 0) {
        mode = status.st_mode & 07777;
        owner = status.st_uid;
        group = status.st_gid;
    }
    std::string name = hive.path + ".tmp";
    unlink(name.c_str());  // left behind by a writer that was killed
    int fd = gOperations.open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        return FailWithErrno(hive.path, errno);
    }
    int error = 0;
    // The umask must not narrow the mode, and a hive that root rewrites
    // keeps its owner.
    if (fchmod(fd, mode) != 0) {
        error = errno;
    }
    if (error == 0 && geteuid() == 0 && owner != static_cast<uid_t>(-1) && fchown(fd, owner, group) != 0) {
        error = errno;
    }
    auto writePiece = [&](std::string_view text) {
        size_t written = 0;
        while (written < text.size()) {
            ssize_t count = gOperations.write(fd, text.data() + written, text.size() - written);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0) {
                error = count < 0 ? errno : ENOSPC;
                return false;
            }
            written += static_cast<size_t>(count);
        }
        return true;
    };
    if (error == 0) {
        try {
            RegFile_formatPieces(tree, HiveStore_rootName(hive.root), kWritePieceBytes, writePiece);
        } catch (...) {
            gOperations.close(fd);
            unlink(name.c_str());
            throw;
        }
    }
    if (error == 0 && gOperations.fsync(fd) != 0) {
        error = errno;
    }
    if (gOperations.close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error != 0) {
        unlink(name.c_str());
        return FailWithErrno(hive.path, error);
    }
    *temporary = std::move(name);
    return ERROR_SUCCESS;
}

// Milliseconds of the lock wait: before the notice, before giving up.
unsigned gLockNoticeMs = 1000;
unsigned gLockGiveUpMs = 60000;

uint64_t MonotonicMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

// Opens the hive's lock file, never through a link, and makes it owner-only
// (a lock file of an older version may be wider) and owned by the owner of
// the hive's directory, so that a user's hive written by root stays the
// user's to lock. Returns the descriptor or -1 with errno set.
int OpenLockFile(const std::string& path, const std::string& directory) {
    int fd = gOperations.open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        return -1;
    }
    struct stat status {};
    struct stat parent {};
    int error = 0;
    if (fstat(fd, &status) != 0) {
        error = errno;
    } else if (!S_ISREG(status.st_mode)) {
        error = EINVAL;
    } else if ((status.st_mode & 07777) != 0600 && fchmod(fd, 0600) != 0) {
        error = errno;
    } else if (geteuid() == 0 && stat(directory.c_str(), &parent) == 0 && status.st_uid != parent.st_uid &&
               fchown(fd, parent.st_uid, parent.st_gid) != 0) {
        error = errno;
    }
    if (error != 0) {
        gOperations.close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Takes the exclusive lock on fd, waiting while another process holds it:
// says so on standard error once the notice time has passed, gives up at
// the give-up time. Returns 0, ERROR_LOCK_VIOLATION, or the Windows number
// of the lock's failure.
LONG WaitForLock(const Hive& hive, int fd) {
    uint64_t start = MonotonicMilliseconds();
    bool noticed = false;
    unsigned pause = 1;
    for (;;) {
        if (gOperations.lock(fd, LOCK_EX | LOCK_NB) == 0) {
            return ERROR_SUCCESS;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EWOULDBLOCK) {
            return FailWithErrno(hive.path, errno);
        }
        uint64_t waited = MonotonicMilliseconds() - start;
        if (waited >= gLockGiveUpMs) {
            ReportNotSaved(hive.path, "another process held its lock too long", false);
            return kErrorLockViolation;
        }
        if (!noticed && waited >= gLockNoticeMs) {
            std::fprintf(stderr, "%s: waiting for the lock on the registry hive, held by another process\n",
                         hive.path.c_str());
            noticed = true;
        }
        timespec sleep{0, static_cast<long>(pause) * 1000000L};
        nanosleep(&sleep, nullptr);
        pause = pause < 50 ? pause * 2 : 50;
    }
}

}  // namespace

HiveCommit::~HiveCommit() {
    if (!temporary.empty()) {
        unlink(temporary.c_str());
    }
    if (lockFd >= 0) {
        gOperations.lock(lockFd, LOCK_UN);
        gOperations.close(lockFd);
    }
}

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

namespace {

// HiveStore_refresh, reading only subtree when it is given and the hive is
// not loaded yet.
LONG Refresh(Hive& hive, const std::span<const std::u16string_view>* subtree, std::shared_ptr<HiveKey>* previousTree) {
    if (hive.state == HiveState::Unloaded) {
        hive.path = ResolvePath(hive.root);
    } else if (!hive.stale && !hive.partial) {
        HiveFileStamp now = CurrentStamp(hive.path);
        if (SameStamp(now, hive.stamp)) {
            if (hive.state == HiveState::Ready) {
                hive.writable = MayReplace(hive.path);
            }
            hive.checked = true;
            return HiveStore_status(hive);
        }
    }
    if (hive.state != HiveState::Unloaded) {
        subtree = nullptr;
    }
    std::shared_ptr<HiveKey> tree;
    HiveFileStamp stamp;
    bool partial = false;
    LONG status = LoadTree(hive, tree, stamp, subtree, &partial);
    if (status != ERROR_SUCCESS) {
        hive.checked = true;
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
    hive.partial = partial;
    hive.checked = true;
    return ERROR_SUCCESS;
}

}  // namespace

LONG HiveStore_refresh(Hive& hive, std::shared_ptr<HiveKey>* previousTree) {
    return Refresh(hive, nullptr, previousTree);
}

LONG HiveStore_refreshSubtree(Hive& hive, std::span<const std::u16string_view> path,
                              std::shared_ptr<HiveKey>* previousTree) {
    return Refresh(hive, &path, previousTree);
}

LONG HiveStore_prepareCommit(Hive& hive, HiveCommit& commit) {
    if (hive.state != HiveState::Ready || hive.journal.empty()) {
        return ERROR_SUCCESS;
    }
    if (!MayReplace(hive.path)) {
        ReportNotSaved(hive.path, std::strerror(EACCES), false);
        return ERROR_ACCESS_DENIED;
    }
    std::string directory = ParentOf(hive.path);
    LONG status = MakeDirectories(directory, DirectoryModeFor(hive.root));
    if (status != ERROR_SUCCESS) {
        ReportNotSaved(hive.path, "its directory cannot be made", false);
        return status;
    }
    commit.lockFd = OpenLockFile(hive.path + ".lock", directory);
    if (commit.lockFd < 0) {
        int error = errno;
        std::string reason = "its lock file ";
        reason += error == ELOOP ? "is a symbolic link" : error == EINVAL ? "is not a file" : std::strerror(error);
        ReportNotSaved(hive.path, reason.c_str(), false);
        return static_cast<LONG>(WinError_fromErrno(error));
    }
    status = WaitForLock(hive, commit.lockFd);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    // Another process may have replaced the file since it was read: then its
    // content is read again and this process's changes are replayed on it.
    commit.merged = hive.tree;
    commit.current = CurrentStamp(hive.path);
    if (hive.stale || hive.partial || !SameStamp(commit.current, hive.stamp)) {
        status = LoadTree(hive, commit.merged, commit.current);
        if (status != ERROR_SUCCESS) {
            return MarkUnloadable(hive, status);
        }
        HiveJournal_replay(hive.journal, *commit.merged);
    }
    if (commit.current.exists && commit.current.size == 0) {
        // Read as an empty hive; a hive truncated by accident must not
        // pass unnoticed now that it is written anew.
        std::fprintf(stderr, "%s: the registry hive file was empty (0 bytes); it is written anew\n",
                     hive.path.c_str());
    }
    status = WriteTemporary(hive, *commit.merged, commit.current, &commit.temporary);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    commit.hive = &hive;
    return ERROR_SUCCESS;
}

LONG HiveStore_finishCommit(HiveCommit& commit, bool othersSaved, std::shared_ptr<HiveKey>* previousTree) {
    Hive& hive = *commit.hive;
    if (gOperations.rename(commit.temporary.c_str(), hive.path.c_str()) != 0) {
        int error = errno;
        ReportNotSaved(hive.path, std::strerror(error), othersSaved);
        return static_cast<LONG>(WinError_fromErrno(error));
    }
    commit.temporary.clear();
    // Replaced (perhaps not yet durably when only the directory sync fails).
    hive.journal.clear();
    hive.stamp = CurrentStamp(hive.path);
    hive.stale = false;
    hive.partial = false;
    if (commit.merged != hive.tree) {
        *previousTree = std::move(hive.tree);
        hive.tree = std::move(commit.merged);
    }
    int dirFd = gOperations.open(ParentOf(hive.path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    LONG status = ERROR_SUCCESS;
    int error = 0;
    if (dirFd < 0) {
        error = errno;
    } else {
        if (gOperations.fsync(dirFd) != 0) {
            error = errno;
        }
        gOperations.close(dirFd);
    }
    if (error != 0) {
        std::fprintf(stderr, "%s: the registry hive was saved, but its directory could not be synced: %s\n",
                     hive.path.c_str(), std::strerror(error));
        status = static_cast<LONG>(WinError_fromErrno(error));
    }
    return status;
}

void HiveStore_setLockWait(unsigned noticeMilliseconds, unsigned giveUpMilliseconds) {
    if (noticeMilliseconds == 0 && giveUpMilliseconds == 0) {
        noticeMilliseconds = 1000;
        giveUpMilliseconds = 60000;
    }
    gLockNoticeMs = noticeMilliseconds;
    gLockGiveUpMs = giveUpMilliseconds;
}

void HiveStore_reset(Hive& hive) {
    HiveRootId root = hive.root;
    hive = Hive{};
    hive.root = root;
}
