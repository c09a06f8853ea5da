// Console formatting: "%S" takes a WCHAR text in the ANSI code page (UTF-8)
// with the flags, width and precision of "%s"; every other conversion is
// the C library's.
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/zel_platform.h"

namespace {

// Feeds formats and arguments to the console functions and compares the text they produce. Format
// is the common route: it checks that the returned length is not negative and equals the length of
// the text in its 256-byte buffer, so what a test formats through it must be shorter than that and
// hold no NUL. Cut buffers, stream output and failing memory need other checks, and those tests
// call the console functions directly.
std::string Format(const char* format, ...) {
    char buffer[256];
    va_list arguments;
    va_start(arguments, format);
    int length = Console_vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    EXPECT_GE(length, 0);
    EXPECT_EQ(static_cast<size_t>(length), std::strlen(buffer));
    return buffer;
}

struct WideCase {
    const char* format;
    const WCHAR* text;
    const char* expected;
};

TEST(ConsoleTest, WideTextWithFlagsWidthAndPrecision) {
    // Precision counts UTF-8 bytes, as width does: "%.3S" takes h (1 byte) and U+00E9 (2 bytes),
    // while "%.2S" stops after h because one byte is left for a two-byte character.
    const WideCase cases[] = {
        {"%S", u"h\u00E9llo", "h\xC3\xA9llo"},
        {"[%8S]", u"ab", "[      ab]"},
        {"[%-4S]", u"ab", "[ab  ]"},
        {"[%2S]", u"abcd", "[abcd]"},
        {"[%.3S]", u"h\u00E9llo", "[h\xC3\xA9]"},
        {"[%.2S]", u"h\u00E9llo", "[h]"},  // never half a character
        {"[%5.2S]", u"abc", "[   ab]"},
        {"[%-5.0S]", u"abc", "[     ]"},
        {"[%S]", u"", "[]"},
        {"[%4S]", u"\u00E9", "[  \xC3\xA9]"},  // the width counts bytes, as for "%s"
        {"%ls", u"wide", "wide"},
        {"%lS", u"wide", "wide"},
        {"%S", u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
        {"%S", u"a\xD800" u"b", "a\xEF\xBF\xBD" "b"},
        {"%S", nullptr, "(null)"},
    };
    for (const WideCase& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(Format(c.format, c.text), c.expected);
    }
}

// A negative star width means left alignment in its absolute width, and a negative star precision
// means none was given.
TEST(ConsoleTest, StarWidthAndPrecisionComeFromArguments) {
    EXPECT_EQ(Format("[%*S]", 5, u"ab"), "[   ab]");
    EXPECT_EQ(Format("[%*S]", -5, u"ab"), "[ab   ]");
    EXPECT_EQ(Format("[%.*S]", 1, u"ab"), "[a]");
    EXPECT_EQ(Format("[%.*S]", -1, u"ab"), "[ab]");
    // The star and the integer must both be taken from the argument list before "%S", or the
    // pointer would be read from the wrong place.
    EXPECT_EQ(Format("[%*d|%S]", -4, 7, u"x"), "[7   |x]");
}

TEST(ConsoleTest, OtherConversionsAreTheCLibrarys) {
    char expected[256];
    // The expected text comes from the C library itself, so the test holds whatever form that
    // library gives to exponents and the like.
    std::snprintf(expected, sizeof expected, "%d %5.1f %-3s| %x %o %c %% %+i %lld %zu %llu %e %#x %05d", 42, 2.5, "n",
                  255, 8, 'z', 3, LLONG_MIN, static_cast<size_t>(123456789), ULLONG_MAX, 1.5e300, 17, -42);
    EXPECT_EQ(Format("%d %5.1f %-3s| %x %o %c %% %+i %lld %zu %llu %e %#x %05d", 42, 2.5, "n", 255, 8, 'z', 3,
                     LLONG_MIN, static_cast<size_t>(123456789), ULLONG_MAX, 1.5e300, 17, -42),
              expected);
    // Length modifiers must narrow the value: 300 - 256 = 44 for "%hhd" and 70000 - 65536 = 4464
    // for "%hd".
    EXPECT_EQ(Format("%hhd %hd %ld %jd %td", 300, 70000, -5L, static_cast<intmax_t>(-6), static_cast<ptrdiff_t>(-7)),
              "44 4464 -5 -6 -7");
}

TEST(ConsoleTest, MixesWideAndNarrowArguments) {
    EXPECT_EQ(Format("%S=%s (%d) %S", u"key", "value", 3, u"\u20AC"), "key=value (3) \xE2\x82\xAC");
}

TEST(ConsoleTest, OddFormatsAreWrittenAsTheyStand) {
    EXPECT_EQ(Format("100%"), "100%");
    EXPECT_EQ(Format("%y and %5"), "%y and %5");
    // "%n" must still consume its pointer, or the "%d" after it would not print 5.
    int ignored = 0;
    EXPECT_EQ(Format("a%nb%d", &ignored, 5), "ab5");  // "%n" stores nothing
    EXPECT_EQ(ignored, 0);
}

TEST(ConsoleTest, BoundedBufferIsCutAndTerminated) {
    char buffer[5] = {'#', '#', '#', '#', '#'};
    // The result is the uncut length, 6 + 1 + 2 = 9, while the buffer takes 4 characters and the
    // terminator.
    EXPECT_EQ(Console_snprintf(buffer, sizeof buffer, "%S-%d", u"abcdef", 12), 9);
    EXPECT_STREQ(buffer, "abcd");
    // With size 0 not even a terminator may be written, and the length is still returned.
    char untouched = '#';
    EXPECT_EQ(Console_snprintf(&untouched, 0, "%S", u"abc"), 3);
    EXPECT_EQ(untouched, '#');
    EXPECT_EQ(Console_snprintf(nullptr, 0, "%s%S", "ab", u"c"), 3);
}

TEST(ConsoleTest, StreamOutputIsWrittenWhole) {
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    // 3000 characters of two bytes and the four others make 6004 bytes. The read buffer is larger,
    // so surplus output would show too.
    std::u16string longText(3000, u'\u00E9');
    EXPECT_EQ(Console_fprintf(file, "<%S>%d\n", longText.c_str(), 9), 6004);
    std::rewind(file);
    std::string written(7000, '\0');
    written.resize(std::fread(written.data(), 1, written.size(), file));
    std::fclose(file);
    std::string expected = "<";
    for (int i = 0; i < 3000; ++i) expected += "\xC3\xA9";
    expected += ">9\n";
    EXPECT_EQ(written, expected);
}

TEST(ConsoleTest, LongWideTextFailsCleanlyWhenMemoryRunsOut) {
    std::u16string longText(2000, u'x');
    char buffer[8];
    // Under this setting the long text must give -1; once it is undone, the same call must return
    // the full 2000, so the failure may leave nothing behind that spoils later calls.
    MemorySeam_failAfter(0, false);
    EXPECT_EQ(Console_snprintf(buffer, sizeof buffer, "%S", longText.c_str()), -1);
    MemorySeam_failAfter(-1, false);
    EXPECT_EQ(Console_snprintf(buffer, sizeof buffer, "%S", longText.c_str()), 2000);
}

}  // namespace
