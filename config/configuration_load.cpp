// Loading a Configuration: scope resolution, installation where keys are
// missing, the version check and the region tables.
//
// The order of the steps is part of the system's behaviour: which hive is
// tried first decides where a missing configuration gets installed, and a
// machine-wide key or profiles key is only ever installed by a command that
// runs inside the console tool.
#include "config/configuration_load.h"

#include "config/install.h"
#include "core/registry_key.h"
#include "config/registry_source.h"
#include "config/version.h"
#include "core/ini_parser.h"
#include "core/text_file.h"
#include "errors/command_outcome.h"
#include "errors/error_numbers.h"
#include "platform/zel_platform.h"

namespace {

// Nothing in the system sets them to anything but the empty string; the
// room is there for a directory ending in a separator.
WCHAR g_configurationDirectory[MAX_PATH + 1];
WCHAR g_userDirectory[MAX_PATH + 1];

constexpr DWORD BUILTIN_DOMAIN = SECURITY_BUILTIN_DOMAIN_RID;  // 32
constexpr DWORD ADMINISTRATORS = DOMAIN_ALIAS_RID_ADMINS;      // 544

// Decides the configuration scope, the region scope and the profile kinds,
// installing what is missing. Returns 0, or 2322 when no configuration key
// or profiles key can be opened even after installation.
int32_t ResolveScope(Configuration* c) {
    {
        RegistryKey installed;
        if (OpenInstalledConfigurationKey(installed.out()) == ERROR_SUCCESS) {
            c->sourceKind = CONFIGURATION_SOURCE_REGISTRY;
        }
    }

    RegistryKey configurationKey;
    if (configurationKey.open(HKEY_LOCAL_MACHINE, ENGINE_CONFIGURATION_KEY_PATH, KEY_READ) != ERROR_SUCCESS &&
        c->configurationScope != CONFIGURATION_SCOPE_USER && c->hostFlag == 1) {
        InstallConfiguration(c, HKEY_LOCAL_MACHINE);
        configurationKey.open(HKEY_LOCAL_MACHINE, ENGINE_CONFIGURATION_KEY_PATH, KEY_READ);
    }
    if (configurationKey.isOpen() && IsAdministrator()) {
        ApplyDelegation(c);
    } else {
        configurationKey.close();
        c->configurationScope = CONFIGURATION_SCOPE_USER;
        c->regionScope = CONFIGURATION_SCOPE_USER;
        if (configurationKey.open(HKEY_CURRENT_USER, ENGINE_CONFIGURATION_KEY_PATH, KEY_READ) != ERROR_SUCCESS) {
            InstallConfiguration(c, HKEY_CURRENT_USER);
            configurationKey.open(HKEY_CURRENT_USER, ENGINE_CONFIGURATION_KEY_PATH, KEY_READ);
        }
    }
    EnsureRegions(c);
    if (!configurationKey.isOpen()) {
        return ZEL_ERROR_NO_CONFIGURATION;
    }
    configurationKey.close();

    RegistryKey profiles;
    if (profiles.open(HKEY_LOCAL_MACHINE, ENGINE_PROFILES_KEY_PATH, KEY_READ) != ERROR_SUCCESS &&
        (c->profileKinds & PROFILE_KIND_ADMINISTRATOR) != 0 && c->hostFlag == 1) {
        InstallLockdownProfiles(c, HKEY_LOCAL_MACHINE, 0);
        profiles.open(HKEY_LOCAL_MACHINE, ENGINE_PROFILES_KEY_PATH, KEY_READ);
    }
    if (!profiles.isOpen() || (c->profileKinds & PROFILE_KIND_ADMINISTRATOR) == 0) {
        profiles.close();
        c->profileKinds &= ~static_cast<uint32_t>(PROFILE_KIND_ADMINISTRATOR);
        if (profiles.open(HKEY_CURRENT_USER, ENGINE_PROFILES_KEY_PATH, KEY_READ) != ERROR_SUCCESS) {
            InstallLockdownProfiles(c, HKEY_CURRENT_USER, 0);
            if (profiles.open(HKEY_CURRENT_USER, ENGINE_PROFILES_KEY_PATH, KEY_READ) != ERROR_SUCCESS) {
                return ZEL_ERROR_NO_CONFIGURATION;
            }
        }
    }
    profiles.close();

    if (profiles.open(HKEY_CURRENT_USER, ENGINE_PROFILES_KEY_PATH, KEY_READ) != ERROR_SUCCESS &&
        (c->profileKinds & PROFILE_KIND_USER) != 0) {
        InstallLockdownProfiles(c, HKEY_CURRENT_USER, 1);
        profiles.open(HKEY_CURRENT_USER, ENGINE_PROFILES_KEY_PATH, KEY_READ);
    }
    if (!profiles.isOpen()) {
        // Without a user's profiles key only the administrator profiles
        // remain to be read.
        c->profileKinds &= PROFILE_KIND_ADMINISTRATOR;
    }
    profiles.close();

    c->sourceKind = CONFIGURATION_SOURCE_REGISTRY;
    return 0;
}

// The load from the configuration directory's module.ini, taken when the
// registry had no configuration to begin with and none could be installed
// where the scope needs it. It does not check the version stamps.
int32_t LoadFromFiles(Configuration* c, const WCHAR* configurationDirectory, const WCHAR* userDirectory) {
    c->configurationDirectory = configurationDirectory;
    c->userDirectory = userDirectory;
    int32_t status = IniDocument_load(configurationDirectory != nullptr ? configurationDirectory : WSTR(""),
                                      MODULE_INI_FILE, &c->moduleDocument, &c->moduleText);
    if (status != 0) {
        return status;
    }
    status = ResolveScope(c);
    if (status != 0) {
        return status;
    }
    return Configuration_readRegions(c);
}

}  // namespace

