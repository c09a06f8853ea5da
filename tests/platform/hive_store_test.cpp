// The hive files under the registry functions: a corrupt hive is refused and
// never written over, new files get their modes, a failing file operation
// leaves the hive as it was, another process's replacement is noticed,
// permissions stand in for access checks, concurrent writers keep each
// other's changes, a writer killed at any moment leaves every hive as before
// or as after, and what the layer writes parses in an independent reader.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform_seams.h"
#include "platform/posix/hive_store.h"
#include "platform/posix/reg_file.h"
#include "platform/posix/win_error.h"
#include "platform/zel_platform.h"
#include "support/test_env.h"

namespace {

using zeltest::Utf16Bytes;

// Drives the registry functions on hive files in a sandbox and compares the files with what they
// must hold. Changes stay in memory until PlatformRegistry_commit writes them, and
// PlatformSeam_resetRegistry drops that memory, so a read after it shows what was saved. Failures
// are made by replacing entries in the table of file operations, which the whole process shares
// and a guard restores. Where a second process matters, tests fork children and order them with
// pipes. Wide widens character by character, so its input has to be ASCII.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Creates the key where it is missing and sets a text value, without committing, so that callers
// choose when the file is written. The first failing status is returned; an open key may be passed
// as root, with the path relative to it.
LSTATUS SetText(HKEY root, const std::string& path, const std::string& name, const std::string& text) {
    HKEY key = nullptr;
    LSTATUS status =
        RegCreateKeyExW(root, Wide(path).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    std::vector<BYTE> data = Utf16Bytes(Wide(text));
    status = RegSetValueExW(key, Wide(name).c_str(), 0, REG_SZ, data.data(), static_cast<DWORD>(data.size()));
    RegCloseKey(key);
    return status;
}

// The text of a value, "-" when it or its key is missing.
std::string GetText(HKEY root, const std::string& path, const std::string& name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, Wide(path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return "-";
    }
    WCHAR buffer[256];
    DWORD size = sizeof buffer;
    LSTATUS status = RegQueryValueExW(key, Wide(name).c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) {
        return "-";
    }
    std::string text;
    // The size counts bytes and includes the terminator, which the loop leaves out: "1" is 4
    // bytes, 2 units, and one character is copied. The cast keeps ASCII texts as they are.
    for (size_t i = 0; i + 1 < size / 2; ++i) text.push_back(static_cast<char>(buffer[i]));
    return text;
}

// A file that cannot be examined is reported as a failure with its path, since the mode returned
// would be 0 and tell little.
mode_t ModeOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(0, stat(path.c_str(), &status)) << path;
    return status.st_mode & 07777;
}

// Parses into a tree that is thrown away. The root is the name of the root key as the text spells
// it.
bool Parses(const std::string& text, std::u16string_view root) {
    auto tree = HiveKey_createRoot();
    RegFileError error;
    return RegFile_parse(text, root, *tree, &error);
}

// Restores the default file operations when a test ends.
struct FileOperationsGuard {
    // Runs in a destructor because a failed ASSERT returns from the test early, and the replaced
    // operations would then reach the tests that follow.
    ~FileOperationsGuard() { HiveStore_restoreFileOperations(); }
};

// A test's name from its case's label.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    // Test names may hold letters, digits and underscores, so "lock refused" becomes
    // "lock_refused". Two labels in one table must still differ after this.
    std::string name;
    for (const char* p = info.param.label; *p; ++p) name.push_back(isalnum(*p) ? *p : '_');
    return name;
}

// ---- Corrupt hives ---------------------------------------------------------

TEST(HiveCorrupt, EveryCallOnTheRootFailsAndTheFileIsNeverWrittenOver) {
    zeltest::RegistrySandbox sandbox;
    // The fault is on the fourth line, counting the empty one, and this is the line the message
    // has to name.
    const std::string corrupt =
        "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software]\n\"v\"=dword:xyz\n";
    zeltest::WriteFile(sandbox.machineHive(), corrupt);
    testing::internal::CaptureStderr();

    HKEY key = nullptr;
    WCHAR name[16];
    DWORD length = 16;
    DWORD size = 0;
    BYTE data[4] = {};
    // Opening, creating, reading, writing, listing, deleting and flushing all have to meet the
    // same refusal, so that no call treats the corrupt hive as an empty one and goes on to replace
    // it.
    const LSTATUS results[] = {
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, WSTR("Software"), 0, KEY_READ, &key),
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, WSTR(""), 0, KEY_READ, &key),
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, WSTR("New"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        RegQueryValueExW(HKEY_LOCAL_MACHINE, WSTR("v"), nullptr, nullptr, nullptr, &size),
        RegSetValueExW(HKEY_LOCAL_MACHINE, WSTR("v"), 0, REG_BINARY, data, 4),
        RegDeleteValueW(HKEY_LOCAL_MACHINE, WSTR("v")),
        RegEnumKeyExW(HKEY_LOCAL_MACHINE, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
        RegEnumValueW(HKEY_LOCAL_MACHINE, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
        RegQueryInfoKeyW(HKEY_LOCAL_MACHINE, nullptr, nullptr, nullptr, &size, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr),
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, WSTR("Software")),
        SHDeleteKeyW(HKEY_LOCAL_MACHINE, WSTR("Software")),
        RegFlushKey(HKEY_LOCAL_MACHINE),
    };
    for (LSTATUS result : results) {
        EXPECT_EQ(ERROR_BADDB, result);
    }
    // The other roots work, and committing them leaves the corrupt file alone.
    EXPECT_EQ(ERROR_SUCCESS, SetText(HKEY_CURRENT_USER, "Software\\Ok", "v", "x"));
    EXPECT_EQ(ERROR_SUCCESS, PlatformRegistry_commit());
    // Twelve calls failed on this hive, yet the message is expected once.
    std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_EQ(sandbox.machineHive() + ":4: corrupt registry hive: a dword is not one to eight hex digits\n", messages);
    EXPECT_EQ(corrupt, zeltest::ReadFile(sandbox.machineHive()));
    EXPECT_EQ("x", GetText(HKEY_CURRENT_USER, "Software\\Ok", "v"));
}

TEST(HiveCorrupt, AHiveThatBecomesCorruptBeforeTheCommitIsNotWrittenOver) {
    zeltest::RegistrySandbox sandbox;
    // At this point the hive file does not exist, which counts as an empty hive, so the change is
    // accepted. The commit then meets the spoiled file, which shows that it reads the file again
    // before writing.
    ASSERT_EQ(ERROR_SUCCESS, SetText(HKEY_LOCAL_MACHINE, "Software\\A", "v", "1"));
    // Another program spoils the file while this process has changes.
    const std::string corrupt = "not a hive\n";
    zeltest::WriteFile(sandbox.machineHive(), corrupt);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ERROR_BADDB, PlatformRegistry_commit());
    EXPECT_EQ(sandbox.machineHive() +
                  ":1: corrupt registry hive: the first line is not \"Windows Registry Editor Version 5.00\"\n",
              testing::internal::GetCapturedStderr());
    EXPECT_EQ(corrupt, zeltest::ReadFile(sandbox.machineHive()));
    EXPECT_FALSE(zeltest::FileExists(sandbox.machineHive() + ".tmp"));
}

// ---- Files and modes -------------------------------------------------------

TEST(HiveFiles, NewFilesGetTheirModesAndExistingOnesKeepTheirs) {
    zeltest::RegistrySandbox sandbox;
    // Under this umask a file created with 0644 would end as 0600, so the modes have to be set
    // apart from the creation.
    mode_t saved = umask(077);  // must not narrow the modes
    ASSERT_EQ(ERROR_SUCCESS, SetText(HKEY_LOCAL_MACHINE, "Software\\M", "v", "1"));
    ASSERT_EQ(ERROR_SUCCESS, SetText(HKEY_USERS, ".DEFAULT\\Software\\U", "v", "1"));
    ASSERT_EQ(ERROR_SUCCESS, SetText(HKEY_CURRENT_USER, "Software\\C", "v", "1"));
    ASSERT_EQ(ERROR_SUCCESS, PlatformRegistry_commit());
    umask(saved);
    EXPECT_EQ(0644u, ModeOf(sandbox.machineHive()));
    EXPECT_EQ(0644u, ModeOf(sandbox.usersHive()));
    EXPECT_EQ(0600u, ModeOf(sandbox.userHive()));
    EXPECT_EQ(0700u, ModeOf(std::filesystem::path(sandbox.userHive()).parent_path()));

    // A hive is saved by renaming a temporary file over it, so the old file's mode has to be
    // carried over, or the new file would bring the default 0644.
    ASSERT_EQ(0, chmod(sandbox.machineHive().c_str(), 0640));
    ASSERT_EQ(ERROR_SUCCESS, SetText(HKEY_LOCAL_MACHINE, "Software\\M", "v", "2"));
    ASSERT_EQ(ERROR_SUCCESS, PlatformRegistry_commit());
    EXPECT_EQ(0640u, ModeOf(sandbox.machineHive()));
    EXPECT_FALSE(zeltest::FileExists(sandbox.machineHive() + ".tmp"));
}

