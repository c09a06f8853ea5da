// Windows Installer queries over the installer state kept in the machine
// hive:
//   HKLM\Software\Installer\Components\{COMPONENT}   default value: the
//       full path of the component's file; installed locally (3) when the
//       file exists, else unknown (-1).
//   HKLM\Software\Installer\UpgradeCodes\{UPGRADE}   one value per related
//       product: its name the product code, its REG_SZ data the product's
//       "AssignmentType" ("1" per machine, "0" per user).
// Buffer sizes are in characters of the ANSI code page, as the installer's
// A functions count them: on input the whole buffer with its terminator,
// on output the length without it. Too small a buffer gets as much of the
// text as fits, terminated, and the answer "more data" with the length
// needed.
#include <sys/stat.h>

#include <cstring>

#include "platform/zel_platform.h"

namespace {

constexpr size_t kGuidLength = 38;  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
constexpr WCHAR kComponentsKey[] = WSTR("Software\\Installer\\Components\\");
constexpr WCHAR kUpgradeCodesKey[] = WSTR("Software\\Installer\\UpgradeCodes");

class KeyGuard {
public:
    KeyGuard() = default;
    ~KeyGuard() {
        if (key_ != nullptr) RegCloseKey(key_);
    }
    KeyGuard(const KeyGuard&) = delete;
    KeyGuard& operator=(const KeyGuard&) = delete;
    HKEY* out() { return &key_; }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

class TextGuard {
public:
    TextGuard() = default;
    ~TextGuard() { Memory_free(text_); }
    TextGuard(const TextGuard&) = delete;
    TextGuard& operator=(const TextGuard&) = delete;
    char** out() { return &text_; }
    const char* get() const { return text_; }

private:
    char* text_ = nullptr;
};

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

template <typename Char>
bool IsGuid(const Char* text) {
    for (size_t i = 0; i < kGuidLength; ++i) {
        Char c = text[i];
        bool ok;
        if (i == 0) {
            ok = c == '{';
        } else if (i == kGuidLength - 1) {
            ok = c == '}';
        } else if (i == 9 || i == 14 || i == 19 || i == 24) {
            ok = c == '-';
        } else {
            ok = c < 0x80 && IsHex(static_cast<char>(c));
        }
        if (!ok) return false;
    }
    return text[kGuidLength] == 0;
}

bool IsGuidText(const char* text) { return text != nullptr && std::strlen(text) == kGuidLength && IsGuid(text); }

// A GUID (ASCII) as UTF-16.
void Widen(const char* guid, WCHAR* out) {
    for (size_t i = 0; i <= kGuidLength; ++i) out[i] = static_cast<WCHAR>(guid[i]);
}

// Reads a REG_SZ value as a new ANSI text (the caller frees it). Returns 0,
// the registry's error (2 when the value is missing), ERROR_BAD_CONFIGURATION
// for data of another type, or ERROR_NOT_ENOUGH_MEMORY.
DWORD ReadText(HKEY key, const WCHAR* name, char** text) {
    DWORD type = 0;
    DWORD size = 0;
    LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
    if (status != ERROR_SUCCESS) return static_cast<DWORD>(status);
    if (type != REG_SZ) return ERROR_BAD_CONFIGURATION;
    // Room for a terminator that the stored data may lack.
    auto* wide = static_cast<WCHAR*>(Memory_allocateZeroed(1, size + 2 * sizeof(WCHAR)));
    if (wide == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(wide), &size);
    DWORD result = status == ERROR_SUCCESS ? ERROR_SUCCESS : ERROR_BAD_CONFIGURATION;
    if (result == ERROR_SUCCESS) {
        int needed = WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
        *text = needed > 0 ? static_cast<char*>(Memory_allocate(static_cast<size_t>(needed))) : nullptr;
        if (*text == nullptr) {
            result = ERROR_NOT_ENOUGH_MEMORY;
        } else if (WideCharToMultiByte(CP_ACP, 0, wide, -1, *text, needed, nullptr, nullptr) != needed) {
            Memory_free(*text);
            *text = nullptr;
            result = ERROR_BAD_CONFIGURATION;
        }
    }
    Memory_free(wide);
    return result;
}

// Hands text out through buffer and *size, the installer's way; false when
// it did not fit.
bool CopyOut(const char* text, LPSTR buffer, LPDWORD size) {
    size_t length = std::strlen(text);
    if (buffer == nullptr) {
        if (size != nullptr) *size = static_cast<DWORD>(length);
        return true;
    }
    bool fits = *size > length;
    if (*size > 0) {
        size_t copied = fits ? length : *size - 1;
        std::memcpy(buffer, text, copied);
        buffer[copied] = 0;
    }
    *size = static_cast<DWORD>(length);
    return fits;
}

// Finds the assignment type of product among the upgrade codes. Returns 0,
// ERROR_UNKNOWN_PRODUCT, ERROR_BAD_CONFIGURATION or ERROR_NOT_ENOUGH_MEMORY.
DWORD FindAssignmentType(const char* product, char** assignment) {
    WCHAR productName[kGuidLength + 1];
    Widen(product, productName);
    KeyGuard codes;
    LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUpgradeCodesKey, 0, KEY_ENUMERATE_SUB_KEYS, codes.out());
    if (status == ERROR_FILE_NOT_FOUND) return ERROR_UNKNOWN_PRODUCT;
    if (status != ERROR_SUCCESS) return ERROR_BAD_CONFIGURATION;
    for (DWORD index = 0;; ++index) {
        WCHAR name[256];
        DWORD nameLength = sizeof name / sizeof name[0];
        status = RegEnumKeyExW(codes.get(), index, name, &nameLength, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) return ERROR_UNKNOWN_PRODUCT;
        if (status != ERROR_SUCCESS) return ERROR_BAD_CONFIGURATION;
        KeyGuard code;
        if (RegOpenKeyExW(codes.get(), name, 0, KEY_QUERY_VALUE, code.out()) != ERROR_SUCCESS) continue;
        DWORD error = ReadText(code.get(), productName, assignment);
        if (error != ERROR_FILE_NOT_FOUND) {
            return error == ERROR_SUCCESS || error == ERROR_NOT_ENOUGH_MEMORY ? error : ERROR_BAD_CONFIGURATION;
        }
    }
}

}  // namespace