int32_t Configuration_load(Configuration* configuration, const WCHAR* configurationDirectory,
                           const WCHAR* userDirectory) {
    if (configuration == nullptr) {
        return -1;
    }
    configuration->configurationDirectory = configurationDirectory;
    configuration->userDirectory = userDirectory;

    int32_t status = ResolveScope(configuration);
    if (status != 0) {
        if (configuration->sourceKind == CONFIGURATION_SOURCE_FILES) {
            return LoadFromFiles(configuration, configurationDirectory, userDirectory);
        }
        return ZEL_ERROR_NO_CONFIGURATION;
    }
    status = CheckConfigurationVersion(configuration);
    if (status != 0) {
        return status;
    }
    return Configuration_readRegions(configuration);
}

const WCHAR* Configuration_defaultDirectory(void) {
    return g_configurationDirectory;
}

const WCHAR* Configuration_defaultUserDirectory(void) {
    return g_userDirectory;
}

void Configuration_clearDefaultDirectories(void) {
    g_configurationDirectory[0] = WSTR('\0');
    g_userDirectory[0] = WSTR('\0');
}

int32_t Configuration_loadInstalled(Configuration* configuration) {
    int32_t status = Configuration_load(configuration, g_configurationDirectory, g_userDirectory);
    if (status != 0) {
        Console_printf("Error verifying Configuration %d - use zelconf import --replace <dir>\n", status);
        CommandOutcome_fail(status);
        return -1;
    }
    return 0;
}

bool IsAdministrator(void) {
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    if (!AllocateAndInitializeSid(&ntAuthority, 2, BUILTIN_DOMAIN, ADMINISTRATORS, 0, 0, 0, 0, 0, 0,
                                  &administrators)) {
        return false;
    }
    BOOL member = FALSE;
    bool answer = CheckTokenMembership(nullptr, administrators, &member) && member;
    FreeSid(administrators);
    return answer;
}