TEST(HiveFiles, NewDirectoriesGetTheirModesWhateverTheUmask) {
    zeltest::RegistrySandbox sandbox;
    // Takes the directory away so that the commit has to create it.
    ASSERT_EQ(0, rmdir(sandbox.registryDir().c_str()));
    // This umask removes the owner's write bit as well: 0755 would become 0500, a directory in
    // which an ordinary owner could not create the hive.
    mode_t saved = umask(0277);
    ASSERT_EQ(ERROR_SUCCESS, SetText(HKEY_LOCAL_MACHINE, "Software\\M", "v", "1"));
    ASSERT_EQ(ERROR_SUCCESS, SetText(HKEY_CURRENT_USER, "Software\\C", "v", "1"));
    // The result is kept and asserted after the umask is back, since a failing ASSERT would leave
    // the test with the umask still changed.
    LONG committed = PlatformRegistry_commit();
    umask(saved);
    ASSERT_EQ(ERROR_SUCCESS, committed);
    // Others read the machine hive, so its directory must let them reach it.
    EXPECT_EQ(0755u, ModeOf(sandbox.registryDir()));
    EXPECT_EQ(0644u, ModeOf(sandbox.machineHive()));
    EXPECT_EQ(0700u, ModeOf(std::filesystem::path(sandbox.userHive()).parent_path()));
    EXPECT_EQ(0600u, ModeOf(sandbox.userHive()));
}

TEST(HiveFiles, AMissingFileIsAnEmptyHiveAndNothingIsWrittenWithoutChanges) {
    zeltest::RegistrySandbox sandbox;
    HKEY key = nullptr;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(HKEY_LOCAL_MACHINE, WSTR("Software"), 0, KEY_READ, &key));
    // Starts at a value no empty hive can give, so the 0 must have been written by the call.
    DWORD subkeys = 99;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(HKEY_LOCAL_MACHINE, nullptr, nullptr, nullptr, &subkeys, nullptr,
                                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(0u, subkeys);
    EXPECT_EQ(ERROR_SUCCESS, PlatformRegistry_commit());
    EXPECT_FALSE(zeltest::FileExists(sandbox.machineHive()));
    EXPECT_FALSE(zeltest::FileExists(sandbox.userHive()));
}

// ---- Failing file operations -----------------------------------------------

int gFailErrno = 0;
const char* gFailSuffix = "";

// The length is compared first, because a path shorter than the suffix would otherwise give a
// pointer before its start.
bool EndsWith(const char* path, const char* suffix) {
    size_t length = std::strlen(path), suffixLength = std::strlen(suffix);
    return length >= suffixLength && std::strcmp(path + length - suffixLength, suffix) == 0;
}

// Refuses paths with the chosen ending and passes the rest on, so that a row can fail the lock
// file or the temporary file while the hive itself can still be opened.
int FailingOpen(const char* path, int flags, mode_t mode) {
    if (EndsWith(path, gFailSuffix)) {
        errno = gFailErrno;
        return -1;
    }
    return ::open(path, flags, mode);
}
ssize_t FailingWrite(int, const void*, size_t) {
    errno = gFailErrno;
    return -1;
}
// Takes at most 7 bytes of a request, which write() is free to do, so the caller has to go on with
// the remainder.
ssize_t ShortWrite(int fd, const void* buffer, size_t size) { return ::write(fd, buffer, size > 7 ? 7 : size); }
int FailingFsync(int) {
    errno = gFailErrno;
    return -1;
}
int FailingRename(const char*, const char*) {
    errno = gFailErrno;
    return -1;
}
// Unlocking still succeeds, so the row tests a lock that cannot be taken, not one that cannot be
// given back.
int FailingLock(int, int operation) {
    if (operation == LOCK_UN) return 0;
    errno = gFailErrno;
    return -1;
}
ssize_t FailingRead(int, void*, size_t) {
    errno = gFailErrno;
    return -1;
}

// The install functions are captureless lambdas, which convert to the plain function pointer
// stored here. They replace one operation and leave the others real.
struct FailureCase {
    const char* label;
    void (*install)(HiveFileOperations&);
    int error;
    LSTATUS expected;
};

// The rows break a save at its different steps: opening the lock file, taking the lock, creating
// the temporary file, writing, syncing and renaming. The two write rows share one hook and differ
// in the errno alone, so they show that the reported error follows the cause.
const FailureCase kFailureCases[] = {
    {"lock file cannot be opened", [](HiveFileOperations& ops) { gFailSuffix = ".lock"; ops.open = FailingOpen; },
     EACCES, ERROR_ACCESS_DENIED},
    {"lock refused", [](HiveFileOperations& ops) { ops.lock = FailingLock; }, ENOLCK, 31},
    {"temporary file cannot be created",
     [](HiveFileOperations& ops) { gFailSuffix = ".tmp"; ops.open = FailingOpen; }, EROFS, ERROR_ACCESS_DENIED},
    {"disk full", [](HiveFileOperations& ops) { ops.write = FailingWrite; }, ENOSPC, 112},
    {"write error", [](HiveFileOperations& ops) { ops.write = FailingWrite; }, EIO, 1117},
    {"sync error", [](HiveFileOperations& ops) { ops.fsync = FailingFsync; }, EIO, 1117},
    {"rename refused", [](HiveFileOperations& ops) { ops.rename = FailingRename; }, EXDEV, 17},
};

class HiveFileFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(HiveFileFailure, LeavesTheHiveAsItWasAndKeepsTheChanges) {
    const FailureCase& c = GetParam();
    zeltest::RegistrySandbox sandbox;
    FileOperationsGuard guard;
    ASSERT_EQ(ERROR_SUCCESS, SetText(HKEY_LOCAL_MACHINE, "Software\\A", "v", "before"));
    // A first commit that succeeds gives the test a file to compare with; the failing operation is
    // installed after it.
    ASSERT_EQ(ERROR_SUCCESS, PlatformRegistry_commit());
    const std::string before = zeltest::ReadFile(sandbox.machineHive());

    ASSERT_EQ(ERROR_SUCCESS, SetText(HKEY_LOCAL_MACHINE, "Software\\A", "v", "after"));
    gFailErrno = c.error;
    c.install(HiveStore_fileOperations());
    // Checks the translation of the errno by itself, so that a wrong number in the table is told
    // apart from a commit that returns something else.
    EXPECT_EQ(static_cast<LSTATUS>(WinError_fromErrno(c.error)), c.expected);
    EXPECT_EQ(c.expected, PlatformRegistry_commit());
    EXPECT_EQ(before, zeltest::ReadFile(sandbox.machineHive()));
    EXPECT_FALSE(zeltest::FileExists(sandbox.machineHive() + ".tmp"));
    // The failed commit must keep the change in memory, where this process still reads "after"
    // while the file holds "before".
    EXPECT_EQ("after", GetText(HKEY_LOCAL_MACHINE, "Software\\A", "v"));

    // Once the file system works again, the kept changes are written.
    HiveStore_restoreFileOperations();
    EXPECT_EQ(ERROR_SUCCESS, PlatformRegistry_commit());
    // Drops the view in memory, so the last read proves what reached the file.
    PlatformSeam_resetRegistry();
    EXPECT_EQ("after", GetText(HKEY_LOCAL_MACHINE, "Software\\A", "v"));
}

INSTANTIATE_TEST_SUITE_P(Table, HiveFileFailure, ::testing::ValuesIn(kFailureCases),
                         CaseName<FailureCase>);

TEST(HiveFiles, ShortWritesStillWriteTheWholeFile) {
    zeltest::RegistrySandbox sandbox;
    FileOperationsGuard guard;
    // The hive text is far longer than 7 bytes, so a store that took one write() for the whole
    // would leave a cut file that no longer reads back.
    HiveStore_fileOperations().write = ShortWrite;
    ASSERT_EQ(ERROR_SUCCESS, SetText(HKEY_LOCAL_MACHINE, "Software\\A", "v", "a text longer than seven bytes"));
    ASSERT_EQ(ERROR_SUCCESS, PlatformRegistry_commit());
    PlatformSeam_resetRegistry();
    EXPECT_EQ("a text longer than seven bytes", GetText(HKEY_LOCAL_MACHINE, "Software\\A", "v"));
}

TEST(HiveFiles, AFileThatCannotBeReadIsCorrupt) {
    zeltest::RegistrySandbox sandbox;
    FileOperationsGuard guard;
    zeltest::WriteFile(sandbox.machineHive(), "Windows Registry Editor Version 5.00\n\n");
    gFailErrno = EIO;
    // The file is valid and opens, but reading it fails. That must not pass for an empty hive,
    // which a later commit would write over. The message has no line number, as no line was
    // parsed.
    HiveStore_fileOperations().read = FailingRead;
    testing::internal::CaptureStderr();
    HKEY key = nullptr;
    EXPECT_EQ(ERROR_BADDB, RegOpenKeyExW(HKEY_LOCAL_MACHINE, WSTR("Software"), 0, KEY_READ, &key));
    EXPECT_EQ(sandbox.machineHive() + ": corrupt registry hive: the file cannot be read\n",
              testing::internal::GetCapturedStderr());
}

// ---- Another process's replacement -------------------------------------

const char kTheirHive[] =
    "Windows Registry Editor Version 5.00\n\n"
    "[HKEY_LOCAL_MACHINE\\Software\\a]\n\"theirs\"=\"2\"\n\n"
    "[HKEY_LOCAL_MACHINE\\Software\\B]\n\n";
