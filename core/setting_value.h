// Setting values: what a setting's text reads as (a boolean, an unsigned
// 32-bit integer), and the names of the settings that carry passwords.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/zel_platform.h"

// SettingValue::kind bits. A value made from text always has the text bit.
enum : uint32_t {
    SETTING_VALUE_TEXT = 1,
    SETTING_VALUE_BOOLEAN = 2,
    SETTING_VALUE_INTEGER = 4,
};

struct SettingValue {
    uint32_t kind;       // SETTING_VALUE_* bits
    const WCHAR* text;   // the text the value was made from; not copied, not owned
    uint32_t integer;    // valid when kind has SETTING_VALUE_INTEGER
    int32_t boolean;     // 0 or 1; valid when kind has SETTING_VALUE_BOOLEAN
};

// True when name is, as a whole and without regard to the case of A-Z, one
// of "Password", "ClearPassword", "ProxyPassword", "AltProxyPassword",
// "AUTHPassword", "ZELSOCKSrfc1929Password".
bool IsSecretSettingName(const WCHAR* name);

// Fills *value from text: kind SETTING_VALUE_TEXT, plus SETTING_VALUE_BOOLEAN
// when the text reads as a boolean ("True"/"Yes"/"On" 1, "False"/"No"/"Off"
// 0, any case, or an integer 0 or 1) and SETTING_VALUE_INTEGER when it reads
// as an integer. Always returns 0 and records nothing.
int32_t SettingValue_parse(const WCHAR* text, SettingValue* value);

// The integer reading of SettingValue_parse over at most maxLength code
// units of text (fewer when a NUL comes first): "0x"/"0X" and hexadecimal
// digits, or decimal digits only; the empty text and a bare "0x" read as 0.
// Returns 0 with *integer set, or 2305 (*integer untouched) for any other
// character or a value above 4294967295. Records nothing.
int32_t SettingValue_readInteger(const WCHAR* text, size_t maxLength, uint32_t* integer);

// The boolean reading of SettingValue_parse. Returns 0 with *boolean set to
// 0 or 1, or 2304 (*boolean untouched). Records nothing.
int32_t SettingValue_readBoolean(const WCHAR* text, int32_t* boolean);
