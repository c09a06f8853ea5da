// Setting values: the boolean and integer readings of a setting's text, and
// the names of the password settings.

#include "core/setting_value.h"

#include "errors/error_numbers.h"

namespace {

// Classifies a setting's text without keeping state between calls. SettingValue_parse tries the
// boolean reading, then the integer one, and adds a kind flag for each that succeeds. The boolean
// reading falls back on the integer one, so one text can carry both flags. Words and names match
// without regard to case.
constexpr const WCHAR* kSecretSettingNames[] = {
    WSTR("Password"),     WSTR("ClearPassword"), WSTR("ProxyPassword"), WSTR("AltProxyPassword"),
    WSTR("AUTHPassword"), WSTR("ZELSOCKSrfc1929Password"),
};

constexpr const WCHAR* kTrueWords[] = {WSTR("True"), WSTR("Yes"), WSTR("On")};
constexpr const WCHAR* kFalseWords[] = {WSTR("False"), WSTR("No"), WSTR("Off")};

bool isAnyOf(const WCHAR* text, const auto& words) {
    for (const WCHAR* word : words) {
        if (_wcsicmp(text, word) == 0) {
            return true;
        }
    }
    return false;
}

// Gives 16 for a character that is no digit, so the caller's one test against the base rejects it,
// as it does "a" (10) in decimal.
unsigned hexDigitValue(WCHAR character) {
    if (character >= WSTR('0') && character <= WSTR('9')) {
        return character - WSTR('0');
    }
    if (character >= WSTR('a') && character <= WSTR('f')) {
        return character - WSTR('a') + 10;
    }
    if (character >= WSTR('A') && character <= WSTR('F')) {
        return character - WSTR('A') + 10;
    }
    return 16;
}

}  // namespace

bool IsSecretSettingName(const WCHAR* name) {
    return name != nullptr && isAnyOf(name, kSecretSettingNames);
}

int32_t SettingValue_readInteger(const WCHAR* text, size_t maxLength, uint32_t* integer) {
    size_t length = 0;
    // The bound is tested first, so text without a terminator is not read beyond maxLength.
    while (length < maxLength && text[length] != 0) {
        ++length;
    }
    unsigned base = 10;
    size_t index = 0;
    // A bare "0x", like empty text, leaves no digits to reject and reads as 0.
    if (length >= 2 && text[0] == WSTR('0') && (text[1] == WSTR('x') || text[1] == WSTR('X'))) {
        base = 16;
        index = 2;
    }
    uint64_t number = 0;
    for (; index < length; ++index) {
        const unsigned digit = hexDigitValue(text[index]);
        if (digit >= base) {
            return ZEL_ERROR_NOT_INTEGER;
        }
        number = number * base + digit;
        // Testing after each digit keeps the next multiplication within 64 bits; "4294967296"
        // fails at its last digit.
        if (number > UINT32_MAX) {
            return ZEL_ERROR_NOT_INTEGER;
        }
    }
    *integer = static_cast<uint32_t>(number);
    return 0;
}

int32_t SettingValue_readBoolean(const WCHAR* text, int32_t* boolean) {
    if (isAnyOf(text, kTrueWords)) {
        *boolean = 1;
        return 0;
    }
    if (isAnyOf(text, kFalseWords)) {
        *boolean = 0;
        return 0;
    }
    uint32_t number = 0;
    // "0x1" and "001" count as true, while "2" fails and leaves *boolean unchanged.
    if (SettingValue_readInteger(text, SIZE_MAX, &number) == 0 && number <= 1) {
        *boolean = static_cast<int32_t>(number);
        return 0;
    }
    return ZEL_ERROR_NOT_BOOLEAN;
}

int32_t SettingValue_parse(const WCHAR* text, SettingValue* value) {
    value->kind = SETTING_VALUE_TEXT;
    // Only the pointer is stored, so the text must outlive value.
    value->text = text;
    value->integer = 0;
    value->boolean = 0;
    if (text == nullptr) {
        return 0;
    }
    // "1" gains both flags, "Yes" only the boolean one, "7" only the integer one; a failed reading
    // leaves its field 0.
    if (SettingValue_readBoolean(text, &value->boolean) == 0) {
        value->kind |= SETTING_VALUE_BOOLEAN;
    }
    if (SettingValue_readInteger(text, SIZE_MAX, &value->integer) == 0) {
        value->kind |= SETTING_VALUE_INTEGER;
    }
    return 0;
}
