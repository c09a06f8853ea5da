// The hive files behind the registry roots: where they are, loading them,
// noticing that another process replaced one, and committing this
// process's changes.
//
// A commit takes an exclusive lock on a lock file beside the hive, reads the
// file's current content, replays this process's journal on it, writes the
// result to a temporary file, syncs it, renames it over the hive and syncs
// the directory: a killed process leaves the old file or the new one, never
// a torn one, and a concurrent writer's changes are kept. A hive file that
// cannot be parsed is never written over. The commit runs in two steps, so
// that the registry can prepare every changed hive (lock, write, sync)
// before it renames the first one into place: a failure while preparing
// leaves every hive as it was.
//
// The lock file is created mode 0600 (only who may write the hive can take
// the lock), never through a symbolic link. A writer that finds it held
// says so on standard error after a second and gives up after a minute.
//
// Every file operation goes through one table (HiveStore_fileOperations) so
// that tests can make any of them fail.
#pragma once

#include "platform/api/types.h"
#include "platform/posix/hive.h"
#include "platform/posix/large_block.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>

enum class HiveRootId { LocalMachine = 0, Users = 1, CurrentUser = 2 };
constexpr int kHiveRootCount = 3;

// The file operations of the hive store, with the signatures of the POSIX
// calls they stand for.
struct HiveFileOperations {
    int (*open)(const char* path, int flags, mode_t mode);
    ssize_t (*read)(int fd, void* buffer, size_t size);
    ssize_t (*write)(int fd, const void* buffer, size_t size);
    int (*fsync)(int fd);
    int (*rename)(const char* from, const char* to);
    int (*lock)(int fd, int operation);  // flock
    int (*close)(int fd);
};

// The live table; tests replace entries and put the defaults back with
// HiveStore_restoreFileOperations.
HiveFileOperations& HiveStore_fileOperations(void);
void HiveStore_restoreFileOperations(void);

enum class HiveState {
    Unloaded,
    Ready,
    Corrupt,     // every call on the root fails with ERROR_BADDB
    Unreadable,  // the file may not be read: every call fails with ERROR_ACCESS_DENIED
};

// What identifies one version of a hive file.
struct HiveFileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
};

// The bytes of a hive file as read (the room beyond them is not cleared).
struct HiveFileText {
    LargeBlock bytes;  // a large file's text is read at huge pages
    size_t size = 0;
    std::string_view view() const { return std::string_view(bytes.data(), size); }
};

struct Hive {
    HiveRootId root = HiveRootId::LocalMachine;
    HiveState state = HiveState::Unloaded;
    std::string path;  // the hive file, fixed when the hive is loaded
    std::shared_ptr<HiveKey> tree;
    HiveJournal journal;  // changes since the last commit
    HiveFileStamp stamp;  // the file version that tree was read from
    bool writable = false;  // this process may replace the file
    bool stale = false;     // tree may differ from file + journal: read again before use
    bool checked = false;   // the file was looked at during the current command
    bool partial = false;   // tree holds only the keys on one path and below it
    // While partial: the file's text that tree was read from, so that the
    // whole read that follows parses it instead of reading the file again
    // when the file is still that version.
    HiveFileText partialText;
};

// The root's full name as the hive file writes it (u"HKEY_LOCAL_MACHINE").
std::u16string_view HiveStore_rootName(HiveRootId root);

// ERROR_BADDB or ERROR_ACCESS_DENIED for a hive whose file could not be
// loaded (Corrupt, Unreadable), otherwise 0. Reads no file.
LONG HiveStore_status(const Hive& hive);

// Makes hive current: loads it on first use, reloads it (replaying the
// journal) when the file was replaced since, and re-evaluates whether this
// process may write it. *previousTree receives the old tree when hive.tree
// is a new one (keys of the old one must be looked up again by path).
// Returns 0, ERROR_BADDB (and one line on standard error naming the file
// and line) or ERROR_ACCESS_DENIED; on failure the state says which. Sets
// hive.checked: the registry looks at the file once per command.
LONG HiveStore_refresh(Hive& hive, std::shared_ptr<HiveKey>* previousTree);

// HiveStore_refresh for a hive not loaded yet, reading only the keys on
// path and below it (hive.partial): enough for a caller that opens one key
// and works below it. A later HiveStore_refresh reads the whole file. A
// line at fault outside those keys is reported only by the whole read.
LONG HiveStore_refreshSubtree(Hive& hive, std::span<const std::u16string_view> path,
                              std::shared_ptr<HiveKey>* previousTree);

// One hive's commit between its two steps. Destroying it before the second
// step abandons the commit: the temporary file goes, the lock is released,
// the hive is as it was.
struct HiveCommit {
    Hive* hive = nullptr;  // none: nothing to write
    int lockFd = -1;
    std::string temporary;  // the written and synced new file
    std::shared_ptr<HiveKey> merged;  // the content written
    HiveFileStamp current;  // the file version it replaces

    HiveCommit() = default;
    HiveCommit(const HiveCommit&) = delete;
    HiveCommit& operator=(const HiveCommit&) = delete;
    ~HiveCommit();
};

// First step of writing the journal of hive to its file: takes the lock,
// merges the journal into the file's current content and writes and syncs
// the result to a temporary file beside the hive. Nothing is renamed.
// Returns 0 (commit.hive stays none when there is nothing to write),
// ERROR_BADDB when the file became corrupt, ERROR_ACCESS_DENIED,
// ERROR_LOCK_VIOLATION (33) when another process held the lock for the whole
// wait, or the Windows number of the failing file operation; a failure is
// named on standard error (the hive file, the reason). The hive file is
// untouched and the journal kept.
LONG HiveStore_prepareCommit(Hive& hive, HiveCommit& commit);

// Second step: renames the prepared file over the hive and syncs the
// directory; the journal is then empty and hive.tree holds the merged
// content (the old tree comes back through *previousTree). Returns 0 or
// the Windows number of the failing operation, named on standard error
// (othersSaved: other hives of the commit were renamed already); when the
// rename failed the hive file is as it was, the journal is kept and
// commit.temporary still names the new file.
LONG HiveStore_finishCommit(HiveCommit& commit, bool othersSaved, std::shared_ptr<HiveKey>* previousTree);

// Test seam: how long a writer waits for a held lock before it says so on
// standard error, and before it gives up. Both 0: the defaults (1 s, 60 s).
void HiveStore_setLockWait(unsigned noticeMilliseconds, unsigned giveUpMilliseconds);

// Forgets the hive: its tree, its journal and its file path.
void HiveStore_reset(Hive& hive);
