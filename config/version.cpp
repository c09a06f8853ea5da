// Version stamps and the process checks that guard writing them.
//
// Raising a stamp is a courtesy to older readers, never a reason to fail a
// command, and it must not write where this process may not or should not
// write: a machine-wide key from a process that is not elevated, any key
// from a browser process in protected mode.
#include "config/version.h"

#include <cstring>

#include "config/install.h"
#include "core/registry_key.h"
#include "core/registry_helpers.h"
#include "errors/error_report.h"
#include "platform/zel_platform.h"

namespace {

// The integrity answer, asked once per process.
enum class IntegrityAnswer { Unknown, False, True };
IntegrityAnswer integrityAnswer = IntegrityAnswer::Unknown;

// Levels up to this one (medium) count as "medium or lower".
constexpr DWORD MEDIUM_INTEGRITY_LEVEL = 0x2000;
// TOKEN_QUERY | TOKEN_QUERY_SOURCE.
constexpr DWORD TOKEN_QUERY_AND_SOURCE = 0x18;

// A system library loaded at run time, released when it goes out of scope.
// It is looked for in the system folder only, so that an elevated process
// never loads a library of the same name planted in its current directory
// or on PATH (ieframe.dll is missing from many systems).
class LibraryGuard {
public:
    explicit LibraryGuard(const char* name)
        : library_(LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {}
    ~LibraryGuard() {
        if (library_ != nullptr) {
            FreeLibrary(library_);
        }
    }
    LibraryGuard(const LibraryGuard&) = delete;
    LibraryGuard& operator=(const LibraryGuard&) = delete;
    HMODULE get() const { return library_; }

    // The exported function name as a pointer of the given type, or none.
    // Copied rather than cast: function pointer casts across calling
    // conventions are what compilers rightly warn about.
    template <typename Function>
    Function lookUp(const char* name) const {
        FARPROC address = GetProcAddress(library_, name);
        Function function = nullptr;
        static_assert(sizeof function == sizeof address, "function pointers share one size");
        std::memcpy(&function, &address, sizeof function);
        return function;
    }

private:
    HMODULE library_;
};

using GetSidSubAuthorityCountFunction = decltype(&GetSidSubAuthorityCount);
using GetSidSubAuthorityFunction = decltype(&GetSidSubAuthority);
using OpenProcessTokenFunction = decltype(&OpenProcessToken);
using GetTokenInformationFunction = decltype(&GetTokenInformation);
typedef LONG(WINAPI* ProtectedModeQueryFunction)(BOOL* isProtected);

// Asks the token of this process for its integrity level.
bool AskIntegrity() {
    LibraryGuard advapi("Advapi32.dll");
    if (advapi.get() == nullptr) {
        return false;
    }
    auto getSubAuthorityCount = advapi.lookUp<GetSidSubAuthorityCountFunction>("GetSidSubAuthorityCount");
    auto getSubAuthority = advapi.lookUp<GetSidSubAuthorityFunction>("GetSidSubAuthority");
    auto openProcessToken = advapi.lookUp<OpenProcessTokenFunction>("OpenProcessToken");
    auto getTokenInformation = advapi.lookUp<GetTokenInformationFunction>("GetTokenInformation");
    if (getSubAuthorityCount == nullptr || getSubAuthority == nullptr || openProcessToken == nullptr ||
        getTokenInformation == nullptr) {
        return false;
    }

    HANDLE token = nullptr;
    if (!openProcessToken(GetCurrentProcess(), TOKEN_QUERY_AND_SOURCE, &token)) {
        return true;
    }
    bool answer = true;
    DWORD size = 0;
    if (!getTokenInformation(token, TokenIntegrityLevel, nullptr, 0, &size) &&
        GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        answer = false;
    } else if (size >= sizeof(TOKEN_MANDATORY_LABEL)) {
        auto* label = static_cast<TOKEN_MANDATORY_LABEL*>(Memory_allocate(size));
        if (label != nullptr) {
            if (getTokenInformation(token, TokenIntegrityLevel, label, size, &size)) {
                BYTE count = *getSubAuthorityCount(label->Label.Sid);
                // A level without sub-authorities names no level at all:
                // keep the cautious answer.
                if (count > 0) {
                    answer = *getSubAuthority(label->Label.Sid, count - 1u) <= MEDIUM_INTEGRITY_LEVEL;
                }
            }
            Memory_free(label);
        }
    }
    CloseHandle(token);
    return answer;
}

}  // namespace

int32_t CheckConfigurationVersion(Configuration* /*configuration*/) {
    RegistryKey key;
    LONG status = OpenInstalledConfigurationKey(key.out());
    if (status != ERROR_SUCCESS) {
        return status;
    }
    DWORD minimum = CONFIGURATION_VERSION;
    DWORD maximum = CONFIGURATION_VERSION;
    // A stamp that cannot be read keeps the system's own version.
    Registry_queryDword(&minimum, key.get(), VERSION_MINIMUM_VALUE);
    Registry_queryDword(&maximum, key.get(), VERSION_MAXIMUM_VALUE);
    key.close();

    if (minimum > CONFIGURATION_VERSION) {
        return ErrorReport_record(ZEL_ERROR_NEEDS_NEWER_VERSION);
    }
    if (maximum < CONFIGURATION_VERSION) {
        RaiseConfigurationVersion(nullptr);
    }
    return 0;
}

int32_t RaiseConfigurationVersion(Configuration* /*configuration*/) {
    LONG machineStatus;
    {
        RegistryKey machineKey;
        machineStatus = machineKey.open(HKEY_LOCAL_MACHINE, ENGINE_CONFIGURATION_KEY_PATH, KEY_READ);
    }

    HKEY hive = HKEY_LOCAL_MACHINE;
    if (IsMediumOrLowerIntegrity() || machineStatus == ERROR_FILE_NOT_FOUND ||
        machineStatus == ERROR_PATH_NOT_FOUND) {
        if (IsProtectedModeProcess()) {
            return 0;
        }
        hive = HKEY_CURRENT_USER;
    } else if (machineStatus != ERROR_SUCCESS) {
        return machineStatus;
    }

    RegistryKey target;
    LONG status = target.open(hive, ENGINE_CONFIGURATION_KEY_PATH, KEY_WRITE);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    DWORD version = CONFIGURATION_VERSION;
    return RegSetValueExW(target.get(), VERSION_MAXIMUM_VALUE, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&version),
                          sizeof version);
}