// The file's content with the local change applied to it: the spelling "a" of the other process
// stays, "ours" follows "theirs", and the parent key Software, which the other text leaves out,
// gets its own section.
const char kMergedHive[] =
    "Windows Registry Editor Version 5.00\n\n"
    "[HKEY_LOCAL_MACHINE\\Software]\n\n"
    "[HKEY_LOCAL_MACHINE\\Software\\a]\n\"theirs\"=\"2\"\n\"ours\"=\"1\"\n\n"
    "[HKEY_LOCAL_MACHINE\\Software\\B]\n\n";

// Number of values directly in the key. The start of 99 shows when the call wrote nothing.
DWORD ValueCount(HKEY key) {
    DWORD values = 99;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                                              nullptr, nullptr, nullptr, nullptr));
    return values;
}

TEST(HiveReload, ACommandSeesOneVersionOfTheFileAndItsCommitMergesAReplacement) {
    zeltest::RegistrySandbox sandbox;
    ASSERT_EQ(ERROR_SUCCESS, SetText(HKEY_LOCAL_MACHINE, "Software\\A", "ours", "1"));
    HKEY key = nullptr;
    // This handle stays open over the commit and is used to show that a merge does not leave
    // handles pointing at the old content.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, WSTR("Software\\A"), 0, KEY_READ, &key));
    // Another process writes the hive meanwhile: this command goes on with
    // the version it read and its own changes.
    zeltest::WriteFile(sandbox.machineHive(), kTheirHive);
    HKEY other = nullptr;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(HKEY_LOCAL_MACHINE, WSTR("Software\\B"), 0, KEY_READ, &other));
    // One value: the local change, and not yet the one of the other process.
    EXPECT_EQ(1u, ValueCount(key));
    EXPECT_EQ("-", GetText(HKEY_LOCAL_MACHINE, "Software\\A", "theirs"));
    // The commit applies the changes to the file's current content, and the
    // open handle sees the merged key.
    ASSERT_EQ(ERROR_SUCCESS, PlatformRegistry_commit());
    EXPECT_EQ(kMergedHive, zeltest::ReadFile(sandbox.machineHive()));
    EXPECT_EQ(2u, ValueCount(key));
    RegCloseKey(key);
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, WSTR("Software\\B"), 0, KEY_READ, &other));
    RegCloseKey(other);
}

// Fails on each call; what makes it happen once is that the test restores the file operations
// after one commit.
int FailingRenameOnce(const char*, const char*) {
    errno = EIO;
    return -1;
}

TEST(HiveReload, AReplacedFileIsReadAgainUnderOpenHandlesAndLocalChangesInTheNextCommand) {
    zeltest::RegistrySandbox sandbox;
    FileOperationsGuard guard;
    ASSERT_EQ(ERROR_SUCCESS, SetText(HKEY_LOCAL_MACHINE, "Software\\A", "ours", "1"));
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, WSTR("Software\\A"), 0, KEY_READ, &key));
    // The command's commit fails and keeps its change; another process
    // writes the hive before the next command.
    HiveStore_fileOperations().rename = FailingRenameOnce;
    testing::internal::CaptureStderr();
    // The commit ends the command even though it fails. From the next call on, the file may be
    // looked at again, while the unsaved change has to survive.
    ASSERT_EQ(1117, PlatformRegistry_commit());
    testing::internal::GetCapturedStderr();
    HiveStore_restoreFileOperations();
    zeltest::WriteFile(sandbox.machineHive(), kTheirHive);
    HKEY other = nullptr;
    // This open must notice the replaced file, since "B" exists in the new content alone.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, WSTR("Software\\B"), 0, KEY_READ, &other));
    RegCloseKey(other);
    // The old handle now sees the new content, with this process's change.
    EXPECT_EQ(2u, ValueCount(key));
    RegCloseKey(key);
    EXPECT_EQ("2", GetText(HKEY_LOCAL_MACHINE, "Software\\A", "theirs"));
    EXPECT_EQ("1", GetText(HKEY_LOCAL_MACHINE, "Software\\A", "ours"));
    ASSERT_EQ(ERROR_SUCCESS, PlatformRegistry_commit());
    EXPECT_EQ(kMergedHive, zeltest::ReadFile(sandbox.machineHive()));
}

// The journal names keys, not copies of their paths: changes to keys that
// were deleted and made again afterwards replay onto another process's
// content as they happened here.
TEST(HiveReload, ChangesToDeletedAndRemadeKeysReplayAsTheyHappened) {
    zeltest::RegistrySandbox sandbox;
    ASSERT_EQ(ERROR_SUCCESS, SetText(HKEY_LOCAL_MACHINE, "Software\\Gone\\Deep", "v", "first"));
    ASSERT_EQ(ERROR_SUCCESS, SetText(HKEY_LOCAL_MACHINE, "Software\\Kept", "v", "1"));
    // Deletes the key with all below it. Replayed onto the other process's file, this also removes
    // the key "Theirs" which that process put under "Gone", so it is missing from the expected
    // text.
    ASSERT_EQ(ERROR_SUCCESS, SHDeleteKeyW(HKEY_LOCAL_MACHINE, WSTR("Software\\Gone")));
    // Made again in another spelling: as the old key was deleted first, the file must show the new
    // spelling "GONE".
    ASSERT_EQ(ERROR_SUCCESS, SetText(HKEY_LOCAL_MACHINE, "Software\\GONE", "w", "again"));
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, WSTR("Software\\Kept"), 0, KEY_ALL_ACCESS, &key));
    // Changes made through an open key, with a path relative to it, have to be replayed at their
    // full place under Software\\Kept.
    ASSERT_EQ(ERROR_SUCCESS, SetText(key, "Sub\\Leaf", "x", "2"));
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteValueW(key, WSTR("v")));
    RegCloseKey(key);
    // Another process writes the hive before the commit.
    zeltest::WriteFile(sandbox.machineHive(),
                       "Windows Registry Editor Version 5.00\n\n"
                       "[HKEY_LOCAL_MACHINE\\Software\\Gone\\Theirs]\n\"t\"=\"3\"\n\n");
    ASSERT_EQ(ERROR_SUCCESS, PlatformRegistry_commit());
    EXPECT_EQ("Windows Registry Editor Version 5.00\n\n"
              "[HKEY_LOCAL_MACHINE\\Software]\n\n"
              "[HKEY_LOCAL_MACHINE\\Software\\GONE]\n\"w\"=\"again\"\n\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Kept]\n\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Kept\\Sub]\n\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Kept\\Sub\\Leaf]\n\"x\"=\"2\"\n\n",
              zeltest::ReadFile(sandbox.machineHive()));
}

// A journal of many changes and a value larger than one of its blocks
// replays whole onto another process's content, and a hive text of several
// written pieces reads back as it was made.
TEST(HiveReload, ALongJournalAndALargeValueReplayWhole) {
    zeltest::RegistrySandbox sandbox;
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, WSTR("Software\\Many"), 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &key, nullptr));
    // The pattern i * 7 runs through all 256 byte values before it repeats, so a lost or swapped
    // piece is likely to show in the comparison.
    std::vector<BYTE> large(200000);
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<BYTE>(i * 7);
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, WSTR("large"), 0, REG_BINARY, large.data(),
                                            static_cast<DWORD>(large.size())));
    RegCloseKey(key);
    constexpr int kKeys = 3000;
    for (int i = 0; i < kKeys; ++i) {
        ASSERT_EQ(ERROR_SUCCESS, SetText(HKEY_LOCAL_MACHINE, "Software\\Many\\Key " + std::to_string(i), "value",
                                         "text of key " + std::to_string(i)));
    }
    // Another process's content forces the commit to replay the journal, not just write the tree
    // it has in memory.
    zeltest::WriteFile(sandbox.machineHive(),
                       "Windows Registry Editor Version 5.00\n\n"
                       "[HKEY_LOCAL_MACHINE\\Software\\Theirs]\n\"t\"=\"3\"\n\n");
    ASSERT_EQ(ERROR_SUCCESS, PlatformRegistry_commit());
    const std::string written = zeltest::ReadFile(sandbox.machineHive());
    auto tree = HiveKey_createRoot();
    RegFileError error;
    ASSERT_TRUE(RegFile_parse(written, u"HKEY_LOCAL_MACHINE", *tree, &error)) << error.line;
    // Formatting the parsed tree must give the same text again, so nothing was lost or reordered
    // between the written pieces.
    std::string again;
    RegFile_format(*tree, u"HKEY_LOCAL_MACHINE", again);
    EXPECT_EQ(written, again);

    PlatformSeam_resetRegistry();
    EXPECT_EQ("3", GetText(HKEY_LOCAL_MACHINE, "Software\\Theirs", "t"));
    // A step of 499 samples seven keys, from 0 to 2994, which spreads the checks over the whole
    // journal.
    for (int i = 0; i < kKeys; i += 499) {
        EXPECT_EQ("text of key " + std::to_string(i),
                  GetText(HKEY_LOCAL_MACHINE, "Software\\Many\\Key " + std::to_string(i), "value"));
    }
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, WSTR("Software\\Many"), 0, KEY_READ, &key));
    // Eight bytes more than the value needs, so a value that came back too long would be seen and
    // not cut off.
    std::vector<BYTE> read(large.size() + 8);
    DWORD size = static_cast<DWORD>(read.size());
    DWORD type = 0;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, WSTR("large"), nullptr, &type, read.data(), &size));
    RegCloseKey(key);
    read.resize(size);
    EXPECT_EQ(static_cast<DWORD>(REG_BINARY), type);
    EXPECT_EQ(large, read);
}

