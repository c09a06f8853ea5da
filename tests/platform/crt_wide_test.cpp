// The C runtime's wide-string functions over the 16-bit WCHAR, with the
// Windows C runtime's "C" locale rules and 32-bit long.

#include "platform/zel_platform.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

using WString = std::basic_string<WCHAR>;

// Checks the wide-string functions by direct calls and by tables of texts with their expected
// results. Sign reduces a comparison result to -1, 0 or 1, because the C standard defines just the
// sign of it. The comparison table is therefore written in signs, and each row is also run with
// its sides swapped, which must give the opposite sign. The number table runs both the signed and
// the unsigned conversion on each text.
int Sign(int value) {
    return (value > 0) - (value < 0);
}

TEST(CrtWideTest, LengthAndCopies) {
    EXPECT_EQ(wcslen(WSTR("")), 0u);
    EXPECT_EQ(wcslen(WSTR("abc\u20ac")), 4u);
    WCHAR buffer[16];
    EXPECT_EQ(wcscpy(buffer, WSTR("ab")), buffer);
    EXPECT_EQ(WString(buffer), WSTR("ab"));
    EXPECT_EQ(wcscat(buffer, WSTR("cd")), buffer);
    EXPECT_EQ(WString(buffer), WSTR("abcd"));
    // The '#' marks show how far the next copies write.
    for (WCHAR& character : buffer) {
        character = u'#';
    }
    // A count beyond the text pads with zeros: x, y and three zeros make 5 units, and the sixth
    // keeps its '#'.
    wcsncpy(buffer, WSTR("xy"), 5);
    EXPECT_EQ(WString(buffer, buffer + 6), (WString{u'x', u'y', 0, 0, 0, u'#'}));
    // A count that the text fills adds no terminator; the zero in the fourth place is left from
    // the padding before.
    wcsncpy(buffer, WSTR("longer"), 3);
    EXPECT_EQ(WString(buffer, buffer + 4), (WString{u'l', u'o', u'n', 0}));
}

TEST(CrtWideTest, Comparisons) {
    struct CompareCase {
        const WCHAR* left;
        const WCHAR* right;
        int exact;        // sign of wcscmp
        int ignoreCase;   // sign of _wcsicmp
    };
    const CompareCase cases[] = {
        {WSTR(""), WSTR(""), 0, 0},
        {WSTR("abc"), WSTR("abc"), 0, 0},
        {WSTR("abc"), WSTR("ABC"), 1, 0},
        {WSTR("abc"), WSTR("abd"), -1, -1},
        {WSTR("ab"), WSTR("abc"), -1, -1},
        {WSTR("Module"), WSTR("MODULE"), 1, 0},
        // A-Z fold to lower case: '_' (0x5F) sorts before the letters.
        {WSTR("_"), WSTR("A"), 1, -1},
        {WSTR("["), WSTR("a"), -1, -1},
        // Only A-Z fold; other code units compare as they are (unsigned).
        {WSTR("\u00e9"), WSTR("\u00c9"), 1, 1},
        {WSTR("\uffff"), WSTR("a"), 1, 1},
    };
    for (const CompareCase& c : cases) {
        // The lengths stand for the row in a failure message, as the texts are WCHAR.
        SCOPED_TRACE(testing::Message() << wcslen(c.left) << "/" << wcslen(c.right));
        EXPECT_EQ(Sign(wcscmp(c.left, c.right)), c.exact);
        EXPECT_EQ(Sign(_wcsicmp(c.left, c.right)), c.ignoreCase);
        EXPECT_EQ(Sign(wcscmp(c.right, c.left)), -c.exact);
        EXPECT_EQ(Sign(_wcsicmp(c.right, c.left)), -c.ignoreCase);
    }
    // The count bounds the comparison: the texts differ at the fourth unit, which a count of 3
    // does not reach. A count beyond the terminator stops there, and a count of 0 compares
    // nothing.
    EXPECT_EQ(wcsncmp(WSTR("abcX"), WSTR("abcY"), 3), 0);
    EXPECT_LT(wcsncmp(WSTR("abcX"), WSTR("abcY"), 4), 0);
    EXPECT_EQ(wcsncmp(WSTR("ab"), WSTR("ab"), 10), 0);
    EXPECT_EQ(_wcsnicmp(WSTR("ABCx"), WSTR("abcy"), 3), 0);
    EXPECT_LT(_wcsnicmp(WSTR("ABCx"), WSTR("abcy"), 4), 0);
    EXPECT_EQ(_wcsnicmp(WSTR("a"), WSTR("b"), 0), 0);
}

