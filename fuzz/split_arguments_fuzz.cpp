// libFuzzer target for the command line splitter: SplitArguments must give
// the arguments that the plain model of its rules gives, in one block whose
// texts lie behind the pointer table, without touching the caller's text;
// CommandLine_skipFirstArgument must find where the model's second argument
// begins; and a failed allocation gives no vector. The first input byte
// chooses the separator (mostly the blank) and whether allocation fails;
// the rest, up to a NUL, is the text.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/zel_platform.h"
#include "tests/support/argument_rules.h"
#include "zelconfsdll/command_line.h"

namespace {

void Require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "splitting property broken: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const uint8_t control = data[0];
    const char separator = (control & 0x80) != 0 ? static_cast<char>(control & 0x7F) : ' ';
    const bool failAllocation = (control & 0x7F) == 0x7F;
    const std::string text(reinterpret_cast<const char*>(data + 1),
                           strnlen(reinterpret_cast<const char*>(data + 1), size - 1));
    const std::string before = text;

    char** vector = reinterpret_cast<char**>(&vector);
    if (failAllocation) {
        MemorySeam_failAfter(0, false);
    }
    const int32_t count = SplitArguments(text.c_str(), separator, &vector);
    MemorySeam_failAfter(-1, false);
    Require(text == before, "the caller's text is left unchanged");

    const std::vector<std::string> expected = zeltest::SplitByTheRules(text, separator);
    if (failAllocation && !expected.empty()) {
        Require(count == 0 && vector == nullptr, "no memory gives no vector");
        return 0;
    }
    Require(count >= 0 && static_cast<size_t>(count) == expected.size(), "as many arguments as the rules give");
    if (count == 0) {
        Require(vector == nullptr, "no arguments give no vector");
    } else {
        Require(vector != nullptr, "arguments come in a vector");
        // The texts are cut from one copy of the text behind the table, in
        // order and without overlapping. The table may keep one more slot,
        // for a dropped empty last argument.
        const char* next = reinterpret_cast<const char*>(vector + count);
        const char* blockEnd = reinterpret_cast<const char*>(vector + count + 1) + text.size() + 1;
        for (int32_t i = 0; i < count; ++i) {
            Require(vector[i] >= next && vector[i] < blockEnd, "each argument lies in the block, after the last");
            const size_t length = strnlen(vector[i], static_cast<size_t>(blockEnd - vector[i]));
            Require(vector[i] + length < blockEnd, "each argument ends inside the block");
            Require(std::string(vector[i], length) == expected[i], "each argument is the one the rules give");
            next = vector[i] + length + 1;
        }
        Memory_free(vector);
    }

    const char* rest = CommandLine_skipFirstArgument(text.c_str(), separator);
    Require(rest >= text.c_str() && rest <= text.c_str() + text.size(), "the second argument lies in the text");
    if (separator != '"') {
        std::vector<std::string> tail = zeltest::SplitByTheRules(rest, separator);
        std::vector<std::string> others(expected.begin() + (expected.empty() ? 0 : 1), expected.end());
        Require(tail == others, "the text from the second argument on splits into the other arguments");
    }
    return 0;
}
