// Modules: the process's executable, the shared objects loaded into it, and
// the two system libraries that the system looks functions up in.
//
// A module handle is, as on Windows, the address at which the module is
// mapped (dladdr's base address); the process's executable answers to the
// name /proc/self/exe. "kernel32" and "Advapi32.dll" are pseudo modules
// whose GetProcAddress gives this layer's own functions. Every other
// library is absent: the browser's protected-mode library ("ieframe.dll")
// does not exist here.
#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/zel_platform.h"

namespace {

constexpr DWORD kErrorModNotFound = 126;
constexpr DWORD kErrorProcNotFound = 127;

struct Export {
    const char* name;
    FARPROC function;
};

// Through void (*)(void), the one function type that may stand for any
// other without a cast warning.
template <typename Function>
FARPROC AsProc(Function* function) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)(void)>(function));
}

const Export kKernel32Exports[] = {
    {"CloseHandle", AsProc(&CloseHandle)},
    {"CreateDirectoryA", AsProc(&CreateDirectoryA)},
    {"FreeLibrary", AsProc(&FreeLibrary)},
    {"GetACP", AsProc(&GetACP)},
    {"GetCurrentProcess", AsProc(&GetCurrentProcess)},
    {"GetExitCodeProcess", AsProc(&GetExitCodeProcess)},
    {"GetLastError", AsProc(&GetLastError)},
    {"GetModuleFileNameA", AsProc(&GetModuleFileNameA)},
    {"GetModuleHandleA", AsProc(&GetModuleHandleA)},
    {"GetModuleHandleExW", AsProc(&GetModuleHandleExW)},
    {"GetProcAddress", AsProc(&GetProcAddress)},
    {"GetVersionExA", AsProc(&GetVersionExA)},
    {"LoadLibraryA", AsProc(&LoadLibraryA)},
    {"LoadLibraryExA", AsProc(&LoadLibraryExA)},
    {"MultiByteToWideChar", AsProc(&MultiByteToWideChar)},
    {"OutputDebugStringA", AsProc(&OutputDebugStringA)},
    {"OutputDebugStringW", AsProc(&OutputDebugStringW)},
    {"SetLastError", AsProc(&SetLastError)},
    {"WaitForSingleObject", AsProc(&WaitForSingleObject)},
    {"WideCharToMultiByte", AsProc(&WideCharToMultiByte)},
};

const Export kAdvapi32Exports[] = {
    {"AllocateAndInitializeSid", AsProc(&AllocateAndInitializeSid)},
    {"CheckTokenMembership", AsProc(&CheckTokenMembership)},
    {"FreeSid", AsProc(&FreeSid)},
    {"GetSidSubAuthority", AsProc(&GetSidSubAuthority)},
    {"GetSidSubAuthorityCount", AsProc(&GetSidSubAuthorityCount)},
    {"GetTokenInformation", AsProc(&GetTokenInformation)},
    {"OpenProcessToken", AsProc(&OpenProcessToken)},
};

struct PseudoModule {
    const char* name;  // without ".dll", compared without regard to case
    const Export* exports;
    size_t exportCount;
};

const PseudoModule kPseudoModules[] = {
    {"kernel32", kKernel32Exports, sizeof kKernel32Exports / sizeof kKernel32Exports[0]},
    {"advapi32", kAdvapi32Exports, sizeof kAdvapi32Exports / sizeof kAdvapi32Exports[0]},
};

bool EqualsIgnoringCase(const char* left, const char* right, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        char a = left[i] >= 'A' && left[i] <= 'Z' ? static_cast<char>(left[i] - 'A' + 'a') : left[i];
        char b = right[i] >= 'A' && right[i] <= 'Z' ? static_cast<char>(right[i] - 'A' + 'a') : right[i];
        if (a != b) return false;
    }
    return true;
}

// The pseudo module that a library name ("kernel32", "KERNEL32.DLL") names.
const PseudoModule* FindPseudoModule(const char* name) {
    size_t length = std::strlen(name);
    if (length > 4 && EqualsIgnoringCase(name + length - 4, ".dll", 4)) {
        length -= 4;
    }
    for (const PseudoModule& module : kPseudoModules) {
        if (std::strlen(module.name) == length && EqualsIgnoringCase(module.name, name, length)) {
            return &module;
        }
    }
    return nullptr;
}

const PseudoModule* AsPseudoModule(HMODULE module) {
    for (const PseudoModule& pseudo : kPseudoModules) {
        if (reinterpret_cast<HMODULE>(const_cast<PseudoModule*>(&pseudo)) == module) {
            return &pseudo;
        }
    }
    return nullptr;
}

HMODULE AsHandle(const PseudoModule* module) { return reinterpret_cast<HMODULE>(const_cast<PseudoModule*>(module)); }

// Base address of the process's executable: the object that holds the
// program headers the kernel handed to the process.
void* ExecutableBase() {
    Dl_info info;
    auto headers = reinterpret_cast<void*>(getauxval(AT_PHDR));
    if (headers == nullptr || dladdr(headers, &info) == 0) {
        return nullptr;
    }
    return info.dli_fbase;
}