TEST(CrtWideTest, Searches) {
    const WCHAR* text = WSTR("a=b=c");
    EXPECT_EQ(wcschr(text, u'='), text + 1);
    EXPECT_EQ(wcsrchr(text, u'='), text + 3);
    EXPECT_EQ(wcschr(text, u'x'), nullptr);
    EXPECT_EQ(wcsrchr(text, u'x'), nullptr);
    // The terminator belongs to the searched text, so looking for 0 finds index 5, not null.
    EXPECT_EQ(wcschr(text, 0), text + 5);
    EXPECT_EQ(wcsstr(text, WSTR("b=c")), text + 2);
    EXPECT_EQ(wcsstr(text, WSTR("")), text);
    EXPECT_EQ(wcsstr(text, WSTR("c=")), nullptr);
    // A writable array must give back a writable pointer, through which the text is then changed.
    WCHAR writable[] = WSTR("xyz");
    WCHAR* found = wcschr(writable, u'y');
    ASSERT_NE(found, nullptr);
    *found = u'Y';
    EXPECT_EQ(WString(writable), WSTR("xYz"));
}

TEST(CrtWideTest, NumbersHaveThe32BitRangeOfWindows) {
    // The host's long may be wider than 32 bits, so the limits have to come from the functions
    // themselves. wcstoul wraps a negative number at 32 bits: -42 becomes 4294967296 - 42 =
    // 0xFFFFFFD6.
    struct NumberCase {
        const WCHAR* text;
        int base;
        long value;
        unsigned long unsignedValue;
        // Units up to the end pointer. It is 1 for "0xg", where the 0 is a number and the x
        // without a hex digit is not, and 0 where no number was found, even after a lone sign.
        size_t consumed;
        bool range;  // errno ERANGE from wcstol
    };
    const NumberCase cases[] = {
        {WSTR("123"), 10, 123, 123, 3, false},
        {WSTR("  -42x"), 10, -42, 0xFFFFFFD6ul, 5, false},
        {WSTR("+7"), 10, 7, 7, 2, false},
        {WSTR("0x1F"), 16, 31, 31, 4, false},
        {WSTR("0x1F"), 0, 31, 31, 4, false},
        {WSTR("017"), 0, 15, 15, 3, false},
        {WSTR("0xg"), 16, 0, 0, 1, false},
        {WSTR("zz"), 36, 1295, 1295, 2, false},
        {WSTR("2147483647"), 10, 2147483647L, 2147483647ul, 10, false},
        {WSTR("2147483648"), 10, 2147483647L, 2147483648ul, 10, true},
        {WSTR("-2147483648"), 10, -2147483647L - 1, 2147483648ul, 11, false},
        {WSTR("-2147483649"), 10, -2147483647L - 1, 2147483647ul, 11, true},
        {WSTR("4294967295"), 10, 2147483647L, 4294967295ul, 10, true},
        {WSTR("99999999999"), 10, 2147483647L, 4294967295ul, 11, true},
        {WSTR("x"), 10, 0, 0, 0, false},
        {WSTR(""), 10, 0, 0, 0, false},
        {WSTR("-"), 10, 0, 0, 0, false},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "case of length " << wcslen(c.text) << " base " << c.base);
        WCHAR* end = nullptr;
        // A successful conversion does not clear errno, so a range error of the row before would
        // still be seen.
        errno = 0;
        EXPECT_EQ(wcstol(c.text, &end, c.base), c.value);
        // Checked before wcstoul runs, since that call may set errno by its own limits: 4294967295
        // is out of range for wcstol alone.
        EXPECT_EQ(errno == ERANGE, c.range);
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.consumed);
        EXPECT_EQ(wcstoul(c.text, &end, c.base), c.unsignedValue);
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.consumed);
    }
}

TEST(CrtWideTest, CaseAndClassificationOfTheCLocale) {
    EXPECT_EQ(towupper(u'a'), u'A');
    EXPECT_EQ(towupper(u'z'), u'Z');
    EXPECT_EQ(towupper(u'A'), u'A');
    EXPECT_EQ(towupper(u'\u00e9'), u'\u00e9');
    EXPECT_EQ(towlower(u'Q'), u'q');
    EXPECT_EQ(towlower(u'\u00c9'), u'\u00c9');
    EXPECT_EQ(towlower(u'@'), u'@');
    for (WCHAR space : {u' ', u'\t', u'\n', u'\v', u'\f', u'\r'}) {
        EXPECT_TRUE(iswspace(space)) << static_cast<int>(space);
    }
    // U+00A0 and U+3000 are spaces in Unicode but not in the "C" locale.
    for (WCHAR other : {u'a', u'\0', u'\u00a0', u'\u3000', u'_'}) {
        EXPECT_FALSE(iswspace(other)) << static_cast<int>(other);
    }
}

}  // namespace
