/*
 * Table-driven checks of how setting names and setting texts are classified. One group asks
 * whether a name counts as secret; the others turn text into a SettingValue, whose kind is a set
 * of bits because one text can be readable as text, boolean and integer at once. The integer and
 * boolean readers are also called directly, since they return error codes where the full parse
 * still returns 0 and merely leaves a bit out of kind.
 */
#include "core/setting_value.h"

#include <gtest/gtest.h>

#include "thread_message.h"

namespace {

using coretest::Narrow;

TEST(SettingValueTest, SecretNamesAreWholeNamesWithoutCase) {
    struct SecretCase {
        const WCHAR* name;
        bool secret;
    };
    // The false rows guard against loose matching: MyPassword would pass a suffix test, Passwords
    // a prefix test, and "Password " a comparison that trims spaces.
    const SecretCase cases[] = {
        {WSTR("Password"), true},
        {WSTR("password"), true},
        {WSTR("PASSWORD"), true},
        {WSTR("ClearPassword"), true},
        {WSTR("proxypassword"), true},
        {WSTR("AltProxyPassword"), true},
        {WSTR("AUTHPASSWORD"), true},
        {WSTR("zelsocksRFC1929password"), true},
        {WSTR("MyPassword"), false},
        {WSTR("Passwords"), false},
        {WSTR("Password "), false},
        {WSTR("Pass"), false},
        {WSTR("ProxyPass"), false},
        {WSTR(""), false},
    };
    for (const SecretCase& c : cases) {
        SCOPED_TRACE(Narrow(c.name));
        EXPECT_EQ(IsSecretSettingName(c.name), c.secret);
    }
    // Null counts as not secret; checked outside the table, it does not pass through Narrow.
    EXPECT_FALSE(IsSecretSettingName(nullptr));
}

struct ReadingCase {
    const WCHAR* text;
    uint32_t kind;
    uint32_t integer;  // when kind has SETTING_VALUE_INTEGER
    int32_t boolean;   // when kind has SETTING_VALUE_BOOLEAN
};

// Short names for the bits keep the rows readable. Kind is compared for equality, so an extra bit
// fails a row just as a missing one does.
constexpr uint32_t T = SETTING_VALUE_TEXT;
constexpr uint32_t B = SETTING_VALUE_BOOLEAN;
constexpr uint32_t I = SETTING_VALUE_INTEGER;

TEST(SettingValueTest, ReadsBooleansAndIntegers) {
    // A number is also a boolean only when its value is 0 or 1, however it is spelled: 001 and 0x1
    // qualify, 2 does not. Empty text and a bare 0x read as 0. The limit is on value, not digit
    // count: 00000000004294967295 fits in 32 bits, while 4294967296 is text only.
    const ReadingCase cases[] = {
        {WSTR(""), T | B | I, 0, 0},
        {WSTR("0"), T | B | I, 0, 0},
        {WSTR("1"), T | B | I, 1, 1},
        {WSTR("2"), T | I, 2, 0},
        {WSTR("007"), T | I, 7, 0},
        {WSTR("001"), T | B | I, 1, 1},
        {WSTR("0x1F"), T | I, 31, 0},
        {WSTR("0X10"), T | I, 16, 0},
        {WSTR("0xabcdef"), T | I, 0xABCDEF, 0},
        {WSTR("0x"), T | B | I, 0, 0},
        {WSTR("0x1"), T | B | I, 1, 1},
        {WSTR("0xFFFFFFFF"), T | I, 0xFFFFFFFF, 0},
        {WSTR("0x100000000"), T, 0, 0},
        {WSTR("0x0000000000000001"), T | B | I, 1, 1},
        {WSTR("0xG"), T, 0, 0},
        {WSTR("x10"), T, 0, 0},
        {WSTR("4294967295"), T | I, 4294967295u, 0},
        {WSTR("4294967296"), T, 0, 0},
        {WSTR("9999999999"), T, 0, 0},
        {WSTR("00000000004294967295"), T | I, 4294967295u, 0},
        {WSTR("-1"), T, 0, 0},
        {WSTR("+1"), T, 0, 0},
        {WSTR(" 1"), T, 0, 0},
        {WSTR("1 "), T, 0, 0},
        {WSTR("1.0"), T, 0, 0},
        {WSTR("1a"), T, 0, 0},
        {WSTR("True"), T | B, 0, 1},
        {WSTR("true"), T | B, 0, 1},
        {WSTR("YES"), T | B, 0, 1},
        {WSTR("on"), T | B, 0, 1},
        {WSTR("False"), T | B, 0, 0},
        {WSTR("no"), T | B, 0, 0},
        {WSTR("OFF"), T | B, 0, 0},
        {WSTR("Truth"), T, 0, 0},
        {WSTR("y"), T, 0, 0},
        {WSTR(" true"), T, 0, 0},
        {WSTR("enabled"), T, 0, 0},
        {WSTR("\uff11"), T, 0, 0},  // a full-width digit is no digit
    };
    for (const ReadingCase& c : cases) {
        SCOPED_TRACE(Narrow(c.text));
        SettingValue value;
        // Junk in the fields beforehand proves that the parse overwrites them, even for text that
        // is neither boolean nor integer.
        value.kind = 0xDEAD;
        value.integer = 0xDEAD;
        value.boolean = 0xDEAD;
        EXPECT_EQ(SettingValue_parse(c.text, &value), 0);
        EXPECT_EQ(value.kind, c.kind);
        // This compares pointers, not characters: the value refers to the caller's text, which
        // must therefore outlive it.
        EXPECT_EQ(value.text, c.text);
        // Fields that the text does not read as are zero.
        EXPECT_EQ(value.integer, c.integer);
        EXPECT_EQ(value.boolean, c.boolean);
    }
}

TEST(SettingValueTest, IntegerReadingStopsAtTheGivenLength) {
    struct LengthCase {
        const WCHAR* text;
        size_t maxLength;
        int32_t result;
        uint32_t integer;
    };
    // Characters past the limit are not examined: 12x45 gives 12 at length 2, but fails with 2305
    // at length 3, where the x comes into view. Likewise 0x1F cut to 3 is 0x1, and cut to 1 is
    // plain 0. Ten nines exceed 4294967295, so overflow gives 2305 too.
    const LengthCase cases[] = {
        {WSTR("12345"), 3, 0, 123},
        {WSTR("12x45"), 2, 0, 12},
        {WSTR("12x45"), 3, 2305, 0},
        {WSTR("12"), 19, 0, 12},  // a NUL ends the text first
        {WSTR("0x1F"), 3, 0, 1},
        {WSTR("0x1F"), 1, 0, 0},
        {WSTR("99999999999"), 9, 0, 999999999},
        {WSTR("99999999999"), 10, 2305, 0},
        {WSTR("5"), 0, 0, 0},
    };
    for (const LengthCase& c : cases) {
        SCOPED_TRACE(testing::Message() << Narrow(c.text) << " / " << c.maxLength);
        uint32_t integer = 0;
        EXPECT_EQ(SettingValue_readInteger(c.text, c.maxLength, &integer), c.result);
        // Failing rows expect 0, so the digits read before the error, such as the 12 of 12x45,
        // must not reach the caller.
        EXPECT_EQ(integer, c.integer);
    }
}

TEST(SettingValueTest, BooleanReadingReportsItsOwnError) {
    // 7 is neither boolean result, so finding it afterwards shows that a failed read leaves the
    // output untouched.
    int32_t boolean = 7;
    EXPECT_EQ(SettingValue_readBoolean(WSTR("maybe"), &boolean), 2304);
    EXPECT_EQ(boolean, 7);
    EXPECT_EQ(SettingValue_readBoolean(WSTR("0x0"), &boolean), 0);
    EXPECT_EQ(boolean, 0);
    EXPECT_EQ(SettingValue_readBoolean(WSTR("On"), &boolean), 0);
    EXPECT_EQ(boolean, 1);
}

TEST(SettingValueTest, RecordsNoErrorMessage) {
    // Clearing first keeps a message left on this thread by earlier code from being mistaken for
    // one recorded by the parse.
    ZELClientError_clearThreadErrorMessage();
    SettingValue value;
    SettingValue_parse(WSTR("not a number"), &value);
    EXPECT_EQ(value.kind, T);
    EXPECT_EQ(coretest::ThreadMessage(0), "<none>");
}

}  // namespace
