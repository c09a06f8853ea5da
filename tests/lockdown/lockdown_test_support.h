// Helpers of the lockdown tests: registry fixtures written in-process
// through the platform layer, and the thread's error message as text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/dictionary.h"
#include "lockdown/lockdown_profile.h"
#include "platform/zel_platform.h"
#include "tvnlogging/tvnlogging.h"

namespace lockdowntest {

inline std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

inline std::string Narrow(const WCHAR* text) {
    std::string narrow;
    for (; *text != 0; ++text) {
        narrow.push_back(static_cast<char>(*text));
    }
    return narrow;
}

// An open key created (with its parents) below root; closed with the object.
class Key {
public:
    Key(HKEY root, const std::u16string& path) {
        LSTATUS created = RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                          nullptr, &key_, nullptr);
        EXPECT_EQ(created, ERROR_SUCCESS) << "creating " << Narrow(path.c_str());
    }
    ~Key() {
        if (key_ != nullptr) RegCloseKey(key_);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    HKEY get() const { return key_; }
    Key& dword(const std::u16string& name, DWORD value) {
        EXPECT_EQ(RegSetValueExW(key_, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                 sizeof value),
                  ERROR_SUCCESS);
        return *this;
    }
    Key& string(const std::u16string& name, const std::u16string& value) {
        EXPECT_EQ(RegSetValueExW(key_, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                 static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR))),
                  ERROR_SUCCESS);
        return *this;
    }

private:
    HKEY key_ = nullptr;
};

// The REG_DWORD value name of root\path, or -1 when it cannot be read.
inline int64_t ReadDword(HKEY root, const std::u16string& path, const std::u16string& name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return -1;
    DWORD value = 0, type = 0, size = sizeof value;
    LSTATUS queried = RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    return queried == ERROR_SUCCESS && type == REG_DWORD ? static_cast<int64_t>(value) : -1;
}

inline std::string FormatError(const ZELClientError* error, int32_t number) {
    char buffer[2048] = {};
    uint32_t size = sizeof buffer;
    ZELClientError_format(error, number, buffer, &size);
    return buffer;
}

// The thread's error message as text; empty when there is none.
inline std::string ThreadMessage(int32_t number) {
    ZELClientError* error = ZELClientError_getThreadErrorMessage();
    if (error == nullptr) return "";
    std::string text = FormatError(error, number);
    ZELClientError_destroy(error);
    return text;
}

// The text of a message with the number and no arguments.
inline std::string MessageOf(int32_t number) {
    ZELClientError* error = ZELClientError_create(number, 0);
    std::string text = error != nullptr ? FormatError(error, number) : "";
    ZELClientError_destroy(error);
    return text;
}

// The names of a Dictionary in index order.
inline std::vector<std::string> Names(const Dictionary* dictionary) {
    std::vector<std::string> names;
    for (uint32_t i = 0; i < Dictionary_count(dictionary); ++i) {
        names.push_back(Narrow(Dictionary_at(dictionary, i)->name));
    }
    return names;
}

// Opens a profile with open() while memory runs out at each allocation in
// turn, sticky, up to attempts successes: every failed open must leave
// nothing behind (the sanitizer build sees a leak), and the first open that
// succeeds must hold all restrictions it read.
template <typename Open>
void ExpectOpenSurvivesRunningOutOfMemory(Open open, long attempts, uint32_t restrictions) {
    bool opened = false;
    for (long successes = 0; successes < attempts && !opened; ++successes) {
        MemorySeam_failAfter(successes, true);
        LockdownProfile* profile = open();
        MemorySeam_failAfter(-1, false);
        opened = profile != nullptr;
        if (opened) {
            EXPECT_EQ(Dictionary_count(LockdownProfile_getRestrictions(profile)), restrictions);
        }
        LockdownProfile_close(&profile);
    }
    EXPECT_TRUE(opened);
}

}  // namespace lockdowntest