TEST(HiveReload, ResetForgetsUncommittedChangesAndHandles) {
    zeltest::RegistrySandbox sandbox;
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, WSTR("Software\\Gone"), 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &key, nullptr));
    PlatformSeam_resetRegistry();
    // A handle from before the reset is refused by calls that use its key, but closing it still
    // succeeds, so code that cleans up late does not fail.
    EXPECT_EQ(ERROR_KEY_DELETED, RegFlushKey(key));
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(key));
    EXPECT_EQ(ERROR_SUCCESS, PlatformRegistry_commit());
    EXPECT_FALSE(zeltest::FileExists(sandbox.userHive()));
}

// ---- Child processes ---------------------------------------------------------

// Runs body in a forked child with a fresh view of the registry; returns
// the child's exit status (128 + signal when it was killed).
template <typename Body>
int RunChild(Body body) {
    // Text still in the stdio buffers would be copied into the child and could come out twice.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // The child inherits the parent's memory, uncommitted changes included, and has to start
        // from the files as a separate program would.
        PlatformSeam_resetRegistry();
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by SIGKILL, signal 9, gives 128 + 9 = 137, which stays apart from the small
    // codes that the bodies return.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// ---- Permissions -------------------------------------------------------

constexpr uid_t kNobody = 65534;

TEST(HivePermissions, ANonAdministratorsWritesAreRefused) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a child under another user id";
    }
    zeltest::RegistrySandbox sandbox;
    ASSERT_EQ(ERROR_SUCCESS, SetText(HKEY_LOCAL_MACHINE, "Software\\Machine", "v", "1"));
    ASSERT_EQ(ERROR_SUCCESS, SetText(HKEY_USERS, ".DEFAULT\\Software", "v", "1"));
    ASSERT_EQ(ERROR_SUCCESS, PlatformRegistry_commit());
    // The child runs under another user id, so it needs search access on the way to the hives.
    ASSERT_EQ(0, chmod(sandbox.root().c_str(), 0755));
    ASSERT_EQ(0, chmod(sandbox.registryDir().c_str(), 0755));
    ASSERT_EQ(0, chmod(sandbox.usersHive().c_str(), 0600));  // not even readable
    // The user's own hive lies below this directory, and the child must be able to create it.
    ASSERT_EQ(0, chown(sandbox.configHome().c_str(), kNobody, kNobody));
    const std::string machineBefore = zeltest::ReadFile(sandbox.machineHive());

    // The child sends its results to the parent as text, because a failed expectation inside the
    // child would not be counted here.
    int pipeFds[2];
    ASSERT_EQ(0, pipe(pipeFds));
    int status = RunChild([&] {
        close(pipeFds[0]);
        // The user id is given up last: without the superuser's rights the groups could no longer
        // be changed.
        if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
            setresuid(kNobody, kNobody, kNobody) != 0) {
            return 3;
        }
        HKEY key = nullptr;
        HKEY readable = nullptr;
        DWORD size = 0;
        BYTE data[4] = {1, 2, 3, 4};
        // The elements of a braced list are evaluated in order, so the calls build on one another:
        // "readable" from the first is used by the ninth, and the comma expression closes the key
        // of the fourth before the variable is used again.
        std::vector<LSTATUS> results = {
            RegOpenKeyExW(HKEY_LOCAL_MACHINE, WSTR("Software\\Machine"), 0, KEY_READ, &readable),
            RegOpenKeyExW(HKEY_LOCAL_MACHINE, WSTR("Software\\Machine"), 0, KEY_WRITE, &key),
            RegOpenKeyExW(HKEY_LOCAL_MACHINE, WSTR("Software\\Machine"), 0, KEY_ALL_ACCESS, &key),
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, WSTR("Software\\Machine"), 0, nullptr, 0, KEY_READ, nullptr, &key,
                            nullptr),
            (RegCloseKey(key), RegCreateKeyExW(HKEY_LOCAL_MACHINE, WSTR("Software\\New"), 0, nullptr, 0, KEY_READ,
                                               nullptr, &key, nullptr)),
            RegSetValueExW(HKEY_LOCAL_MACHINE, WSTR("v"), 0, REG_BINARY, data, 4),
            RegDeleteKeyW(HKEY_LOCAL_MACHINE, WSTR("Software\\Machine")),
            SHDeleteKeyW(HKEY_LOCAL_MACHINE, WSTR("Software")),
            RegQueryValueExW(readable, WSTR("v"), nullptr, nullptr, nullptr, &size),
            RegOpenKeyExW(HKEY_USERS, WSTR(".DEFAULT"), 0, KEY_READ, &key),
            RegQueryValueExW(HKEY_USERS, WSTR("v"), nullptr, nullptr, nullptr, &size),
            SetText(HKEY_CURRENT_USER, "Software\\Mine", "v", "mine"),
            PlatformRegistry_commit(),
        };
        RegCloseKey(readable);
        std::string text;
        for (LSTATUS result : results) text += std::to_string(result) + " ";
        ssize_t ignored = write(pipeFds[1], text.data(), text.size());
        (void)ignored;
        return 0;
    });
    close(pipeFds[1]);
    char buffer[256] = {};
    // The child has ended by now, and its short text waits in the pipe.
    ssize_t count = read(pipeFds[0], buffer, sizeof buffer - 1);
    close(pipeFds[0]);
    ASSERT_EQ(0, status);
    ASSERT_GT(count, 0);
    // 0 is success and 5 access denied, in the order of the calls above. The fourth succeeds
    // because the key exists and read access is asked for; the fifth would have to create its key
    // and is refused. The tenth and eleventh fail because the users hive cannot even be read. The
    // last two write and save the user's own hive.
    EXPECT_EQ("0 5 5 0 5 5 5 5 0 5 5 0 0 ", std::string(buffer));
    EXPECT_EQ(machineBefore, zeltest::ReadFile(sandbox.machineHive()));
    // The user's own hive is the user's.
    struct stat info {};
    ASSERT_EQ(0, stat(sandbox.userHive().c_str(), &info));
    EXPECT_EQ(kNobody, info.st_uid);
    EXPECT_EQ(0600u, info.st_mode & 07777);
    EXPECT_EQ("mine", GetText(HKEY_CURRENT_USER, "Software\\Mine", "v"));
}

// ---- Concurrent writers ------------------------------------------------

TEST(HiveConcurrency, ProcessesWritingTheSameHiveAllKeepTheirChanges) {
    zeltest::RegistrySandbox sandbox;
    ASSERT_EQ(ERROR_SUCCESS, SetText(HKEY_LOCAL_MACHINE, "Software\\Shared", "seed", "0"));
    ASSERT_EQ(ERROR_SUCCESS, PlatformRegistry_commit());
    constexpr int kWriters = 4;
    constexpr int kRounds = 15;
    int gate[2];
    ASSERT_EQ(0, pipe(gate));
    std::vector<pid_t> children;
    for (int writer = 0; writer < kWriters; ++writer) {
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            close(gate[1]);
            char go;
            // The read returns 0 when no process holds the write end any more, so the children
            // wait until the parent closes it after the last fork. That is why a child first
            // closes its own copy.
            if (read(gate[0], &go, 1) != 0) _exit(4);  // all start when the gate closes
            PlatformSeam_resetRegistry();
            for (int round = 0; round < kRounds; ++round) {
                std::string name = "w" + std::to_string(writer) + "r" + std::to_string(round);
                // One value goes into a key that all writers share and one into a key of this
                // writer's own, so both merging within a key and adding keys are tried.
                if (SetText(HKEY_LOCAL_MACHINE, "Software\\Shared", name, name) != ERROR_SUCCESS ||
                    SetText(HKEY_LOCAL_MACHINE, "Software\\Shared\\W" + std::to_string(writer), name, name) !=
                        ERROR_SUCCESS ||
                    PlatformRegistry_commit() != ERROR_SUCCESS) {
                    _exit(5);
                }
            }
            _exit(0);
        }
        children.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]);
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    PlatformSeam_resetRegistry();
    EXPECT_EQ("0", GetText(HKEY_LOCAL_MACHINE, "Software\\Shared", "seed"));
    for (int writer = 0; writer < kWriters; ++writer) {
        for (int round = 0; round < kRounds; ++round) {
            std::string name = "w" + std::to_string(writer) + "r" + std::to_string(round);
            EXPECT_EQ(name, GetText(HKEY_LOCAL_MACHINE, "Software\\Shared", name));
            EXPECT_EQ(name, GetText(HKEY_LOCAL_MACHINE, "Software\\Shared\\W" + std::to_string(writer), name));
        }
    }
}

// ---- Killed writers ------------------------------------------------------------

