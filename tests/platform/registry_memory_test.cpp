// Running out of memory inside the registry functions: at every allocation
// of a sequence of calls, each call either does its work or returns
// ERROR_NOT_ENOUGH_MEMORY (never throws), and the hive stays consistent:
// what is in memory is what a commit writes, and the file always parses.
//
// The platform layer allocates through the C++ allocator, so this program's
// operator new is replaced by one that can be told to fail.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <string>

#include "platform/platform_seams.h"
#include "platform/posix/hive_store.h"
#include "platform/posix/reg_file.h"
#include "platform/zel_platform.h"
#include "support/test_env.h"

namespace {
long gAllocationsLeft = -1;  // before every allocation fails; -1: never
long gAllocations = 0;       // made so far
}  // namespace

void* operator new(std::size_t size) {
    ++gAllocations;
    if (gAllocationsLeft == 0) {
        throw std::bad_alloc();
    }
    if (gAllocationsLeft > 0) {
        --gAllocationsLeft;
    }
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}
// Kept out of line: inlined at -O3, GCC sees free() applied to what
// operator new returned and warns of a mismatch that this pair makes right.
[[gnu::noinline]] void operator delete(void* block) noexcept { std::free(block); }
[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace {

constexpr const char* kHive =
    "Windows Registry Editor Version 5.00\n\n"
    "[HKEY_CURRENT_USER\\Software\\Mem]\n\"old\"=\"value\"\n\"bin\"=hex:01,02,03\n\n"
    "[HKEY_CURRENT_USER\\Software\\Mem\\Doomed]\n\"x\"=dword:00000001\n\n";

// Runs the sequence; every status goes to statuses (at most 24).
size_t Sequence(LSTATUS* statuses) {
    size_t count = 0;
    auto record = [&](LSTATUS status) {
        statuses[count++] = status;
        return status == ERROR_SUCCESS;
    };
    HKEY key = nullptr;
    const bool created = record(RegCreateKeyExW(HKEY_CURRENT_USER, WSTR("Software\\Mem\\A\\B\\C"), 0, nullptr, 0,
                                                KEY_ALL_ACCESS, nullptr, &key, nullptr));
    if (created) {
        const WCHAR text[] = WSTR("some text");
        BYTE binary[100] = {};
        record(RegSetValueExW(key, WSTR("text"), 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text));
        record(RegSetValueExW(key, WSTR("binary"), 0, REG_BINARY, binary, sizeof binary));
        record(RegSetValueExW(key, WSTR("TEXT"), 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text));
        record(RegCloseKey(key));
    }
    if (record(RegOpenKeyExW(HKEY_CURRENT_USER, WSTR("Software\\Mem"), 0, KEY_ALL_ACCESS, &key))) {
        WCHAR name[64];
        DWORD length = 64;
        BYTE data[64];
        DWORD size = sizeof data;
        record(RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr));
        length = 64;
        record(RegEnumValueW(key, 0, name, &length, nullptr, nullptr, data, &size));
        size = sizeof data;
        record(RegQueryValueExW(key, WSTR("old"), nullptr, nullptr, data, &size));
        record(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr));
        record(RegDeleteValueW(key, WSTR("bin")));
        record(RegDeleteKeyW(key, WSTR("Doomed")));
        // Opening needs no memory once handles were opened before: after a
        // create that ran out, the keys it did not make are not there to
        // delete, and the deletion rightly finds none.
        const LSTATUS deleted = SHDeleteKeyW(key, WSTR("A\\B"));
        record(!created && deleted == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : deleted);
        record(RegCloseKey(key));
    }
    record(PlatformRegistry_commit());
    return count;
}

