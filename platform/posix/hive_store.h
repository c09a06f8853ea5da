// The hive files behind the registry roots: where they are, loading them,
// noticing that another process replaced one, and committing this
// process's changes.
//
// A commit takes an exclusive lock on a lock file beside the hive, reads the
// file's current content, replays this process's journal on it, writes the
// result to a temporary file, syncs it, renames it over the hive and syncs
// the directory: a killed process leaves the old file or the new one, never
// a torn one, and a concurrent writer's changes are kept. A hive file that
// cannot be parsed is never written over.
//
// Every file operation goes through one table (HiveStore_fileOperations) so
// that tests can make any of them fail.
#pragma once

#include "platform/api/types.h"
#include "platform/posix/hive.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <string>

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

struct Hive {
    HiveRootId root = HiveRootId::LocalMachine;
    HiveState state = HiveState::Unloaded;
    std::string path;  // the hive file, fixed when the hive is loaded
    std::shared_ptr<HiveKey> tree;
    HiveJournal journal;  // changes since the last commit
    HiveFileStamp stamp;  // the file version that tree was read from
    bool writable = false;  // this process may replace the file
    bool stale = false;     // tree may differ from file + journal: read again before use
};

// The root's full name as the hive file writes it (u"HKEY_LOCAL_MACHINE").
std::u16string_view HiveStore_rootName(HiveRootId root);

// ERROR_BADDB or ERROR_ACCESS_DENIED for a hive whose file could not be
// loaded (Corrupt, Unreadable), otherwise 0. Reads no file.
LONG HiveStore_status(const Hive& hive);

// Makes hive current: loads it on first use, reloads it (replaying the
// journal) when the file was replaced since, and re-evaluates whether this
// process may write it. *replaced tells whether hive.tree is a new tree
// (keys of the old one must be looked up again by path). Returns 0,
// ERROR_BADDB (and one line on standard error naming the file and line) or
// ERROR_ACCESS_DENIED; on failure the state says which.
LONG HiveStore_refresh(Hive& hive, std::shared_ptr<HiveKey>* previousTree);

// Writes the journal of hive to its file, as described above; on success
// the journal is empty and hive.tree holds the merged content (the old tree
// comes back through *previousTree, as with HiveStore_refresh). Returns 0
// (also when there is nothing to write), ERROR_BADDB when the file became
// corrupt, ERROR_ACCESS_DENIED, or the Windows number of the failing file
// operation; the hive file is then as it was and the journal is kept.
LONG HiveStore_commit(Hive& hive, std::shared_ptr<HiveKey>* previousTree);

// Forgets the hive: its tree, its journal and its file path.
void HiveStore_reset(Hive& hive);