// The module mapped at base, with its file name; false when base is not
// the start of a loaded object.
bool ModuleAt(HMODULE base, Dl_info* info) {
    return base != nullptr && dladdr(base, info) != 0 && info->dli_fbase == base;
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Copies path into fileName the Windows way: the length without the
// terminator; a path that does not fit is cut to size - 1 characters and
// terminated, the result is size and the last error 122.
DWORD CopyFileName(const char* path, LPSTR fileName, DWORD size) {
    size_t length = std::strlen(path);
    if (size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (length >= size) {
        std::memcpy(fileName, path, size - 1);
        fileName[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(fileName, path, length + 1);
    return static_cast<DWORD>(length);
}

DWORD CopyExecutableName(LPSTR fileName, DWORD size) {
    char path[PATH_MAX + 1];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length < 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    path[length] = 0;
    return CopyFileName(path, fileName, size);
}

}  // namespace

HMODULE GetModuleHandleA(LPCSTR moduleName) {
    if (moduleName == nullptr) {
        auto base = static_cast<HMODULE>(ExecutableBase());
        if (base == nullptr) {
            SetLastError(kErrorModNotFound);
        }
        return base;
    }
    if (const PseudoModule* module = FindPseudoModule(moduleName)) {
        return AsHandle(module);
    }
    SetLastError(kErrorModNotFound);
    return nullptr;
}

BOOL GetModuleHandleExW(DWORD flags, LPCWSTR moduleName, HMODULE* module) {
    if (module == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    *module = nullptr;
    constexpr DWORD kKnownFlags = GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT |
                                  GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS;
    if ((flags & ~kKnownFlags) != 0 ||
        (flags & (GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)) ==
            (GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
        // The "name" is an address inside the module wanted.
        Dl_info info;
        if (moduleName == nullptr || dladdr(moduleName, &info) == 0 || info.dli_fbase == nullptr) {
            return Fail(kErrorModNotFound);
        }
        *module = static_cast<HMODULE>(info.dli_fbase);
        return TRUE;
    }
    if (moduleName == nullptr) {
        *module = GetModuleHandleA(nullptr);
        return *module != nullptr ? TRUE : FALSE;
    }
    // Library names are ASCII; anything else names no module.
    char narrow[64];
    size_t length = 0;
    for (; moduleName[length] != 0; ++length) {
        if (moduleName[length] >= 0x80 || length + 1 >= sizeof narrow) {
            return Fail(kErrorModNotFound);
        }
        narrow[length] = static_cast<char>(moduleName[length]);
    }
    narrow[length] = 0;
    *module = GetModuleHandleA(narrow);
    return *module != nullptr ? TRUE : FALSE;
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
    if (fileName == nullptr && size != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (module == nullptr) {
        return CopyExecutableName(fileName, size);
    }
    Dl_info info;
    if (AsPseudoModule(module) != nullptr) {
        // The pseudo libraries' functions live in the object that holds this
        // layer.
        if (dladdr(reinterpret_cast<const void*>(&GetModuleFileNameA), &info) == 0) {
            SetLastError(kErrorModNotFound);
            return 0;
        }
        module = static_cast<HMODULE>(info.dli_fbase);
    }
    if (!ModuleAt(module, &info)) {
        SetLastError(kErrorModNotFound);
        return 0;
    }
    if (info.dli_fbase == ExecutableBase() || info.dli_fname == nullptr || info.dli_fname[0] == 0) {
        return CopyExecutableName(fileName, size);
    }
    if (info.dli_fname[0] != '/') {
        // A library loaded by a relative name: give its full path, as
        // Windows does.
        char resolved[PATH_MAX];
        if (realpath(info.dli_fname, resolved) != nullptr) {
            return CopyFileName(resolved, fileName, size);
        }
    }
    return CopyFileName(info.dli_fname, fileName, size);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
    if (procName == nullptr) {
        SetLastError(kErrorProcNotFound);
        return nullptr;
    }
    if (const PseudoModule* pseudo = AsPseudoModule(module)) {
        for (size_t i = 0; i < pseudo->exportCount; ++i) {
            if (std::strcmp(pseudo->exports[i].name, procName) == 0) {
                return pseudo->exports[i].function;
            }
        }
        SetLastError(kErrorProcNotFound);
        return nullptr;
    }
    Dl_info info;
    if (!ModuleAt(module, &info)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // The module is loaded already; RTLD_NOLOAD only takes a reference to it.
    void* library = dlopen(info.dli_fbase == ExecutableBase() ? nullptr : info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    void* symbol = library != nullptr ? dlsym(library, procName) : nullptr;
    if (library != nullptr) {
        dlclose(library);
    }
    if (symbol == nullptr) {
        SetLastError(kErrorProcNotFound);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

HMODULE LoadLibraryA(LPCSTR fileName) {
    if (fileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (const PseudoModule* module = FindPseudoModule(fileName)) {
        return AsHandle(module);
    }
    SetLastError(kErrorModNotFound);
    return nullptr;
}

HMODULE LoadLibraryExA(LPCSTR fileName, HANDLE reserved, DWORD flags) {
    // The only libraries there are, the pseudo ones, stand for the system
    // folder's: every search order finds the same.
    (void)flags;
    if (reserved != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return LoadLibraryA(fileName);
}

BOOL FreeLibrary(HMODULE module) {
    if (AsPseudoModule(module) != nullptr) {
        return TRUE;
    }
    Dl_info info;
    if (!ModuleAt(module, &info)) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    // Modules handed out here are never loaded by LoadLibraryA, so there is
    // no reference to drop.
    return TRUE;
}