// The writing sequence: changes in two hives, one commit.
int WritingSequence() {
    for (int i = 0; i < 20; ++i) {
        std::string name = "v" + std::to_string(i);
        if (SetText(HKEY_LOCAL_MACHINE, "Software\\Crash\\K" + std::to_string(i % 3), name, "after") != 0 ||
            SetText(HKEY_USERS, ".DEFAULT\\Software\\Crash", name, "after") != 0) {
            return 6;
        }
    }
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, WSTR("Software\\Crash"), 0, KEY_ALL_ACCESS, &key) != 0) return 7;
    // The result is ignored on purpose: after an earlier run the value may already be gone, and
    // the same holds for the key deleted below.
    RegDeleteValueW(key, WSTR("old"));
    RegCloseKey(key);
    SHDeleteKeyW(HKEY_USERS, WSTR(".DEFAULT\\Software\\Old"));
    return PlatformRegistry_commit() == ERROR_SUCCESS ? 0 : 8;
}

// Counts file operations; kills the process at operation gKillAt (before
// it when gKillBefore, else just after it).
long gOperationCount = 0;
// With -1 no operation matches, so the sequence runs to its end and is merely counted.
long gKillAt = -1;
bool gKillBefore = true;

// Runs before an operation and After() runs behind it. The count goes up in After() alone, so both
// see the same number for one operation, and the first operation is 0.
void Step() {
    if (gOperationCount == gKillAt && gKillBefore) raise(SIGKILL);
}
void After() {
    if (gOperationCount++ == gKillAt && !gKillBefore) raise(SIGKILL);
}
int CountedOpen(const char* path, int flags, mode_t mode) {
    Step();
    int result = ::open(path, flags, mode);
    After();
    return result;
}
ssize_t CountedRead(int fd, void* buffer, size_t size) {
    Step();
    ssize_t result = ::read(fd, buffer, size);
    After();
    return result;
}
ssize_t CountedWrite(int fd, const void* buffer, size_t size) {
    // Small pieces, so that a kill can fall in the middle of the file.
    Step();
    // A request over 512 bytes is cut to 512, and the caller has to continue with the rest.
    ssize_t result = ::write(fd, buffer, size > 512 ? 512 : size);
    After();
    return result;
}
int CountedFsync(int fd) {
    Step();
    int result = ::fsync(fd);
    After();
    return result;
}
int CountedRename(const char* from, const char* to) {
    Step();
    int result = ::rename(from, to);
    After();
    return result;
}
int CountedLock(int fd, int operation) {
    Step();
    int result = ::flock(fd, operation);
    After();
    return result;
}
int CountedClose(int fd) {
    Step();
    int result = ::close(fd);
    After();
    return result;
}

void InstallCountedOperations() {
    HiveFileOperations& ops = HiveStore_fileOperations();
    // The list fills the members in the order they are declared, so its entries have to follow
    // that order.
    ops = {CountedOpen, CountedRead, CountedWrite, CountedFsync, CountedRename, CountedLock, CountedClose};
}

TEST(HiveCrash, AWriterKilledAtAnyFileOperationLeavesEachHiveBeforeOrAfter) {
    zeltest::RegistrySandbox sandbox;
    FileOperationsGuard guard;
    // Before: some content of its own in both hives, with a large value so
    // that the files take several writes.
    ASSERT_EQ(ERROR_SUCCESS, SetText(HKEY_LOCAL_MACHINE, "Software\\Crash", "old", "before"));
    // In the text file each byte takes at least two hex digits, so 3000 bytes give over 6000
    // characters and, at 512 a piece, at least 12 writes.
    std::vector<BYTE> big(3000, 0x5A);
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, WSTR("Software\\Big"), 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &key, nullptr));
    RegSetValueExW(key, WSTR("big"), 0, REG_BINARY, big.data(), static_cast<DWORD>(big.size()));
    RegCloseKey(key);
    ASSERT_EQ(ERROR_SUCCESS, SetText(HKEY_USERS, ".DEFAULT\\Software\\Old", "old", "before"));
    ASSERT_EQ(ERROR_SUCCESS, PlatformRegistry_commit());
    const std::string machineBefore = zeltest::ReadFile(sandbox.machineHive());
    const std::string usersBefore = zeltest::ReadFile(sandbox.usersHive());

    // After: the sequence run to its end, counting its file operations.
    int pipeFds[2];
    ASSERT_EQ(0, pipe(pipeFds));
    // The counting run is a child too, so the counter and the replaced operations of this process
    // stay as they are. It leaves the finished files behind, which become the "after" state.
    ASSERT_EQ(0, RunChild([&] {
        InstallCountedOperations();
        int result = WritingSequence();
        ssize_t ignored = write(pipeFds[1], &gOperationCount, sizeof gOperationCount);
        (void)ignored;
        return result;
    }));
    long operations = 0;
    ASSERT_EQ(static_cast<ssize_t>(sizeof operations), read(pipeFds[0], &operations, sizeof operations));
    close(pipeFds[0]);
    close(pipeFds[1]);
    // Guards against counting operations that were not routed through the replacements, which
    // would leave the loop below with little to do.
    ASSERT_GT(operations, 10);
    const std::string machineAfter = zeltest::ReadFile(sandbox.machineHive());
    const std::string usersAfter = zeltest::ReadFile(sandbox.usersHive());
    ASSERT_NE(machineBefore, machineAfter);
    ASSERT_NE(usersBefore, usersAfter);

    int killed = 0;
    for (long at = 0; at < operations; ++at) {
        for (bool before : {true, false}) {
            SCOPED_TRACE(testing::Message() << "killed " << (before ? "before" : "after") << " operation " << at);
            // Both files go back to their first content, so that each run meets the same state and
            // its operations get the same numbers as in the counting run.
            zeltest::WriteFile(sandbox.machineHive(), machineBefore);
            zeltest::WriteFile(sandbox.usersHive(), usersBefore);
            int status = RunChild([&] {
                InstallCountedOperations();
                gKillAt = at;
                gKillBefore = before;
                return WritingSequence();
            });
            // Adds 1 when the child died by SIGKILL, and 0 when it finished or failed by itself.
            killed += status == 128 + SIGKILL;
            std::string machine = zeltest::ReadFile(sandbox.machineHive());
            std::string users = zeltest::ReadFile(sandbox.usersHive());
            // Each hive is judged by itself: a kill between the two renames leaves one new and one
            // old, which is allowed, while a mixture within one file is not.
            EXPECT_TRUE(machine == machineBefore || machine == machineAfter);
            EXPECT_TRUE(users == usersBefore || users == usersAfter);
            EXPECT_TRUE(Parses(machine, u"HKEY_LOCAL_MACHINE"));
            EXPECT_TRUE(Parses(users, u"HKEY_USERS"));
            // A writer that was killed leaves no lock behind: the next one
            // completes.
            if (at % 8 == 0) {
                // The follow-up run starts from what the killed one left, perhaps with a temporary
                // file still there, and must reach the same final text. Doing it at every eighth
                // operation limits the running time.
                EXPECT_EQ(0, RunChild([] { return WritingSequence(); }));
                EXPECT_EQ(machineAfter, zeltest::ReadFile(sandbox.machineHive()));
                EXPECT_EQ(usersAfter, zeltest::ReadFile(sandbox.usersHive()));
            }
        }
    }
    // Two kills for each operation: a smaller number would mean that some chosen operation was
    // never reached, and its check would have proved nothing.
    EXPECT_EQ(2 * operations, killed);
}

// ---- The writers' lock -------------------------------------------------------

// Restores the lock wait of one minute when a test ends.
struct LockWaitGuard {
    explicit LockWaitGuard(unsigned notice, unsigned giveUp) { HiveStore_setLockWait(notice, giveUp); }
    ~LockWaitGuard() { HiveStore_setLockWait(0, 0); }
};

// Changes in two hives, so that all-or-nothing can be seen.
void ChangeBothHives(const std::string& text) {
    ASSERT_EQ(ERROR_SUCCESS, SetText(HKEY_LOCAL_MACHINE, "Software\\Both", "v", text));
    ASSERT_EQ(ERROR_SUCCESS, SetText(HKEY_CURRENT_USER, "Software\\Both", "v", text));
}

// What the files of both hives hold, read afresh.
void ExpectBothHivesRead(const std::string& text) {
    // Without the reset, values kept in memory after a failed commit would pass for saved ones.
    PlatformSeam_resetRegistry();
    EXPECT_EQ(text, GetText(HKEY_LOCAL_MACHINE, "Software\\Both", "v"));
    EXPECT_EQ(text, GetText(HKEY_CURRENT_USER, "Software\\Both", "v"));
}

TEST(HiveLock, LockFilesAreOwnerOnlyWhateverTheUmaskAndAnOlderWiderOneIsNarrowed) {
    zeltest::RegistrySandbox sandbox;
    zeltest::WriteFile(sandbox.usersHive() + ".lock", "");
    // A lock file that others can open already exists for one hive, while the other two lock files
    // are created by the commit.
    ASSERT_EQ(0, chmod((sandbox.usersHive() + ".lock").c_str(), 0644));
    // With no umask, nothing but the requested mode decides who may open the new lock files.
    mode_t saved = umask(0);
    ChangeBothHives("1");
    ASSERT_EQ(ERROR_SUCCESS, SetText(HKEY_USERS, ".DEFAULT\\Software", "v", "1"));
    LONG committed = PlatformRegistry_commit();
    umask(saved);
    ASSERT_EQ(ERROR_SUCCESS, committed);
    for (const std::string& hive : {sandbox.machineHive(), sandbox.usersHive(), sandbox.userHive()}) {
        EXPECT_EQ(0600u, ModeOf(hive + ".lock")) << hive;
    }
}

