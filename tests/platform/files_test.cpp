// Directory creation with the Windows error numbers, and owner-only files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/zel_platform.h"
#include "support/test_env.h"

namespace {

using zeltest::ReadFile;
using zeltest::TempDir;
using zeltest::WriteFile;

// Works on real files in a temporary directory made for each test: first CreateDirectoryA and its
// error numbers, then the openers of private files. These come in three forms, by full path, by a
// path below a given directory, and by name in a folder opened beforehand. An opened file is
// judged by the mode and content found on disk, a refusal by the null result and, in most checks,
// the last error. The tests of refused links also check that the file behind the link kept its
// content.
TEST(FilesTest, CreateDirectoryReportsWindowsErrors) {
    TempDir dir;
    WriteFile(dir.file("file"), "x");
    struct Case {
        std::string path;
        BOOL result;
        DWORD error;
    };
    // Rows run in order: the first creates "new", so the same path already exists for the second.
    const Case cases[] = {
        {dir.file("new"), TRUE, 0},
        {dir.file("new"), FALSE, ERROR_ALREADY_EXISTS},
        {dir.file("file"), FALSE, ERROR_ALREADY_EXISTS},
        {dir.file("missing/child"), FALSE, ERROR_PATH_NOT_FOUND},
        {dir.file("file/child"), FALSE, ERROR_PATH_NOT_FOUND},
        {"", FALSE, ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Cleared so that an error left by the row before cannot stand in for the one expected
        // here; the successful row expects 0.
        SetLastError(0);
        EXPECT_EQ(CreateDirectoryA(c.path.c_str(), nullptr), c.result);
        EXPECT_EQ(GetLastError(), c.error);
    }
    struct stat status;
    ASSERT_EQ(stat(dir.file("new").c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
}

// Runs as an ordinary user (in a child process when the tests run as the
// superuser, whom permissions do not bind).
TEST(FilesTest, CreateDirectoryWithoutWriteAccessIsDenied) {
    TempDir dir;
    // Lets the child, under another user id, pass through to "locked", so that the refusal comes
    // from that folder.
    chmod(dir.path().c_str(), 0755);
    std::string locked = dir.file("locked");
    // Readable and searchable but not writable, so that making an entry in it is what fails.
    ASSERT_EQ(mkdir(locked.c_str(), 0555), 0);
    std::string child = locked + "/child";
    auto attempt = [&] { return !CreateDirectoryA(child.c_str(), nullptr) && GetLastError() == ERROR_ACCESS_DENIED; };
    if (geteuid() != 0) {
        EXPECT_TRUE(attempt());
        return;
    }
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        constexpr uid_t kNobody = 65534;
        // The group goes first, since a process that gave up the superuser's id may no longer
        // change it. The exit status carries the outcome, and _exit keeps the child from running
        // the rest of the tests.
        _exit(setgid(kNobody) == 0 && setuid(kNobody) == 0 && attempt() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(access(child.c_str(), F_OK), 0);
}

// The permission bits without the file type; 0 when the file cannot be examined, which matches
// none of the expected modes.
mode_t ModeOf(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

TEST(FilesTest, PrivateFileIsOwnerOnly) {
    TempDir dir;
    std::string fresh = dir.file("fresh.ini");
    FILE* file = Platform_openPrivateFile(fresh.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("secret=1\n", file);
    std::fclose(file);
    EXPECT_EQ(ModeOf(fresh), 0600u);
    EXPECT_EQ(ReadFile(fresh), "secret=1\n");

    // A file that was readable by others is narrowed before it is written.
    std::string shared = dir.file("shared.ini");
    WriteFile(shared, "old content");
    chmod(shared.c_str(), 0644);
    file = Platform_openPrivateFile(shared.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("new", file);
    std::fclose(file);
    EXPECT_EQ(ModeOf(shared), 0600u);
    EXPECT_EQ(ReadFile(shared), "new");

    // Mode "a" must keep the content: "new" is followed by "+".
    file = Platform_openPrivateFile(shared.c_str(), "a");
    ASSERT_NE(file, nullptr);
    std::fputs("+", file);
    std::fclose(file);
    EXPECT_EQ(ReadFile(shared), "new+");

    EXPECT_EQ(Platform_openPrivateFile(dir.file("no/such/dir").c_str(), "w"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}


// A private file is never reached through a link, at its name or (below the
// given directory) at a folder on its way, nor written when it is no plain
// file of one name; the file that a link points to stays as it was.
TEST(FilesTest, PrivateFileRefusesLinks) {
    TempDir dir;
    WriteFile(dir.file("target"), "theirs");
    // Readable by others on purpose: if a refused open narrowed the file before it noticed the
    // link, the check of 0644 at the end would fail.
    ASSERT_EQ(0, chmod(dir.file("target").c_str(), 0644));
    ASSERT_EQ(0, mkdir(dir.file("real").c_str(), 0700));
    ASSERT_EQ(0, mkdir(dir.file("elsewhere").c_str(), 0700));
    ASSERT_EQ(0, symlink(dir.file("target").c_str(), dir.file("link.ini").c_str()));
    // Its target does not exist, so an open that followed the link would create "nothing", which
    // is looked for at the end.
    ASSERT_EQ(0, symlink(dir.file("nothing").c_str(), dir.file("dangling.ini").c_str()));
    ASSERT_EQ(0, symlink(dir.file("elsewhere").c_str(), dir.file("linked").c_str()));
    // A second name for the target, which no check for symbolic links can notice; it is refused
    // with an error of its own.
    ASSERT_EQ(0, link(dir.file("target").c_str(), dir.file("hard.ini").c_str()));
    ASSERT_EQ(0, mkfifo(dir.file("fifo.ini").c_str(), 0600));
    ASSERT_EQ(0, symlink(dir.file("real").c_str(), dir.file("given").c_str()));
    struct Case {
        const char* directory;
        const char* relative;
        const char* mode;
        DWORD error;  // 0: opened
    };
    const Case cases[] = {
        {"", "link.ini", "w", 1921},
        {"", "link.ini", "a", 1921},
        {"", "dangling.ini", "w", 1921},
        {"", "linked/file.ini", "w", 1921},
        {"", "hard.ini", "w", 31},
        {"", "fifo.ini", "w", ERROR_FILE_NOT_FOUND},  // no reader: not opened, and never waited on
        {"", "real/file.ini", "w", 0},
        {"given", "file.ini", "w", 0},  // the given directory may be a link
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.directory) + " " + c.relative + " " + c.mode);
        // An empty directory in a row means the temporary directory itself.
        std::string directory = std::string(c.directory).empty() ? dir.path() : dir.file(c.directory);
        FILE* file = Platform_openPrivateFileBelow(directory.c_str(), c.relative, c.mode);
        if (c.error == 0) {
            ASSERT_NE(file, nullptr);
            std::fclose(file);
        } else {
            EXPECT_EQ(file, nullptr);
            EXPECT_EQ(GetLastError(), c.error);
        }
    }
    // The call with one whole path must refuse a link at the final name as well.
    EXPECT_EQ(Platform_openPrivateFile(dir.file("link.ini").c_str(), "w"), nullptr);
    EXPECT_EQ(ReadFile(dir.file("target")), "theirs");
    EXPECT_EQ(ModeOf(dir.file("target")), 0644u);
    EXPECT_FALSE(zeltest::FileExists(dir.file("nothing")));
    EXPECT_FALSE(zeltest::FileExists(dir.file("elsewhere/file.ini")));
}

// A folder opens each file as Platform_openPrivateFileBelow opens it by its
// whole path below the directory: the same files, refused with the same
// errors.
TEST(FilesTest, PrivateFolderOpensFilesAsTheirPathsBelowTheDirectoryWould) {
    TempDir dir;
    ASSERT_EQ(0, mkdir(dir.file("real").c_str(), 0700));
    ASSERT_EQ(0, mkdir(dir.file("elsewhere").c_str(), 0700));
    WriteFile(dir.file("target"), "theirs");
    WriteFile(dir.file("plain"), "x");
    ASSERT_EQ(0, symlink(dir.file("target").c_str(), dir.file("real/link.ini").c_str()));
    ASSERT_EQ(0, symlink(dir.file("elsewhere").c_str(), dir.file("linked").c_str()));
    struct Case {
        const char* folder;
        const char* name;
        const char* mode;
        DWORD error;  // 0: opened
    };
    // The second row creates the file that the "a" row then finds. "plain" is a regular file used
    // as a folder and gives the same error as a linked folder.
    const Case cases[] = {
        {"", "top.ini", "w", 0},
        {"real", "file.ini", "w", 0},
        {"real", "file.ini", "a", 0},
        {"real", "link.ini", "w", 1921},
        {"linked", "file.ini", "w", 1921},
        {"plain", "file.ini", "w", 1921},
        {"missing", "file.ini", "w", ERROR_FILE_NOT_FOUND},
        {"real", "absent.ini", "r", ERROR_FILE_NOT_FOUND},
        {"real", "file.ini", "q", ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        std::string relative = std::string(c.folder).empty() ? c.name : std::string(c.folder) + "/" + c.name;
        SCOPED_TRACE(relative + " " + c.mode);
        PrivateFolder folder;
        // The result is not looked at: a folder that could not be opened must still report its own
        // error from PrivateFolder_openFile, although the last error is cleared in between.
        PrivateFolder_open(&folder, dir.path().c_str(), c.folder);
        SetLastError(0);
        FILE* file = PrivateFolder_openFile(&folder, c.name, c.mode);
        // Taken at once, because closing the file and the folder may change the last error.
        DWORD error = file == nullptr ? GetLastError() : 0;
        if (file != nullptr) {
            std::fclose(file);
        }
        PrivateFolder_close(&folder);
        EXPECT_EQ(error, c.error);

        SetLastError(0);
        // The same file by its whole path must end the same way. Where the first open created the
        // file, this one meets it as an existing file.
        file = Platform_openPrivateFileBelow(dir.path().c_str(), relative.c_str(), c.mode);
        EXPECT_EQ(file == nullptr ? GetLastError() : 0, c.error);
        if (file != nullptr) {
            std::fclose(file);
        }
    }
    EXPECT_EQ(ReadFile(dir.file("target")), "theirs");
    EXPECT_TRUE(zeltest::FileExists(dir.file("real/file.ini")));
    EXPECT_TRUE(zeltest::FileExists(dir.file("top.ini")));
    EXPECT_FALSE(zeltest::FileExists(dir.file("elsewhere/file.ini")));
}

// The folder stays the one reached when its path changes, a name with a
// folder of its own is refused, an existing file is emptied and narrowed
// (an empty one too), and a closed folder opens nothing.
TEST(FilesTest, PrivateFolderWritesIntoTheFolderItReached) {
    TempDir dir;
    ASSERT_EQ(0, mkdir(dir.file("out").c_str(), 0700));
    ASSERT_EQ(0, mkdir(dir.file("out/sub").c_str(), 0700));
    WriteFile(dir.file("out/sub/old.ini"), "old content, longer");
    WriteFile(dir.file("out/sub/empty.ini"), "");
    ASSERT_EQ(0, chmod(dir.file("out/sub/empty.ini").c_str(), 0644));
    PrivateFolder folder;
    ASSERT_EQ(PrivateFolder_open(&folder, dir.path().c_str(), "out/sub"), static_cast<DWORD>(ERROR_SUCCESS));
    // Moves the opened folder away and puts a new one at its old path. Files opened from here on
    // must land in "moved", and the new "sub" must stay empty.
    ASSERT_EQ(0, rename(dir.file("out/sub").c_str(), dir.file("out/moved").c_str()));
    ASSERT_EQ(0, mkdir(dir.file("out/sub").c_str(), 0700));

    // The three names cover a file with longer content, an empty one that others may read, and one
    // that does not exist yet.
    for (const char* name : {"old.ini", "empty.ini", "new.ini"}) {
        SCOPED_TRACE(name);
        FILE* file = PrivateFolder_openFile(&folder, name, "w");
        ASSERT_NE(file, nullptr);
        std::fputs("new", file);
        std::fclose(file);
        EXPECT_EQ(ReadFile(dir.file("out/moved/") + name), "new");
        EXPECT_EQ(ModeOf(dir.file("out/moved/") + name), 0600u);
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("out/sub")));

    SetLastError(0);
    EXPECT_EQ(PrivateFolder_openFile(&folder, "deeper/file.ini", "w"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    PrivateFolder_close(&folder);
    EXPECT_EQ(PrivateFolder_openFile(&folder, "after.ini", "w"), nullptr);
    EXPECT_FALSE(zeltest::FileExists(dir.file("out/moved/after.ini")));
}

}  // namespace
