// zelconf-component: records the console tool in the installer state of the
// machine hive, or removes that record, for the package's maintainer
// scripts. It writes through the platform layer's registry, so the record
// is stored exactly as the installer queries read it, under the hive
// store's writers' lock and by one atomic replacement of the hive file.
//
//   zelconf-component register PATH   the tool's component: its file is PATH
//   zelconf-component unregister      the record removed, and the installer
//                                     keys above it where nothing else is left
//
// Exit status 0 on success (unregistering what is not there included),
// 1 on a registry failure (named on standard error), 2 on a wrong line.
#include <cstdio>
#include <cstring>

#include "platform/zel_platform.h"
#include "zelconfsdll/entry_point.h"

namespace {

constexpr char kUsage[] = "Usage: zelconf-component register PATH | unregister\n";

// The installer keys from the innermost out; each one above the
// component's key is removed only when it has become empty.
constexpr const WCHAR* kInstallerKeys[] = {
    WSTR("Software\\Installer\\Components"),
    WSTR("Software\\Installer"),
    WSTR("Software"),
};

constexpr size_t kKeyCapacity = 96;

// "Software\Installer\Components\{CODE}" in key.
bool componentKey(WCHAR (&key)[kKeyCapacity]) {
    constexpr WCHAR prefix[] = WSTR("Software\\Installer\\Components\\");
    size_t prefixLength = sizeof prefix / sizeof prefix[0] - 1;
    size_t codeLength = std::strlen(CONSOLE_TOOL_COMPONENT);
    if (prefixLength + codeLength + 1 > kKeyCapacity) return false;
    for (size_t i = 0; i < prefixLength; ++i) key[i] = prefix[i];
    for (size_t i = 0; i <= codeLength; ++i) key[prefixLength + i] = static_cast<WCHAR>(CONSOLE_TOOL_COMPONENT[i]);
    return true;
}

int fail(const char* what, LSTATUS status) {
    std::fprintf(stderr, "zelconf-component: %s: error %ld\n", what, static_cast<long>(status));
    return 1;
}

int commit() {
    LONG status = PlatformRegistry_commit();
    return status == ERROR_SUCCESS ? 0 : fail("writing the machine hive", status);
}

int registerTool(const char* path) {
    if (path[0] != '/') {
        std::fputs("zelconf-component: the path must be absolute\n", stderr);
        return 2;
    }
    int length = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (length <= 0 || length > MAX_PATH) {
        std::fputs("zelconf-component: the path is not a valid path of at most 260 characters\n", stderr);
        return 2;
    }
    WCHAR widePath[MAX_PATH + 1] = {};
    MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, widePath, length);

    WCHAR key[kKeyCapacity];
    if (!componentKey(key)) return fail("the component key", ERROR_BUFFER_OVERFLOW);
    HKEY component = nullptr;
    LSTATUS status =
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &component, nullptr);
    if (status != ERROR_SUCCESS) return fail("creating the component's key", status);
    status = RegSetValueExW(component, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(widePath),
                            static_cast<DWORD>(length) * sizeof(WCHAR));
    RegCloseKey(component);
    if (status != ERROR_SUCCESS) return fail("setting the component's path", status);
    return commit();
}

// True when the key exists and holds neither subkeys nor values.
bool isEmpty(const WCHAR* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
    DWORD subKeys = 0;
    DWORD values = 0;
    LSTATUS status = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr,
                                      nullptr, nullptr, nullptr);
    RegCloseKey(key);
    return status == ERROR_SUCCESS && subKeys == 0 && values == 0;
}

int unregisterTool() {
    WCHAR key[kKeyCapacity];
    if (!componentKey(key)) return fail("the component key", ERROR_BUFFER_OVERFLOW);
    LSTATUS status = RegDeleteKeyW(HKEY_LOCAL_MACHINE, key);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return fail("removing the component's key", status);
    for (const WCHAR* parent : kInstallerKeys) {
        if (!isEmpty(parent)) break;
        status = RegDeleteKeyW(HKEY_LOCAL_MACHINE, parent);
        if (status != ERROR_SUCCESS) return fail("removing an empty installer key", status);
    }
    return commit();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "register") == 0) return registerTool(argv[2]);
    if (argc == 2 && std::strcmp(argv[1], "unregister") == 0) return unregisterTool();
    std::fputs(kUsage, stderr);
    return 2;
}