int32_t RaiseProfileVersion(const WCHAR* profileName, int32_t kind) {
    if (profileName == nullptr) {
        return 0;
    }
    // A machine profile is written only by an elevated process, a user
    // profile by any process outside the browser's protected mode.
    if (kind == RAISE_PROFILE_USER) {
        if (IsProtectedModeProcess()) {
            return 0;
        }
    } else if (IsMediumOrLowerIntegrity()) {
        return 0;
    }

    HKEY hive = kind == RAISE_PROFILE_USER ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    RegistryKey profiles;
    if (profiles.open(hive, ENGINE_PROFILES_KEY_PATH, KEY_READ) != ERROR_SUCCESS) {
        return 0;
    }
    RegistryKey profile;
    LONG status = profile.open(profiles.get(), profileName, KEY_WRITE);
    profiles.close();
    if (status != ERROR_SUCCESS) {
        return 0;
    }
    DWORD version = CONFIGURATION_VERSION;
    RegSetValueExW(profile.get(), VERSION_MAXIMUM_VALUE, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&version),
                   sizeof version);
    return 0;
}

bool IsMediumOrLowerIntegrity(void) {
    if (integrityAnswer == IntegrityAnswer::Unknown) {
        integrityAnswer = AskIntegrity() ? IntegrityAnswer::True : IntegrityAnswer::False;
    }
    return integrityAnswer == IntegrityAnswer::True;
}

bool IsProtectedModeProcess(void) {
    LibraryGuard ieframe("ieframe.dll");
    if (ieframe.get() == nullptr) {
        return false;
    }
    auto query = ieframe.lookUp<ProtectedModeQueryFunction>("IEIsProtectedModeProcess");
    if (query == nullptr) {
        return false;
    }
    BOOL isProtected = FALSE;
    // Only the answer counts; the query's own status does not.
    query(&isProtected);
    return isProtected != FALSE;
}

void VersionSeam_forgetIntegrityAnswer(void) {
    integrityAnswer = IntegrityAnswer::Unknown;
}
