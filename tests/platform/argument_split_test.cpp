// The splitting of a started program's parameter text: the system's own
// rules, never a shell's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/posix/argument_split.h"
#include "platform/zel_platform.h"

namespace {

// Checks how parameter text is cut into a null-terminated argument vector. Split copies the
// counted strings out, verifies the terminator just past them and releases the result with a
// single Memory_free; the table test compares those copies, while the other tests call the
// splitter directly for reserved slots and failed allocation.
std::vector<std::string> Split(const char* text) {
    size_t count = 0;
    char** vector = PosixArguments_split(text, 0, &count);
    std::vector<std::string> arguments;
    if (vector == nullptr) {
        ADD_FAILURE() << "no vector";
        return arguments;
    }
    for (size_t i = 0; i < count; ++i) arguments.emplace_back(vector[i]);
    EXPECT_EQ(vector[count], nullptr);
    Memory_free(vector);
    return arguments;
}

struct SplitCase {
    const char* text;
    std::vector<std::string> arguments;
};

// Quotes group without ending an argument, and a doubled quote inside quotes yields a literal one.
// In four quotes, the first opens, the middle two give one quote and the last closes.
TEST(ArgumentSplitTest, FollowsTheSystemsRules) {
    const SplitCase cases[] = {
        {"a \"b c\" d", {"a", "b c", "d"}},
        {"x\"y z\"w", {"xy zw"}},
        {"\"a\"\"b\"", {"a\"b"}},
        {"\"\"\"\"", {"\""}},
        {"a \"\" b", {"a", "", "b"}},
        {"a   b", {"a", "b"}},
        {"   a b   ", {"a", "b"}},
        {"a\tb", {"a\tb"}},
        {"a \"\"", {"a"}},          // an empty last argument is dropped
        {"a \"\" ", {"a", ""}},     // ... but only the last one
        {"\"open quote", {"open quote"}},
        {"a\\\"b c\"", {"a\\b c"}},  // a backslash escapes nothing
        {"'single quoted'", {"'single", "quoted'"}},
        {"$HOME;echo x|y>z", {"$HOME;echo", "x|y>z"}},
        {"", {}},
        {"    ", {}},
        {nullptr, {}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(none)");
        EXPECT_EQ(Split(c.text), c.arguments);
    }
}

// Reserved slots are null and not counted: with 2 reserved and 2 arguments, the terminator sits at
// index 4.
TEST(ArgumentSplitTest, ReservesLeadingSlots) {
    size_t count = 0;
    char** vector = PosixArguments_split("one two", 2, &count);
    ASSERT_NE(vector, nullptr);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(vector[0], nullptr);
    EXPECT_EQ(vector[1], nullptr);
    EXPECT_STREQ(vector[2], "one");
    EXPECT_STREQ(vector[3], "two");
    EXPECT_EQ(vector[4], nullptr);
    Memory_free(vector);
}

TEST(ArgumentSplitTest, NoVectorWhenMemoryRunsOut) {
    size_t count = 7;
    MemorySeam_failAfter(0, false);
    EXPECT_EQ(PosixArguments_split("a b", 1, &count), nullptr);
    // Turns the forced failure off again so that later tests can allocate.
    MemorySeam_failAfter(-1, false);
}

}  // namespace
