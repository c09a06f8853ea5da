// Shared pieces of the configuration store's tests: a throw-away registry
// with hive fixtures in .reg text, a copy of a test configuration directory,
// and small registry readers and writers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/configuration.h"
#include "config/install.h"
#include "config/version.h"
#include "platform/platform_seams.h"
#include "platform/zel_platform.h"
#include "support/test_env.h"
#include "tvnlogging/tvnlogging.h"

namespace configtest {

// UTF-16 from ASCII text (every path and name in these tests is ASCII).
inline std::u16string U(std::string_view text) {
    return std::u16string(text.begin(), text.end());
}

inline std::string Narrow(std::u16string_view text) {
    std::string narrow;
    for (char16_t c : text) narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return narrow;
}

inline const std::u16string kConfigurationKey = U("Software\\Tarvon\\ZEL Client\\Engine\\Configuration");
inline const std::u16string kModulesKey = kConfigurationKey + U("\\Advanced\\Modules");
inline const std::u16string kCanonicalizationKey = kConfigurationKey + U("\\Advanced\\Canonicalization");
inline const std::u16string kRegionsKey = kConfigurationKey + U("\\Region Identification");
inline const std::u16string kProfilesKey = U("Software\\Tarvon\\ZEL Client\\Engine\\Lockdown Profiles");
inline const std::string kUpgradeCodeKey =
    "HKEY_LOCAL_MACHINE\\Software\\Installer\\UpgradeCodes\\{A7C41D0E-92B3-4E6A-B15F-3D8E27C60A94}";
inline const std::string kProductCode = "{5B0F2C6E-1D3A-4C8B-9E7F-0A1B2C3D4E5F}";

// The machine hive's record of an installer that knows the client with the
// given "AssignmentType".
inline std::string InstallerBlock(const std::string& assignmentType) {
    return "[" + kUpgradeCodeKey + "]\n\"" + kProductCode + "\"=\"" + assignmentType + "\"\n\n";
}

// The .reg text of a hive whose key blocks are body.
inline std::string RegText(const std::string& body) {
    return "Windows Registry Editor Version 5.00\n\n" + body;
}

// "[HKEY_...\Software\Tarvon\ZEL Client\Engine\Configuration]" and its stamps.
inline std::string ConfigurationBlock(const std::string& root, const std::string& values) {
    return "[" + root + "\\Software\\Tarvon\\ZEL Client\\Engine\\Configuration]\n" + values + "\n";
}

inline bool KeyExists(HKEY hive, const std::u16string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(hive, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

inline std::optional<DWORD> ReadDword(HKEY hive, const std::u16string& path, const std::u16string& name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(hive, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
    DWORD type = 0, value = 0, size = sizeof value;
    LONG status = RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_DWORD) return std::nullopt;
    return value;
}

inline std::optional<std::u16string> ReadString(HKEY hive, const std::u16string& path, const std::u16string& name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(hive, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
    char16_t buffer[2048] = {};
    DWORD type = 0, size = sizeof buffer - sizeof(char16_t);
    LONG status = RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
    return std::u16string(buffer);
}

// The names of the subkeys of hive\path in enumeration order.
inline std::vector<std::string> Subkeys(HKEY hive, const std::u16string& path) {
    std::vector<std::string> names;
    HKEY key = nullptr;
    if (RegOpenKeyExW(hive, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
    for (DWORD index = 0;; ++index) {
        char16_t name[256] = {};
        DWORD length = 256;
        if (RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.push_back(Narrow(name));
    }
    RegCloseKey(key);
    return names;
}

inline void WriteString(HKEY hive, const std::u16string& path, const std::u16string& name,
                        const std::u16string& text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(hive, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

inline void WriteDword(HKEY hive, const std::u16string& path, const std::u16string& name, DWORD number) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(hive, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// A copy of tests/data/config/<name> in a temporary directory, named with
// the trailing separator that the system expects of a directory.
class ConfigDirectory {
public:
    explicit ConfigDirectory(const std::string& name = "basic") {
        zeltest::CopyTree(std::string(ZEL_TEST_DATA_DIR) + "/config/" + name, dir_.file("conf"));
        path_ = dir_.file("conf") + "/";
        wide_ = U(path_);
    }
    const std::string& path() const { return path_; }
    const WCHAR* wide() const { return wide_.c_str(); }
    // The directory that holds this one.
    std::string parent() const { return dir_.path(); }
    void write(const std::string& file, const std::string& content) const { zeltest::WriteFile(path_ + file, content); }
    void remove(const std::string& file) const { std::filesystem::remove(path_ + file); }

private:
    zeltest::TempDir dir_;
    std::string path_;
    std::u16string wide_;
};

// A Configuration destroyed with the test.
struct OwnedConfiguration {
    Configuration* c = nullptr;
    OwnedConfiguration() { EXPECT_EQ(Configuration_create(&c), 0); }
    ~OwnedConfiguration() { Configuration_destroy(&c); }
    OwnedConfiguration(const OwnedConfiguration&) = delete;
    OwnedConfiguration& operator=(const OwnedConfiguration&) = delete;
    Configuration* operator->() const { return c; }
};

// Every case starts with an empty registry, no thread error message and a
// process that is not an administrator.
class ConfigStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        sandbox_ = std::make_unique<zeltest::RegistrySandbox>();
        SetAdministrator(false);
        ZELClientError_clearThreadErrorMessage();
    }
    void TearDown() override {
        MemorySeam_failAfter(-1, false);
        sandbox_.reset();
        PlatformSeam_setAdministrator(-1);
        VersionSeam_forgetIntegrityAnswer();
    }

    void SetAdministrator(bool administrator) {
        PlatformSeam_setAdministrator(administrator ? 1 : 0);
        VersionSeam_forgetIntegrityAnswer();
    }

    // Replaces the hive files with fixtures (.reg bodies; empty: no file)
    // and makes the next registry call read them.
    void WriteHives(const std::string& machine, const std::string& user = "") {
        if (!machine.empty()) zeltest::WriteFile(sandbox_->machineHive(), RegText(machine));
        if (!user.empty()) zeltest::WriteFile(sandbox_->userHive(), RegText(user));
        PlatformSeam_resetRegistry();
    }

    zeltest::RegistrySandbox& sandbox() { return *sandbox_; }

private:
    std::unique_ptr<zeltest::RegistrySandbox> sandbox_;
};

// The formatted thread error message, and the one an error of number alone
// formats to.
inline std::string ThreadMessage(int32_t number) {
    char buffer[2048] = {};
    ZELClientError* error = ZELClientError_getThreadErrorMessage();
    if (error == nullptr) return "";
    uint32_t size = sizeof buffer;
    ZELClientError_format(error, number, buffer, &size);
    ZELClientError_destroy(error);
    return buffer;
}

inline std::string MessageOf(int32_t number) {
    char buffer[2048] = {};
    ZELClientError* error = ZELClientError_create(number, 0);
    if (error == nullptr) return "";
    uint32_t size = sizeof buffer;
    ZELClientError_format(error, number, buffer, &size);
    ZELClientError_destroy(error);
    return buffer;
}

}  // namespace configtest