TEST(HiveLock, ALockFileThatIsALinkIsRefusedAndNoHiveChanges) {
    zeltest::RegistrySandbox sandbox;
    ChangeBothHives("before");
    ASSERT_EQ(ERROR_SUCCESS, PlatformRegistry_commit());
    const std::string machineBefore = zeltest::ReadFile(sandbox.machineHive());
    const std::string userBefore = zeltest::ReadFile(sandbox.userHive());
    const std::string target = sandbox.root() + "/planted";
    // The first commit left its lock file in place, which is why this unlink succeeds.
    ASSERT_EQ(0, unlink((sandbox.userHive() + ".lock").c_str()));
    // The link points to a file that does not exist, so opening the lock through it would create
    // "planted", which the test looks for afterwards.
    ASSERT_EQ(0, symlink(target.c_str(), (sandbox.userHive() + ".lock").c_str()));

    ChangeBothHives("after");
    testing::internal::CaptureStderr();
    EXPECT_EQ(1921, PlatformRegistry_commit());
    EXPECT_EQ(sandbox.userHive() +
                  ": the registry hive was not saved: its lock file is a symbolic link; no hive was changed\n",
              testing::internal::GetCapturedStderr());
    EXPECT_FALSE(zeltest::FileExists(target));
    // The machine hive's own lock was in order, yet its file must not change either: the refusal
    // of one lock has to come before the first hive is replaced.
    EXPECT_EQ(machineBefore, zeltest::ReadFile(sandbox.machineHive()));
    EXPECT_EQ(userBefore, zeltest::ReadFile(sandbox.userHive()));
}

// Holds the exclusive lock of a hive in a child process until release()
// (or for holdMs milliseconds when that is not 0).
class LockHolder {
public:
    // Returns after the child has reported 'y', so the lock is held when the test goes on. One
    // pipe carries that report; the other keeps the child waiting until the parent closes it.
    LockHolder(const std::string& lockPath, unsigned holdMs) {
        int ready[2];
        EXPECT_EQ(0, pipe(ready));
        EXPECT_EQ(0, pipe(gate_));
        fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(gate_[1]);
            // The child opens the lock file itself, because flock() belongs to the open file. The
            // file must exist already, so a commit has to come first.
            int fd = ::open(lockPath.c_str(), O_RDONLY);
            char held = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
            ssize_t ignored = write(ready[1], &held, 1);
            (void)ignored;
            if (holdMs != 0) {
                usleep(holdMs * 1000);
            } else {
                char go;
                // Blocks until release() closes the write end; the lock then goes away with the
                // process.
                ignored = read(gate_[0], &go, 1);
            }
            _exit(0);
        }
        close(ready[1]);
        close(gate_[0]);
        char held = 'n';
        EXPECT_EQ(1, read(ready[0], &held, 1));
        close(ready[0]);
        EXPECT_EQ('y', held);
    }
    ~LockHolder() { release(); }
    // Waits for the child to end, so the lock is free when this returns. Setting pid_ to -1 makes
    // a second call, such as the one from the destructor, do nothing.
    void release() {
        if (pid_ > 0) {
            close(gate_[1]);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    int gate_[2] = {-1, -1};
};

struct LockWaitCase {
    const char* label;
    unsigned holdMs;  // 0: until the commit gave up
    LSTATUS expected;
    bool saved;
};

// The first holder lets go after 400 ms, which lies between the notice at 100 and the limit at
// 1500, so the commit speaks up and then succeeds. The second holds on past the limit.
const LockWaitCase kLockWaitCases[] = {
    {"released while waiting", 400, ERROR_SUCCESS, true},
    {"held too long", 0, 33, false},
};

class HiveLockWait : public ::testing::TestWithParam<LockWaitCase> {};

TEST_P(HiveLockWait, AWriterSaysItWaitsAndGivesUpChangingNothing) {
    const LockWaitCase& c = GetParam();
    zeltest::RegistrySandbox sandbox;
    ChangeBothHives("before");
    ASSERT_EQ(ERROR_SUCCESS, PlatformRegistry_commit());
    const std::string machineBefore = zeltest::ReadFile(sandbox.machineHive());
    const std::string userBefore = zeltest::ReadFile(sandbox.userHive());
    // Set after the first commit and before the holder starts. The guard puts the usual wait back
    // even when the test ends early.
    LockWaitGuard wait(100, 1500);
    ChangeBothHives("after");

    // Only the user hive is locked by the other process, but while it waits the commit may not
    // save the machine hive ahead of it.
    LockHolder holder(sandbox.userHive() + ".lock", c.holdMs);
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.expected, PlatformRegistry_commit());
    // Both rows expect the waiting notice once, not repeated for as long as the wait lasts.
    std::string expected = sandbox.userHive() + ": waiting for the lock on the registry hive, held by another process\n";
    if (!c.saved) {
        expected += sandbox.userHive() +
                    ": the registry hive was not saved: another process held its lock too long; no hive was changed\n";
    }
    EXPECT_EQ(expected, testing::internal::GetCapturedStderr());
    if (c.saved) {
        EXPECT_NE(machineBefore, zeltest::ReadFile(sandbox.machineHive()));
        EXPECT_NE(userBefore, zeltest::ReadFile(sandbox.userHive()));
    } else {
        EXPECT_EQ(machineBefore, zeltest::ReadFile(sandbox.machineHive()));
        EXPECT_EQ(userBefore, zeltest::ReadFile(sandbox.userHive()));
        // The changes are kept; once the lock is free they are written.
        holder.release();
        EXPECT_EQ(ERROR_SUCCESS, PlatformRegistry_commit());
        ExpectBothHivesRead("after");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, HiveLockWait, ::testing::ValuesIn(kLockWaitCases),
                         CaseName<LockWaitCase>);

TEST(HiveLock, AnotherUserCannotTakeTheMachineHivesLock) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a child under another user id";
    }
    zeltest::RegistrySandbox sandbox;
    ASSERT_EQ(0, chmod(sandbox.root().c_str(), 0755));
    ASSERT_EQ(0, chmod(sandbox.registryDir().c_str(), 0755));
    ASSERT_EQ(ERROR_SUCCESS, SetText(HKEY_LOCAL_MACHINE, "Software\\M", "v", "before"));
    ASSERT_EQ(ERROR_SUCCESS, PlatformRegistry_commit());
    // A user who may read the machine hive tries to hold its lock.
    int result[2], gate[2];
    ASSERT_EQ(0, pipe(result));
    ASSERT_EQ(0, pipe(gate));
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(result[0]);
        close(gate[1]);
        if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
            setresuid(kNobody, kNobody, kNobody) != 0) {
            _exit(3);
        }
        int fd = ::open((sandbox.machineHive() + ".lock").c_str(), O_RDONLY);
        // LOCK_NB makes the child answer at once. The expected 'n' comes from the open, since the
        // lock file is readable by its owner alone.
        char held = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
        ssize_t ignored = write(result[1], &held, 1);
        char go;
        ignored = read(gate[0], &go, 1);
        (void)ignored;
        _exit(0);
    }
    close(result[1]);
    close(gate[0]);
    char held = '?';
    EXPECT_EQ(1, read(result[0], &held, 1));
    close(result[0]);
    EXPECT_EQ('n', held);
    // A short limit: if the child did hold the lock, the commit would soon fail and not wait out
    // the usual minute.
    LockWaitGuard wait(100, 300);
    ASSERT_EQ(ERROR_SUCCESS, SetText(HKEY_LOCAL_MACHINE, "Software\\M", "v", "after"));
    EXPECT_EQ(ERROR_SUCCESS, PlatformRegistry_commit());
    // Ends the child's read, so the wait that follows returns.
    close(gate[1]);
    waitpid(pid, nullptr, 0);
    PlatformSeam_resetRegistry();
    EXPECT_EQ("after", GetText(HKEY_LOCAL_MACHINE, "Software\\M", "v"));
}

// ---- All or nothing ----------------------------------------------------------

// The file operations fail for the temporary file of one hive only.
std::string gFailingHive;
int gFailingFd = -1;

// Writing and syncing get a descriptor and no path, so the descriptor of the chosen hive's
// temporary file is noted here for the two functions below to compare.
int TrackingOpen(const char* path, int flags, mode_t mode) {
    int fd = ::open(path, flags, mode);
    if (fd >= 0 && gFailingHive + ".tmp" == path) gFailingFd = fd;
    return fd;
}
ssize_t WriteFailingForOneHive(int fd, const void* buffer, size_t size) {
    if (fd == gFailingFd) {
        errno = gFailErrno;
        return -1;
    }
    return ::write(fd, buffer, size);
}
int FsyncFailingForOneHive(int fd) {
    if (fd == gFailingFd) {
        errno = gFailErrno;
        return -1;
    }
    return ::fsync(fd);
}
// A rename does get paths, so it compares the target and needs no noted descriptor.
int RenameFailingForOneHive(const char* from, const char* to) {
    if (gFailingHive == to) {
        errno = gFailErrno;
        return -1;
    }
    return ::rename(from, to);
}

