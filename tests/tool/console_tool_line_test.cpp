/*
 * Checks that a command line built from separate arguments splits back into the same arguments.
 * build and split wrap the two functions under test, and the round trip runs one into the other;
 * the remaining tests fix the exact quoting and what a short buffer receives.
 */
#include "tool/posix/console_tool_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/zel_platform.h"
#include "zelconfsdll/command_line.h"

namespace {

using Arguments = std::vector<std::string>;

// Asks for the length with no buffer first, then builds into length + 1 bytes. The 0x7f filling
// proves that the final zero was written by the call.
std::string build(const Arguments& arguments) {
    std::vector<const char*> pointers;
    for (const std::string& a : arguments) pointers.push_back(a.c_str());
    size_t length = ConsoleToolLine_build(static_cast<int>(pointers.size()), pointers.data(), nullptr, 0);
    std::string line(length + 1, '\x7f');
    EXPECT_EQ(ConsoleToolLine_build(static_cast<int>(pointers.size()), pointers.data(), line.data(), line.size()),
              length);
    EXPECT_EQ(line[length], '\0');
    line.resize(length);
    return line;
}

Arguments split(const std::string& line) {
    char** vector = nullptr;
    int32_t count = SplitArguments(line.c_str(), COMMAND_LINE_SEPARATOR, &vector);
    // The strings are copied out before the vector is freed.
    Arguments result(vector, vector + count);
    Memory_free(vector);
    return result;
}

TEST(ConsoleToolLineTest, QuotesOnlyWhatTheSplittingWouldChange) {
    EXPECT_EQ(build({"/usr/bin/zelconf", "region", "--list"}), "/usr/bin/zelconf region --list");
    // A blank, a quote or an empty argument brings quotes, and inner quotes are doubled; a tab
    // does not separate and stays bare.
    EXPECT_EQ(build({"/opt/zel client/zelconf", "say \"hi\"", "", "a\tb"}),
              "\"/opt/zel client/zelconf\" \"say \"\"hi\"\"\" \"\" a\tb");
}

TEST(ConsoleToolLineTest, SplittingGivesBackTheArguments) {
    const Arguments cases[] = {
        {"zelconf", "region", "--list", "--details"},
        {"/opt/zel client/zelconf", "region", "--import", "my regions.ini"},
        {"zelconf", "a\"b", "\"", "\"\"", "\"lead", "trail\""},
        {"zelconf", "  two  blanks  ", " ", "x y\"z w"},
        {"zelconf", "", "middle", ""},
        {"zelconf", "tab\there", "\t"},
        {"zelconf", "--RunAsAdmin", "caf\xc3\xa9"},
    };
    for (const Arguments& arguments : cases) {
        std::string line = build(arguments);
        SCOPED_TRACE("line: [" + line + "]");
        // For "zelconf", "", "middle", "" three arguments are expected: the empty one in the
        // middle survives.
        Arguments expected = arguments;
        // The splitting drops an empty last argument; nothing else is lost.
        if (expected.back().empty()) expected.pop_back();
        EXPECT_EQ(split(line), expected);
    }
}

TEST(ConsoleToolLineTest, ACutLineStaysTerminated) {
    const char* arguments[] = {"zelconf", "region"};
    char buffer[5];
    // The result is the full length, 7 + 1 + 6 = 14, although only four characters and the
    // terminator fit.
    EXPECT_EQ(ConsoleToolLine_build(2, arguments, buffer, sizeof buffer), 14u);
    EXPECT_STREQ(buffer, "zelc");
}

}  // namespace