INSTALLSTATE MsiLocateComponentA(LPCSTR component, LPSTR path, LPDWORD pathSize) {
    if (!IsGuidText(component) || (path != nullptr && pathSize == nullptr)) {
        return INSTALLSTATE_INVALIDARG;
    }
    WCHAR keyName[sizeof kComponentsKey / sizeof kComponentsKey[0] + kGuidLength];
    std::memcpy(keyName, kComponentsKey, sizeof kComponentsKey);
    Widen(component, keyName + sizeof kComponentsKey / sizeof kComponentsKey[0] - 1);
    KeyGuard key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyName, 0, KEY_QUERY_VALUE, key.out()) != ERROR_SUCCESS) {
        return INSTALLSTATE_UNKNOWN;
    }
    TextGuard file;
    struct stat status;
    if (ReadText(key.get(), nullptr, file.out()) != ERROR_SUCCESS || file.get()[0] == 0 ||
        stat(file.get(), &status) != 0) {
        return INSTALLSTATE_UNKNOWN;
    }
    return CopyOut(file.get(), path, pathSize) ? INSTALLSTATE_LOCAL : INSTALLSTATE_MOREDATA;
}

UINT MsiEnumRelatedProductsA(LPCSTR upgradeCode, DWORD reserved, DWORD productIndex, LPSTR productBuffer) {
    if (!IsGuidText(upgradeCode) || reserved != 0 || productBuffer == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    WCHAR keyName[sizeof kUpgradeCodesKey / sizeof kUpgradeCodesKey[0] + 1 + kGuidLength];
    size_t prefix = sizeof kUpgradeCodesKey / sizeof kUpgradeCodesKey[0] - 1;
    std::memcpy(keyName, kUpgradeCodesKey, prefix * sizeof(WCHAR));
    keyName[prefix] = '\\';
    Widen(upgradeCode, keyName + prefix + 1);
    KeyGuard key;
    LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyName, 0, KEY_QUERY_VALUE, key.out());
    if (status == ERROR_FILE_NOT_FOUND) return ERROR_NO_MORE_ITEMS;
    if (status != ERROR_SUCCESS) return ERROR_BAD_CONFIGURATION;
    // Value names that are not product codes are not products.
    DWORD products = 0;
    for (DWORD index = 0;; ++index) {
        WCHAR name[kGuidLength + 2];
        DWORD nameLength = sizeof name / sizeof name[0];
        status = RegEnumValueW(key.get(), index, name, &nameLength, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) return ERROR_NO_MORE_ITEMS;
        if (status == ERROR_MORE_DATA) continue;
        if (status != ERROR_SUCCESS) return ERROR_BAD_CONFIGURATION;
        if (nameLength != kGuidLength || !IsGuid(name)) continue;
        if (products++ == productIndex) {
            for (size_t i = 0; i <= kGuidLength; ++i) productBuffer[i] = static_cast<char>(name[i]);
            return ERROR_SUCCESS;
        }
    }
}

UINT MsiGetProductInfoA(LPCSTR product, LPCSTR property, LPSTR valueBuffer, LPDWORD valueSize) {
    if (!IsGuidText(product) || property == nullptr || (valueBuffer != nullptr && valueSize == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    TextGuard assignment;
    DWORD error = FindAssignmentType(product, assignment.out());
    if (error != ERROR_SUCCESS) {
        return error;
    }
    // The machine hive keeps only this one property of a product.
    if (std::strcmp(property, "AssignmentType") != 0) {
        return ERROR_UNKNOWN_PROPERTY;
    }
    return CopyOut(assignment.get(), valueBuffer, valueSize) ? ERROR_SUCCESS : ERROR_MORE_DATA;
}