// The reason is the system's text for the errno, as the message to the user must carry it.
struct PartialFailureCase {
    const char* label;
    bool machineFails;  // else the user hive's file fails
    void (*install)(HiveFileOperations&);
    int error;
    LSTATUS expected;
    const char* reason;
};

// The failure is placed in either hive, so the outcome may not depend on which one is written
// first. ENOSPC and EDQUOT give the same number, 112, but keep their own texts.
const PartialFailureCase kPartialFailureCases[] = {
    {"machine disk full", true, [](HiveFileOperations& ops) { ops.write = WriteFailingForOneHive; }, ENOSPC, 112,
     "No space left on device"},
    {"machine sync error", true, [](HiveFileOperations& ops) { ops.fsync = FsyncFailingForOneHive; }, EIO, 1117,
     "Input/output error"},
    {"user disk full", false, [](HiveFileOperations& ops) { ops.write = WriteFailingForOneHive; }, ENOSPC, 112,
     "No space left on device"},
    {"user quota", false, [](HiveFileOperations& ops) { ops.write = WriteFailingForOneHive; }, EDQUOT, 112,
     "Disk quota exceeded"},
};

class HiveAllOrNothing : public ::testing::TestWithParam<PartialFailureCase> {};

TEST_P(HiveAllOrNothing, AFailureBeforeTheFirstRenameLeavesEveryHiveAsItWas) {
    const PartialFailureCase& c = GetParam();
    zeltest::RegistrySandbox sandbox;
    FileOperationsGuard guard;
    ChangeBothHives("before");
    ASSERT_EQ(ERROR_SUCCESS, PlatformRegistry_commit());
    const std::string machineBefore = zeltest::ReadFile(sandbox.machineHive());
    const std::string userBefore = zeltest::ReadFile(sandbox.userHive());

    ChangeBothHives("after");
    gFailingHive = c.machineFails ? sandbox.machineHive() : sandbox.userHive();
    // Forgets the descriptor of an earlier row, whose number may belong to another file by now.
    gFailingFd = -1;
    gFailErrno = c.error;
    // The row's own hook replaces the write or the sync, so the open that notes the descriptor has
    // to be set here as well.
    HiveStore_fileOperations().open = TrackingOpen;
    c.install(HiveStore_fileOperations());
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.expected, PlatformRegistry_commit());
    EXPECT_EQ(gFailingHive + ": the registry hive was not saved: " + c.reason + "; no hive was changed\n",
              testing::internal::GetCapturedStderr());
    // Although one temporary file could be written without fault, neither hive may be replaced and
    // neither temporary file may stay.
    EXPECT_EQ(machineBefore, zeltest::ReadFile(sandbox.machineHive()));
    EXPECT_EQ(userBefore, zeltest::ReadFile(sandbox.userHive()));
    EXPECT_FALSE(zeltest::FileExists(sandbox.machineHive() + ".tmp"));
    EXPECT_FALSE(zeltest::FileExists(sandbox.userHive() + ".tmp"));

    HiveStore_restoreFileOperations();
    EXPECT_EQ(ERROR_SUCCESS, PlatformRegistry_commit());
    ExpectBothHivesRead("after");
}

INSTANTIATE_TEST_SUITE_P(Table, HiveAllOrNothing, ::testing::ValuesIn(kPartialFailureCases),
                         CaseName<PartialFailureCase>);

TEST(HiveAllOrNothing, ARenameThatFailsAfterAnotherHiveWasRenamedSaysSoAndKeepsItsChanges) {
    zeltest::RegistrySandbox sandbox;
    FileOperationsGuard guard;
    ChangeBothHives("before");
    ASSERT_EQ(ERROR_SUCCESS, PlatformRegistry_commit());
    const std::string userBefore = zeltest::ReadFile(sandbox.userHive());

    ChangeBothHives("after");
    // The machine hive is renamed before the user hive, so failing the latter leaves a commit half
    // done. It cannot be undone, and the message says that earlier hives keep their new content in
    // place of "no hive was changed".
    gFailingHive = sandbox.userHive();
    gFailErrno = EIO;
    HiveStore_fileOperations().rename = RenameFailingForOneHive;
    testing::internal::CaptureStderr();
    EXPECT_EQ(1117, PlatformRegistry_commit());
    EXPECT_EQ(sandbox.userHive() +
                  ": the registry hive was not saved: Input/output error (the hives saved before it keep their new "
                  "content)\n",
              testing::internal::GetCapturedStderr());
    EXPECT_EQ(userBefore, zeltest::ReadFile(sandbox.userHive()));
    EXPECT_FALSE(zeltest::FileExists(sandbox.userHive() + ".tmp"));
    HiveStore_restoreFileOperations();
    // The second commit has to save what is still missing, after which both files hold the new
    // text.
    EXPECT_EQ(ERROR_SUCCESS, PlatformRegistry_commit());
    ExpectBothHivesRead("after");
}

// ---- Empty hive files --------------------------------------------------------

TEST(HiveFiles, AnEmptyFileIsAnEmptyHiveAndWritingItSaysSo) {
    zeltest::RegistrySandbox sandbox;
    zeltest::WriteFile(sandbox.machineHive(), "");
    testing::internal::CaptureStderr();
    HKEY key = nullptr;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(HKEY_LOCAL_MACHINE, WSTR("Software"), 0, KEY_READ, &key));
    EXPECT_EQ(ERROR_SUCCESS, PlatformRegistry_commit());  // nothing written, nothing said
    EXPECT_EQ("", testing::internal::GetCapturedStderr());

    // A real change makes the commit write the file. The notice appears at that point, since an
    // empty file may mean that content was lost.
    ASSERT_EQ(ERROR_SUCCESS, SetText(HKEY_LOCAL_MACHINE, "Software\\A", "v", "1"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(ERROR_SUCCESS, PlatformRegistry_commit());
    EXPECT_EQ(sandbox.machineHive() + ": the registry hive file was empty (0 bytes); it is written anew\n",
              testing::internal::GetCapturedStderr());
    PlatformSeam_resetRegistry();
    EXPECT_EQ("1", GetText(HKEY_LOCAL_MACHINE, "Software\\A", "v"));
}

// ---- Reading one key's part of a hive ------------------------------------------

TEST(HiveSubtree, AKeyOpenedByNameFirstReadsOnlyItsPartOfTheFile) {
    zeltest::RegistrySandbox sandbox;
    // A fault outside the installer's keys: the first open does not read it,
    // the first call that needs the rest of the hive reports it.
    const std::string hive =
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Installer\\Components\\C]\n@=\"/opt/tool\"\n\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Other]\n\"v\"=dword:xyz\n";
    zeltest::WriteFile(sandbox.machineHive(), hive);
    testing::internal::CaptureStderr();
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegOpenKeyExW(HKEY_LOCAL_MACHINE, WSTR("Software\\Installer\\Components\\C"), 0, KEY_READ, &key));
    // An empty path opens the key itself again and an empty name is its default value, so this
    // read stays within the part already loaded.
    EXPECT_EQ("/opt/tool", GetText(key, "", ""));
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    testing::internal::CaptureStderr();
    HKEY other = nullptr;
    // This key lies outside that part, so the rest of the hive has to be parsed. The fault is on
    // the seventh line of the whole file, which shows that lines are not counted from the start of
    // the part.
    EXPECT_EQ(ERROR_BADDB, RegOpenKeyExW(HKEY_LOCAL_MACHINE, WSTR("Software\\Other"), 0, KEY_READ, &other));
    EXPECT_EQ(sandbox.machineHive() + ":7: corrupt registry hive: a dword is not one to eight hex digits\n",
              testing::internal::GetCapturedStderr());
    RegCloseKey(key);
}

TEST(HiveSubtree, HandlesOfThePartReadFollowTheWholeHiveAndItsChangesAreKept) {
    zeltest::RegistrySandbox sandbox;
    ASSERT_EQ(ERROR_SUCCESS, SetText(HKEY_LOCAL_MACHINE, "Software\\Installer\\Components\\C", "", "/opt/tool"));
    ASSERT_EQ(ERROR_SUCCESS, SetText(HKEY_LOCAL_MACHINE, "Software\\Other", "v", "1"));
    ASSERT_EQ(ERROR_SUCCESS, PlatformRegistry_commit());
    // Without the reset the whole hive would still be in memory, and the open below would have no
    // reason to read a part.
    PlatformSeam_resetRegistry();

    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegOpenKeyExW(HKEY_LOCAL_MACHINE, WSTR("Software\\Installer"), 0, KEY_ALL_ACCESS, &key));
    // Made while just the part is loaded; the change must be carried over when the whole hive
    // takes its place.
    ASSERT_EQ(ERROR_SUCCESS, SetText(key, "Components\\D", "", "/opt/other"));
    // A call on the root reads the whole hive; the handle follows.
    EXPECT_EQ("1", GetText(HKEY_LOCAL_MACHINE, "Software\\Other", "v"));
    EXPECT_EQ("/opt/other", GetText(key, "Components\\D", ""));
    EXPECT_EQ("/opt/tool", GetText(key, "Components\\C", ""));
    RegCloseKey(key);
    ASSERT_EQ(ERROR_SUCCESS, PlatformRegistry_commit());
    PlatformSeam_resetRegistry();
    EXPECT_EQ("1", GetText(HKEY_LOCAL_MACHINE, "Software\\Other", "v"));
    EXPECT_EQ("/opt/other", GetText(HKEY_LOCAL_MACHINE, "Software\\Installer\\Components\\D", ""));
}

