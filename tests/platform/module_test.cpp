// Modules: the pseudo system libraries and their functions, modules found
// by code address, and module file names with the Windows buffer rules.
#include <gtest/gtest.h>

#include <limits.h>
#include <unistd.h>

#include <string>

#include "platform/zel_platform.h"
#include "tvnlogging/tvnlogging.h"

namespace {

// Checks how modules are found and named. Libraries looked up by name must hand out the very
// functions the platform layer defines, and an address inside a module must lead back to that
// module's file. Names are compared with the real path of the running program, read from /proc, so
// these tests need Linux. Error numbers are checked along with the results, and where a success
// could hide an old one the last error is cleared first.
std::string ExecutablePath() {
    char path[PATH_MAX];
    // readlink writes no terminator, so the string is built from the returned length; a failure
    // returns -1 and gives an empty string.
    ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

// Turns a function's address into the type GetProcAddress returns, so the two can be compared. The
// address is only compared, never called through this type.
template <typename Function>
FARPROC AsProc(Function* function) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)(void)>(function));
}

TEST(ModuleTest, SystemLibrariesGiveTheLayersFunctions) {
    struct Case {
        const char* library;
        const char* function;
        FARPROC expected;
    };
    HMODULE kernel32 = GetModuleHandleA("kernel32");
    ASSERT_NE(kernel32, nullptr);
    EXPECT_EQ(GetModuleHandleA("KERNEL32.DLL"), kernel32);
    HMODULE advapi32 = LoadLibraryA("Advapi32.dll");
    ASSERT_NE(advapi32, nullptr);
    const Case cases[] = {
        {"kernel32", "GetModuleHandleExW", AsProc(&GetModuleHandleExW)},
        {"kernel32", "GetModuleFileNameA", AsProc(&GetModuleFileNameA)},
        {"Advapi32.dll", "CheckTokenMembership", AsProc(&CheckTokenMembership)},
        {"Advapi32.dll", "OpenProcessToken", AsProc(&OpenProcessToken)},
        {"Advapi32.dll", "GetTokenInformation", AsProc(&GetTokenInformation)},
        {"Advapi32.dll", "GetSidSubAuthority", AsProc(&GetSidSubAuthority)},
        {"Advapi32.dll", "GetSidSubAuthorityCount", AsProc(&GetSidSubAuthorityCount)},
        {"kernel32", "getmodulehandleexw", nullptr},  // names are case-sensitive
        {"kernel32", "CheckTokenMembership", nullptr},
        {"Advapi32.dll", "IEIsProtectedModeProcess", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        // Reuses the two handles obtained above, so each row asks the same module again without
        // taking another reference.
        HMODULE module = std::string(c.library) == "kernel32" ? kernel32 : advapi32;
        SetLastError(0);
        EXPECT_EQ(GetProcAddress(module, c.function), c.expected);
        // The last error is checked for missing functions alone; a successful lookup promises
        // nothing about it.
        if (c.expected == nullptr) {
            EXPECT_EQ(GetLastError(), 127u);
        }
    }
    // Gives back the reference from LoadLibraryA. kernel32 came from GetModuleHandleA, which takes
    // none, so it is not freed.
    EXPECT_TRUE(FreeLibrary(advapi32));
    EXPECT_EQ(GetModuleHandleA("nosuchlibrary"), nullptr);
    EXPECT_EQ(GetLastError(), 126u);
}

TEST(ModuleTest, ModuleByAddressNamesItsFile) {
    // The platform layer is linked into this test program; tvnlogging is a
    // shared library beside it.
    HMODULE program = nullptr;
    // With the address flag the name argument is read as a plain address, hence the cast from a
    // function pointer.
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   reinterpret_cast<LPCWSTR>(&GetModuleFileNameA), &program));
    EXPECT_EQ(program, GetModuleHandleA(nullptr));
    char name[PATH_MAX];
    DWORD length = GetModuleFileNameA(program, name, sizeof name);
    EXPECT_EQ(std::string(name, length), ExecutablePath());

    HMODULE logging = nullptr;
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                   reinterpret_cast<LPCWSTR>(&ZELClientError_create), &logging));
    EXPECT_NE(logging, program);
    length = GetModuleFileNameA(logging, name, sizeof name);
    std::string path(name, length);
    EXPECT_EQ(path.front(), '/');
    // The directory depends on the build, so it is checked just for being absolute, and the part
    // after the last slash is compared.
    EXPECT_EQ(path.substr(path.rfind('/') + 1), ZEL_LOGGING_SONAME);
    EXPECT_NE(GetProcAddress(logging, "ZELClientError_format"), nullptr);

    // Starts with a valid handle so that the failing call has to write null. The address of a
    // local lies on the stack, which belongs to no module.
    HMODULE none = program;
    int local = 0;
    EXPECT_FALSE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&local), &none));
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(GetLastError(), 126u);
}

TEST(ModuleTest, FileNameFollowsTheWindowsBufferRules) {
    std::string path = ExecutablePath();
    // Makes sure the rows with sizes 4 and 1 really cut the path short.
    ASSERT_GT(path.size(), 4u);
    DWORD length = static_cast<DWORD>(path.size());
    struct Case {
        DWORD size;
        DWORD result;
        std::string text;
        DWORD error;
    };
    // A path that fits returns its length. One that does not returns the buffer size, with size -
    // 1 characters and a terminator: size 4 gives three characters and the result 4. The needed
    // length is not reported.
    const Case cases[] = {
        {length + 1, length, path, 0},
        {length, length, path.substr(0, length - 1), ERROR_INSUFFICIENT_BUFFER},
        {4, 4, path.substr(0, 3), ERROR_INSUFFICIENT_BUFFER},
        {1, 1, "", ERROR_INSUFFICIENT_BUFFER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // Eight filler characters lie beyond the size passed in; the one at index c.size must
        // survive, which shows the call stays within its limit.
        std::string buffer(c.size + 8, '#');
        SetLastError(0);
        EXPECT_EQ(GetModuleFileNameA(nullptr, buffer.data(), c.size), c.result);
        EXPECT_EQ(std::string(buffer.c_str()), c.text);
        EXPECT_EQ(buffer[c.size], '#');
        EXPECT_EQ(GetLastError(), c.error);
    }
    // With size 0 there is no room even for a terminator, so the result is 0 and the null buffer
    // is acceptable.
    EXPECT_EQ(GetModuleFileNameA(nullptr, nullptr, 0), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

}  // namespace
