// The console tool zelconf.exe: loads zelconfs.dll from its own directory
// and hands the library's entry for the console tool its own command line;
// the result is its exit code.

#include <cstdio>
#include <cstring>

#include "platform/zel_platform.h"

namespace {

using ApplyConfigurationFunction = int32_t(CALLBACK*)(HWND, HINSTANCE, LPSTR, int);

constexpr char kLibraryName[] = "zelconfs.dll";
constexpr char kEntryName[] = "ApplyConfigurationForConsoleA";

// Loads the library by its full path beside this program, so that no other
// directory (the current one included) can supply it.
HMODULE loadLibraryBesideProgram() {
    char path[MAX_PATH + 1] = {};
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return nullptr;
    char* separator = std::strrchr(path, PLATFORM_PATH_SEPARATOR);
    size_t directoryLength = separator != nullptr ? static_cast<size_t>(separator - path) + 1 : 0;
    if (directoryLength + sizeof kLibraryName > sizeof path) return nullptr;
    std::memcpy(path + directoryLength, kLibraryName, sizeof kLibraryName);
    return LoadLibraryA(path);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // The library reads the process's own command line, quoting and all.
    (void)argc;
    (void)argv;
    HMODULE library = loadLibraryBesideProgram();
    if (library == nullptr) {
        std::fprintf(stderr, "zelconf: cannot load %s (error %lu)\n", kLibraryName,
                     static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    // Through void(*)(void), the type that converts to any function type.
    auto apply = reinterpret_cast<ApplyConfigurationFunction>(
        reinterpret_cast<void (*)(void)>(GetProcAddress(library, kEntryName)));
    if (apply == nullptr) {
        std::fprintf(stderr, "zelconf: %s does not export %s\n", kLibraryName, kEntryName);
        FreeLibrary(library);
        return 1;
    }
    int32_t result = apply(nullptr, GetModuleHandleA(nullptr), GetCommandLineA(), SW_SHOWNORMAL);
    std::fflush(stdout);
    std::fflush(stderr);
    FreeLibrary(library);
    return result;
}
