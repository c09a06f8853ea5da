// Code-page conversion between the ANSI code page (UTF-8) and UTF-16: sizes,
// invalid input, cuts at character boundaries and surrogates.
#include <gtest/gtest.h>

#include <string>

#include "platform/zel_platform.h"

namespace {

// Runs two tables of conversions, one for each direction, through parameterized tests, then a few
// calls that do not fit the tables. A row sets the last error to kUntouched before it converts, so
// a row that expects this value requires a successful call to leave the last error alone. The
// buffer starts filled with '#', so an expected output that ends in '#' shows where writing
// stopped. The last test joins both directions: what one call writes is the input of the other.
constexpr DWORD kUntouched = 0xBEEF;
// Expected where a CP_UTF8 call passes a flag that the same call with CP_ACP accepts.
constexpr DWORD kErrorInvalidFlags = 1004;

// One call and what it must leave behind. An empty output compares nothing in the buffer, which
// suits the size queries, as they pass no buffer.
struct ToWideCase {
    const char* name;
    UINT codePage;
    DWORD flags;
    // A std::string with an explicit length can hold the inner NUL of "a\0b", and c_str() still
    // supplies the terminator that a length of -1 relies on.
    std::string input;
    int inputLength;   // -1: up to and including the terminator
    int capacity;      // 0: size query
    int result;
    DWORD error;       // kUntouched when the call succeeds
    // As many units are compared as this text has, so a trailing '#' proves that nothing was
    // written there: "abc" with length 2 must leave "ab#".
    std::u16string output;  // what the buffer holds afterwards (its first units)
};

class MultiByteToWideCharTest : public ::testing::TestWithParam<ToWideCase> {};

TEST_P(MultiByteToWideCharTest, ConvertsAsWindowsDoes) {
    const ToWideCase& c = GetParam();
    WCHAR buffer[16];
    std::fill(std::begin(buffer), std::end(buffer), WCHAR(u'#'));
    SetLastError(kUntouched);
    int result = MultiByteToWideChar(c.codePage, c.flags, c.input.c_str(), c.inputLength,
                                     c.capacity == 0 ? nullptr : buffer, c.capacity);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(std::u16string(buffer, c.output.size()), c.output);
}

// Results count UTF-16 units: "h\xC3\xA9" with -1 gives h, U+00E9 and the terminator, so 3. E2 82
// is the start of a valid sequence and becomes one U+FFFD, while ED A0 80 can start none and
// becomes three. With room for 2 units, 'a' and a pair leave "a#", because the pair needs two
// units and one is left.
const ToWideCase kToWideCases[] = {
    {"SizeWithTerminator", CP_ACP, 0, "abc", -1, 0, 4, kUntouched, u""},
    {"SizeOfExplicitLength", CP_ACP, 0, "abc", 3, 0, 3, kUntouched, u""},
    {"TwoByteCharacter", CP_ACP, 0, "h\xC3\xA9", -1, 16, 3, kUntouched, std::u16string(u"h\u00E9\0", 3)},
    {"AstralBecomesPair", CP_UTF8, 0, "\xF0\x9F\x98\x80", -1, 16, 3, kUntouched,
     std::u16string(u"\xD83D\xDE00\0", 3)},
    {"ExplicitLengthAddsNoTerminator", CP_ACP, 0, "abc", 2, 16, 2, kUntouched, u"ab#"},
    {"InnerNulConverts", CP_ACP, 0, std::string("a\0b", 3), 3, 16, 3, kUntouched, std::u16string(u"a\0b", 3)},
    {"InvalidByteReplaced", CP_ACP, 0, "a\xFF" "b", -1, 16, 4, kUntouched, std::u16string(u"a\uFFFDb\0", 4)},
    {"OverlongReplacedPerByte", CP_ACP, 0, "\xC0\xAF", 2, 16, 2, kUntouched, u"\uFFFD\uFFFD"},
    {"EncodedSurrogateReplaced", CP_ACP, 0, "\xED\xA0\x80", 3, 16, 3, kUntouched, u"\uFFFD\uFFFD\uFFFD"},
    {"TruncatedSequenceIsOneReplacement", CP_ACP, 0, "\xE2\x82", 2, 16, 1, kUntouched, u"\uFFFD#"},
    {"AboveUnicodeReplaced", CP_ACP, 0, "\xF4\x90\x80\x80", 4, 16, 4, kUntouched,
     u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"InvalidFailsUnderFlag", CP_ACP, MB_ERR_INVALID_CHARS, "a\xC3", -1, 16, 0, ERROR_NO_UNICODE_TRANSLATION, u""},
    {"EncodedSurrogateFailsUnderFlag", CP_UTF8, MB_ERR_INVALID_CHARS, "\xED\xA0\x80", 3, 0, 0,
     ERROR_NO_UNICODE_TRANSLATION, u""},
    {"ValidPassesUnderFlag", CP_ACP, MB_ERR_INVALID_CHARS, "\xC3\xA9", -1, 16, 2, kUntouched,
     std::u16string(u"\u00E9\0", 2)},
    {"TooSmallKeepsWhatFits", CP_ACP, 0, "abc", -1, 2, 0, ERROR_INSUFFICIENT_BUFFER, u"ab#"},
    {"TooSmallNeverSplitsAPair", CP_ACP, 0, "a\xF0\x9F\x98\x80", -1, 2, 0, ERROR_INSUFFICIENT_BUFFER, u"a#"},
    {"EmptyInputIsInvalid", CP_ACP, 0, "abc", 0, 16, 0, ERROR_INVALID_PARAMETER, u"#"},
    {"UnknownCodePage", 1252, 0, "abc", -1, 16, 0, ERROR_INVALID_PARAMETER, u"#"},
    {"Utf8RefusesAnsiFlags", CP_UTF8, 0x1, "abc", -1, 16, 0, kErrorInvalidFlags, u"#"},
    {"AnsiAcceptsItsFlags", CP_ACP, 0x1, "abc", -1, 16, 4, kUntouched, std::u16string(u"abc\0", 4)},
};

INSTANTIATE_TEST_SUITE_P(Cases, MultiByteToWideCharTest, ::testing::ValuesIn(kToWideCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The mirror of ToWideCase: inputLength counts UTF-16 units here, while capacity and result count
// bytes.
struct ToNarrowCase {
    const char* name;
    UINT codePage;
    DWORD flags;
    std::u16string input;
    int inputLength;
    int capacity;
    int result;
    DWORD error;
    std::string output;
};

class WideCharToMultiByteTest : public ::testing::TestWithParam<ToNarrowCase> {};

// Both default-character arguments stay null, since a CP_UTF8 row would be refused with either of
// them set.
TEST_P(WideCharToMultiByteTest, ConvertsAsWindowsDoes) {
    const ToNarrowCase& c = GetParam();
    char buffer[16];
    std::fill(std::begin(buffer), std::end(buffer), '#');
    SetLastError(kUntouched);
    int result = WideCharToMultiByte(c.codePage, c.flags, c.input.c_str(), c.inputLength,
                                     c.capacity == 0 ? nullptr : buffer, c.capacity, nullptr, nullptr);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(std::string(buffer, c.output.size()), c.output);
}

// a, U+00E9 and U+20AC take 1, 2 and 3 bytes, so with the terminator the size is 7. Given 5 bytes,
// the first two characters use 3, the third does not fit in the 2 left, and these stay "##". A
// lone surrogate becomes the three bytes EF BF BD.
const ToNarrowCase kToNarrowCases[] = {
    {"SizeWithTerminator", CP_ACP, 0, u"a\u00E9\u20AC", -1, 0, 7, kUntouched, ""},
    {"Converts", CP_ACP, 0, u"a\u00E9\u20AC", -1, 16, 7, kUntouched, std::string("a\xC3\xA9\xE2\x82\xAC\0", 7)},
    {"PairBecomesFourBytes", CP_UTF8, 0, u"\xD83D\xDE00", 2, 16, 4, kUntouched, "\xF0\x9F\x98\x80"},
    {"CutAtCharacterBoundary", CP_ACP, 0, u"a\u00E9\u20AC", -1, 5, 0, ERROR_INSUFFICIENT_BUFFER, "a\xC3\xA9##"},
    {"CutBeforeTwoByteCharacter", CP_ACP, 0, u"ab\u00E9", -1, 3, 0, ERROR_INSUFFICIENT_BUFFER, "ab#"},
    {"TerminatorMustFit", CP_ACP, 0, u"abc", -1, 3, 0, ERROR_INSUFFICIENT_BUFFER, "abc"},
    {"ExactFit", CP_ACP, 0, u"abc", -1, 4, 4, kUntouched, std::string("abc\0", 4)},
    {"LoneHighSurrogate", CP_ACP, 0, u"\xD800x", 2, 16, 4, kUntouched, "\xEF\xBF\xBDx"},
    {"LoneLowSurrogate", CP_ACP, 0, u"x\xDC00", 2, 16, 4, kUntouched, "x\xEF\xBF\xBD"},
    {"ReversedPairIsTwoReplacements", CP_ACP, 0, u"\xDC00\xD800", 2, 16, 6, kUntouched,
     "\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"LoneSurrogateFailsUnderFlag", CP_UTF8, WC_ERR_INVALID_CHARS, u"\xD800", 1, 16, 0,
     ERROR_NO_UNICODE_TRANSLATION, "#"},
    {"EmptyInputIsInvalid", CP_ACP, 0, u"abc", 0, 16, 0, ERROR_INVALID_PARAMETER, "#"},
    {"Utf8RefusesBestFitFlag", CP_UTF8, WC_NO_BEST_FIT_CHARS, u"abc", -1, 16, 0, kErrorInvalidFlags, "#"},
    {"AnsiAcceptsBestFitFlag", CP_ACP, WC_NO_BEST_FIT_CHARS, u"abc", -1, 16, 4, kUntouched,
     std::string("abc\0", 4)},
};

INSTANTIATE_TEST_SUITE_P(Cases, WideCharToMultiByteTest, ::testing::ValuesIn(kToNarrowCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The CP_ACP rows of both tables rest on this, as they expect UTF-8 bytes.
TEST(CodePageTest, AnsiCodePageIsUtf8) { EXPECT_EQ(GetACP(), static_cast<UINT>(CP_UTF8)); }

// Each argument is passed alone, so that one refusal cannot hide a missing check of the other.
TEST(CodePageTest, Utf8RefusesDefaultCharacterArguments) {
    char buffer[8];
    BOOL used = TRUE;
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", -1, buffer, 8, "?", nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", -1, buffer, 8, nullptr, &used), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(CodePageTest, AnsiReportsReplacementAsDefaultCharacter) {
    char buffer[8];
    // Starts as TRUE so that the first call has to clear it; "ab" then takes 3 bytes. A lone
    // surrogate takes 3 bytes itself, so the second call returns 1 + 3 + 1 = 5 and sets it.
    BOOL used = TRUE;
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"ab", -1, buffer, 8, nullptr, &used), 3);
    EXPECT_FALSE(used);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"a\xD800", -1, buffer, 8, nullptr, &used), 5);
    EXPECT_TRUE(used);
}

// Every scalar value survives the trip to UTF-8 and back.
TEST(CodePageTest, EveryScalarValueRoundTrips) {
    // The step is 1 below 0x800 and 37 from there on, so the one- and two-byte forms are tried in
    // full and the longer ones by sample.
    for (char32_t value = 1; value <= 0x10FFFF; value += (value < 0x800 ? 1 : 37)) {
        // Surrogates are no scalar values, and a lone one would fail under WC_ERR_INVALID_CHARS.
        if (value >= 0xD800 && value <= 0xDFFF) continue;
        std::u16string wide;
        if (value < 0x10000) {
            wide.push_back(static_cast<char16_t>(value));
        } else {
            // U+1F600 less 0x10000 is 0xF600: its upper bits give 0x3D, so 0xD83D, and its lower
            // ten bits give 0x200, so 0xDE00.
            wide.push_back(static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10)));
            wide.push_back(static_cast<char16_t>(0xDC00 + ((value - 0x10000) & 0x3FF)));
        }
        char narrow[8];
        // With an explicit length no terminator is written, so the result is the length of this
        // one character and can serve as the input length of the way back.
        int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()),
                                        narrow, sizeof narrow, nullptr, nullptr);
        ASSERT_GT(bytes, 0) << std::hex << static_cast<unsigned long>(value);
        WCHAR back[4];
        int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, narrow, bytes, back, 4);
        ASSERT_EQ(std::u16string(back, static_cast<size_t>(units)), wide) << std::hex << static_cast<unsigned long>(value);
    }
}

}  // namespace