TEST(HiveSubtree, ACommitAfterReadingOnlyAPartKeepsTheRestOfTheHive) {
    zeltest::RegistrySandbox sandbox;
    ASSERT_EQ(ERROR_SUCCESS, SetText(HKEY_LOCAL_MACHINE, "Software\\Installer", "v", "1"));
    ASSERT_EQ(ERROR_SUCCESS, SetText(HKEY_LOCAL_MACHINE, "Software\\Other", "v", "1"));
    ASSERT_EQ(ERROR_SUCCESS, PlatformRegistry_commit());
    PlatformSeam_resetRegistry();
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, WSTR("Software\\Installer"), 0, KEY_ALL_ACCESS, &key));
    // The commit starts from a partial view. Had it written that view as the hive, "Other" would
    // be lost, which the last check would show.
    ASSERT_EQ(ERROR_SUCCESS, SetText(key, "", "v", "2"));
    RegCloseKey(key);
    ASSERT_EQ(ERROR_SUCCESS, PlatformRegistry_commit());
    PlatformSeam_resetRegistry();
    EXPECT_EQ("2", GetText(HKEY_LOCAL_MACHINE, "Software\\Installer", "v"));
    EXPECT_EQ("1", GetText(HKEY_LOCAL_MACHINE, "Software\\Other", "v"));
}

std::string gCountedHive;
int gHiveOpens = 0;

// Counts opens of exactly the hive's path, so its lock file and temporary file do not disturb the
// number.
int CountingOpen(const char* path, int flags, mode_t mode) {
    if (gCountedHive == path) ++gHiveOpens;
    return ::open(path, flags, mode);
}

TEST(HiveSubtree, TheWholeReadAfterAPartParsesTheTextReadThenUnlessTheFileWasReplaced) {
    zeltest::RegistrySandbox sandbox;
    // Ends inside the quotes of the last value, so that appending 1 or 2 with the closing quote
    // gives two files that differ in one character.
    const std::string start =
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Installer\\Components\\C]\n@=\"/opt/tool\"\n\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Other]\n\"v\"=\"";
    gCountedHive = sandbox.machineHive();
    HiveStore_fileOperations().open = CountingOpen;
    for (bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced" : "unchanged");
        zeltest::WriteFile(sandbox.machineHive(), start + "1\"\n\n");
        PlatformSeam_resetRegistry();
        gHiveOpens = 0;
        EXPECT_EQ("/opt/tool", GetText(HKEY_LOCAL_MACHINE, "Software\\Installer\\Components\\C", ""));
        EXPECT_EQ(1, gHiveOpens);
        if (replaced) {
            // Written beside the hive and renamed over it, so the path leads to a different file,
            // as after a save by another process.
            std::string next = sandbox.machineHive() + ".next";
            zeltest::WriteFile(next, start + "2\"\n\n");
            ASSERT_EQ(0, ::rename(next.c_str(), sandbox.machineHive().c_str()));
        }
        EXPECT_EQ(replaced ? "2" : "1", GetText(HKEY_LOCAL_MACHINE, "Software\\Other", "v"));
        // Unchanged, the second read must do without opening the hive again; replaced, it has to
        // open it once more, or it would return the old "1".
        EXPECT_EQ(replaced ? 2 : 1, gHiveOpens);
    }
    HiveStore_restoreFileOperations();
}

// ---- An independent reader -----------------------------------------------------

std::string Hex(const BYTE* data, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out.push_back(kDigits[data[i] >> 4]);
        out.push_back(kDigits[data[i] & 0xF]);
    }
    return out;
}

std::string HexText(std::u16string_view text) {
    std::vector<BYTE> bytes = Utf16Bytes(text);
    // Utf16Bytes ends its result with a two-byte terminator, which is no part of a name and is
    // left out.
    return Hex(bytes.data(), bytes.size() - 2);
}

// The read_reg.py listing of the keys below key, through the registry
// functions.
void ListInto(HKEY key, const std::u16string& path, std::string& out) {
    out += "K|" + HexText(path) + "\n";
    for (DWORD index = 0;; ++index) {
        WCHAR name[256];
        // In and out: the call replaces the room by the length of the name, so it is set again for
        // each index, as is the data size. A loop ends at the first call that does not succeed, so
        // names and data have to fit these buffers.
        DWORD length = 256;
        BYTE data[4096];
        DWORD size = sizeof data;
        DWORD type = 0;
        if (RegEnumValueW(key, index, name, &length, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
        out += "V|" + HexText(std::u16string_view(name, length)) + "|" + std::to_string(type) + "|" +
               Hex(data, size) + "\n";
    }
    for (DWORD index = 0;; ++index) {
        WCHAR name[256];
        DWORD length = 256;
        if (RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        HKEY subkey = nullptr;
        RegOpenKeyExW(key, name, 0, KEY_READ, &subkey);
        ListInto(subkey, path + u"\\" + std::u16string(name, length), out);
        RegCloseKey(subkey);
    }
}

TEST(HiveIndependentReader, WhatTheLayerWritesParsesInPython) {
    // Without an interpreter there is nothing to compare with, so the test is skipped and not
    // failed.
    if (system("python3 -c '' 2>/dev/null") != 0) {
        GTEST_SKIP() << "python3 is not installed";
    }
    zeltest::RegistrySandbox sandbox;
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, WSTR("Software\\Tarvon\\ZEL Client\\Engine"), 0,
                                             nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    std::vector<BYTE> binary(100);
    for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<BYTE>(i * 7);
    // The explicit length of 8 keeps the inner NULs. With the terminator that Utf16Bytes adds, the
    // list ends in two NULs, as REG_MULTI_SZ requires.
    std::vector<BYTE> multi = Utf16Bytes(std::u16string_view(u"one\0t\u00e9o\0", 8));
    // Backslashes, quotes, accented and Chinese letters and a surrogate pair: characters that need
    // escaping in the file or more than one byte or unit.
    std::vector<BYTE> text = Utf16Bytes(u"C:\\Path \"quoted\" caf\u00e9 \u4e2d \U0001F600");
    std::vector<BYTE> lines = Utf16Bytes(u"a\r\nb");
    BYTE dword[4] = {1, 2, 3, 4};
    BYTE qword[8] = {8, 7, 6, 5, 4, 3, 2, 1};
    RegSetValueExW(key, nullptr, 0, REG_SZ, text.data(), static_cast<DWORD>(text.size()));
    RegSetValueExW(key, WSTR("na\"me\\x"), 0, REG_SZ, text.data(), static_cast<DWORD>(text.size()));
    RegSetValueExW(key, WSTR("lines"), 0, REG_SZ, lines.data(), static_cast<DWORD>(lines.size()));
    RegSetValueExW(key, WSTR("bin"), 0, REG_BINARY, binary.data(), static_cast<DWORD>(binary.size()));
    RegSetValueExW(key, WSTR("multi"), 0, REG_MULTI_SZ, multi.data(), static_cast<DWORD>(multi.size()));
    RegSetValueExW(key, WSTR("expand"), 0, REG_EXPAND_SZ, text.data(), static_cast<DWORD>(text.size()));
    RegSetValueExW(key, WSTR("dword"), 0, REG_DWORD, dword, 4);
    // Two bytes under a type that normally has four, and further down three bytes under an unusual
    // type number: the file has to keep type and size as given, not as the type suggests.
    RegSetValueExW(key, WSTR("short"), 0, REG_DWORD, dword, 2);
    RegSetValueExW(key, WSTR("qword"), 0, REG_QWORD, qword, 8);
    RegSetValueExW(key, WSTR("\u00e9t\u00e9"), 0, 0x12345, qword, 3);
    RegCloseKey(key);
    for (const WCHAR* path : {WSTR("Software\\Tarvon\\ZEL Client\\Engine\\_last"),
                              WSTR("Software\\Tarvon\\ZEL Client\\Engine\\Br]ack[et"),
                              WSTR("Software\\Tarvon\\ZEL Client\\Engine\\a")}) {
        // Key names with brackets test how the end of a section line is found, and "_last" beside
        // "a" tests the order of keys.
        RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
        RegCloseKey(key);
    }
    ASSERT_EQ(ERROR_SUCCESS, PlatformRegistry_commit());

    std::string expected;
    HKEY software = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, WSTR("Software"), 0, KEY_READ, &software));
    // The expected listing comes from the registry functions and the other one from a separate
    // parser of the file, so a mistake made alike in writing and reading here would still show.
    ListInto(software, u"HKEY_CURRENT_USER\\Software", expected);
    RegCloseKey(software);
    zeltest::ToolResult result = zeltest::RunProgram(
        {"/usr/bin/env", "python3", std::string(ZEL_TEST_DATA_DIR) + "/platform/read_reg.py", sandbox.userHive()});
    EXPECT_EQ(0, result.status) << result.err;
    EXPECT_EQ(expected, result.out);
}

}  // namespace
