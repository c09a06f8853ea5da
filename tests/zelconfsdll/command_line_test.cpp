/*
 * Checks how a line of text is cut into arguments and how its first argument is skipped. The split
 * helper copies the arguments out of the returned block, checks the layout and frees it, so the
 * tests compare plain vectors of strings. A table fixes the quoting cases by hand, and a second
 * test compares every short text with a separate implementation of the same rules. The remaining
 * tests cover other separators, an untouched input, a failed allocation and the skipping, which
 * has to agree with the splitting on where an argument ends.
 */
#include "zelconfsdll/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/zel_platform.h"
#include "support/argument_rules.h"

namespace {

using Arguments = std::vector<std::string>;

// Splits text and copies the arguments out, checking the one-block layout:
// every argument lies behind the pointer table, inside the block.
Arguments split(const char* text, char separator = COMMAND_LINE_SEPARATOR) {
    char** vector = nullptr;
    int32_t count = SplitArguments(text, separator, &vector);
    Arguments result;
    // A count of zero comes with a null vector, so there is no block to free.
    if (count == 0) {
        EXPECT_EQ(vector, nullptr);
        return result;
    }
    EXPECT_NE(vector, nullptr);
    // The first byte behind the table: with three arguments and 8-byte pointers, no text may start
    // before byte 24.
    const char* textStart = reinterpret_cast<const char*>(vector + count);
    for (int32_t i = 0; i < count; ++i) {
        EXPECT_GE(vector[i], textStart);
        result.emplace_back(vector[i]);
    }
    // One call frees the table and the texts together, so the strings must be copied before it.
    Memory_free(vector);
    return result;
}

struct SplitCase {
    const char* text;
    Arguments expected;
};

TEST(SplitArgumentsTest, SplitsAtBlanksWithQuotesGrouping) {
    // A quote opens or closes a group and is dropped. Inside a group a doubled quote gives one
    // quote and the group goes on, so "a"" b" is the single argument a" b. Outside, two quotes
    // just open and close, so x""y gives xy. A group left open runs to the end of the text, and
    // backslashes and tabs are ordinary characters.
    const SplitCase cases[] = {
        {"region --list --details", {"region", "--list", "--details"}},
        {"a \"b c\" d", {"a", "b c", "d"}},
        {"x\"y z\"w", {"xy zw"}},
        {"\"a\"\"b\"", {"a\"b"}},
        {"\"a\"\" b\"", {"a\" b"}},
        {"\"\"\"x\"", {"\"x"}},
        {"x\"\"y", {"xy"}},
        {"\"ab\"c \"d\"", {"abc", "d"}},
        {"a \"\" b", {"a", "", "b"}},
        {"\"\" b", {"", "b"}},
        {"a   b", {"a", "b"}},
        {"   a b   ", {"a", "b"}},
        {"a\tb c", {"a\tb", "c"}},
        {"\ta", {"\ta"}},
        {"a\"b c", {"ab c"}},
        {"\"C:\\Program Files\\zelconf.exe\" region --list", {"C:\\Program Files\\zelconf.exe", "region", "--list"}},
        // An empty last argument is dropped, whether blanks or a closing
        // pair of quotes leave it.
        {"a \"\"", {"a"}},
        {"a b ", {"a", "b"}},
        {"\"\"", {}},
        {"", {}},
        {"    ", {}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(std::string("text: [") + c.text + "]");
        EXPECT_EQ(split(c.text), c.expected);
    }
}

TEST(SplitArgumentsTest, AgreesWithTheRulesOnEveryShortText) {
    // Every text of up to seven characters over the separator, quote, a
    // character that does not separate and a letter.
    const struct {
        char separator;
        char alphabet[4];
    } cases[] = {
        {' ', {' ', '"', '\t', 'a'}},
        {',', {',', '"', ' ', 'a'}},
    };
    for (const auto& c : cases) {
        for (size_t length = 1; length <= 7; ++length) {
            // Each character takes two bits of n, so a length has 4 to the power of length texts:
            // 16384 for seven characters.
            size_t total = size_t{1} << (2 * length);
            for (size_t n = 0; n < total; ++n) {
                std::string text;
                // Reads n as base-4 digits, lowest first. For length 2, n = 6 picks index 2 and
                // then index 1.
                for (size_t k = 0, m = n; k < length; ++k, m >>= 2) text += c.alphabet[m & 3];
                SCOPED_TRACE("text: [" + text + "] separator: [" + c.separator + "]");
                ASSERT_EQ(split(text.c_str(), c.separator), zeltest::SplitByTheRules(text, c.separator));
            }
        }
    }
}

TEST(SplitArgumentsTest, SplitsAtAnyOtherSeparatorButNeverAtTheQuote) {
    EXPECT_EQ(split("a,,b c,\"d,e\"", ','), (Arguments{"a", "b c", "d,e"}));
    // With the quote as separator the split is refused and gives no arguments, as it does for null
    // text.
    EXPECT_EQ(split("a \"b\" c", '"'), Arguments{});
    EXPECT_EQ(split(nullptr), Arguments{});
}

TEST(SplitArgumentsTest, LeavesTheTextUnchanged) {
    char text[] = "one \"t w o\" three";
    EXPECT_EQ(split(text), (Arguments{"one", "t w o", "three"}));
    EXPECT_STREQ(text, "one \"t w o\" three");
}

TEST(SplitArgumentsTest, OutOfMemoryGivesNoVector) {
    // Starts as a non-null value, so the null expected below shows that the failed call reset it.
    char** vector = reinterpret_cast<char**>(&vector);
    MemorySeam_failAfter(0, false);
    int32_t count = SplitArguments("region --list", COMMAND_LINE_SEPARATOR, &vector);
    // Ends the forced failure, which would otherwise carry over into later tests.
    MemorySeam_failAfter(-1, false);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(vector, nullptr);
}

TEST(CommandLineSkipFirstArgumentTest, FindsTheSecondArgumentAsTheSplittingDoes) {
    const struct {
        const char* text;
        const char* rest;
    } cases[] = {
        {"zelconf region --list", "region --list"},
        {"\"/opt/zel client/zelconf\" region --list", "region --list"},
        {"\"C:\\Program Files\\zelconf.exe\"   --help", "--help"},
        {"/x/zel\" \"conf region", "region"},
        {"\"a\"\" b\" c", "c"},
        {"  zelconf  export  d", "export  d"},
        {"zelconf", ""},
        {"zelconf   ", ""},
        {"", ""},
    };
    // The result starts at the second argument and keeps the rest as written, double blanks
    // included. Without a second argument it is an empty string, not null.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("text: [") + c.text + "]");
        EXPECT_STREQ(CommandLine_skipFirstArgument(c.text, COMMAND_LINE_SEPARATOR), c.rest);
    }
}

}  // namespace
