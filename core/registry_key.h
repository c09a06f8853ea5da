// An open registry key that closes itself, for the many registry paths
// with early returns.
#pragma once

#include "platform/zel_platform.h"

class RegistryKey {
public:
    RegistryKey() = default;
    ~RegistryKey() { close(); }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    // The handle's address for an opening or creation call. The key must be
    // closed (the call overwrites the handle).
    HKEY* out() { return &key_; }
    HKEY get() const { return key_; }
    bool isOpen() const { return key_ != nullptr; }
    void close() {
        if (key_ != nullptr) {
            RegCloseKey(key_);
            key_ = nullptr;
        }
    }
    // Hands the open key to the caller, who closes it.
    HKEY release() {
        HKEY key = key_;
        key_ = nullptr;
        return key;
    }

    // Opens parent\path with access; returns the Windows error.
    LONG open(HKEY parent, const WCHAR* path, REGSAM access) {
        close();
        HKEY key = nullptr;
        LONG status = RegOpenKeyExW(parent, path, 0, access, &key);
        if (status == ERROR_SUCCESS) {
            key_ = key;
        }
        return status;
    }
    // Creates (or opens) parent\path with access; returns the Windows error.
    LONG create(HKEY parent, const WCHAR* path, REGSAM access) {
        close();
        HKEY key = nullptr;
        LONG status = RegCreateKeyExW(parent, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &key, nullptr);
        if (status == ERROR_SUCCESS) {
            key_ = key;
        }
        return status;
    }

private:
    HKEY key_ = nullptr;
};