TEST(RegistryMemory, EveryAllocationMayFail) {
    long failures = 0;
    for (long allowed = 0;; ++allowed) {
        SCOPED_TRACE(testing::Message() << "allocation " << allowed << " fails");
        zeltest::RegistrySandbox sandbox;
        zeltest::WriteFile(sandbox.userHive(), kHive);
        LSTATUS statuses[24];
        gAllocationsLeft = allowed;
        size_t count = Sequence(statuses);
        bool exhausted = gAllocationsLeft == 0;
        gAllocationsLeft = -1;

        bool allSucceeded = true;
        for (size_t i = 0; i < count; ++i) {
            EXPECT_TRUE(statuses[i] == ERROR_SUCCESS || statuses[i] == ERROR_NOT_ENOUGH_MEMORY)
                << "call " << i << " gave " << statuses[i];
            allSucceeded = allSucceeded && statuses[i] == ERROR_SUCCESS;
        }
        // Whatever happened, the file parses, and once the memory is back a
        // commit writes exactly what is in memory.
        auto tree = HiveKey_createRoot();
        RegFileError error;
        EXPECT_TRUE(RegFile_parse(zeltest::ReadFile(sandbox.userHive()), u"HKEY_CURRENT_USER", *tree, &error));
        ASSERT_EQ(ERROR_SUCCESS, PlatformRegistry_commit());
        HKEY key = nullptr;
        LSTATUS inMemory = RegOpenKeyExW(HKEY_CURRENT_USER, WSTR("Software\\Mem\\A"), 0, KEY_READ, &key);
        RegCloseKey(key);
        PlatformSeam_resetRegistry();
        EXPECT_EQ(inMemory, RegOpenKeyExW(HKEY_CURRENT_USER, WSTR("Software\\Mem\\A"), 0, KEY_READ, &key));
        RegCloseKey(key);

        failures += allSucceeded ? 0 : 1;
        if (!exhausted) {
            EXPECT_TRUE(allSucceeded);
            break;
        }
        ASSERT_LT(allowed, 100000) << "the sequence never completes";
    }
    EXPECT_GT(failures, 20);
}

// Files the hive store opened and has not closed.
long gOpenFiles = 0;
int CountedOpen(const char* path, int flags, mode_t mode) {
    const int fd = open(path, flags, mode);
    gOpenFiles += fd >= 0 ? 1 : 0;
    return fd;
}
int CountedClose(int fd) {
    --gOpenFiles;
    return close(fd);
}

// Running out of memory while a hive file is read leaves the file closed:
// at every allocation of the read, the open succeeds or says memory ran
// out, and every file the store opened is closed again.
TEST(RegistryMemory, AReadThatRunsOutOfMemoryClosesTheHiveFile) {
    struct Restore {
        ~Restore() { HiveStore_restoreFileOperations(); }
    } restore;
    HiveStore_fileOperations().open = CountedOpen;
    HiveStore_fileOperations().close = CountedClose;
    for (long allowed = 0;; ++allowed) {
        SCOPED_TRACE(testing::Message() << "allocation " << allowed << " fails");
        zeltest::RegistrySandbox sandbox;
        zeltest::WriteFile(sandbox.userHive(), kHive);
        gOpenFiles = 0;
        HKEY key = nullptr;
        gAllocationsLeft = allowed;
        const LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, WSTR("Software\\Mem"), 0, KEY_READ, &key);
        const bool exhausted = gAllocationsLeft == 0;
        gAllocationsLeft = -1;
        EXPECT_EQ(0, gOpenFiles);
        EXPECT_TRUE(status == ERROR_SUCCESS || status == ERROR_NOT_ENOUGH_MEMORY) << status;
        if (status == ERROR_SUCCESS) {
            RegCloseKey(key);
        }
        if (!exhausted) {
            EXPECT_EQ(ERROR_SUCCESS, status);
            break;
        }
        ASSERT_LT(allowed, 100000) << "the open never succeeds";
    }
}

// Opening subkeys of an open key by name and closing them, over and over,
// allocates nothing once as many handles were open before: the handle
// takes a closed one's place, the path's names the room of the last.
TEST(RegistryMemory, OpeningAndClosingSubkeysAgainAllocatesNothing) {
    zeltest::RegistrySandbox sandbox;
    zeltest::WriteFile(sandbox.userHive(), kHive);
    HKEY parent = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, WSTR("Software\\Mem"), 0, KEY_READ, &parent), ERROR_SUCCESS);
    const WCHAR* const names[] = {WSTR("Doomed"), WSTR("doomed\\"), WSTR("Doomed")};
    HKEY child = nullptr;
    for (const WCHAR* name : names) {  // the first opens may make room that stays
        ASSERT_EQ(RegOpenKeyExW(parent, name, 0, KEY_READ, &child), ERROR_SUCCESS);
        ASSERT_EQ(RegCloseKey(child), ERROR_SUCCESS);
    }
    const long before = gAllocations;
    constexpr long kOpens = 12;
    for (long i = 0; i < kOpens; ++i) {
        ASSERT_EQ(RegOpenKeyExW(parent, names[i % 3], 0, KEY_READ, &child), ERROR_SUCCESS);
        ASSERT_EQ(RegCloseKey(child), ERROR_SUCCESS);
    }
    EXPECT_EQ(gAllocations - before, 0);
    RegCloseKey(parent);
}

}  // namespace
