// Splitting of the narrow command line into an argument vector.
//
// The vector is one allocation: a table of pointer slots followed by a copy
// of the text, which the splitting pass cuts with terminators and compacts
// in place (removing quotes), so that the slots point into the copy and one
// Memory_free releases everything.

#include "zelconfsdll/command_line.h"

#include <cstring>

#include "platform/zel_platform.h"

namespace {

constexpr char kQuote = '"';

// Counts the arguments of text (which starts with a non-separator) the way
// the splitting pass will cut them: every run of separators outside quotes
// starts a new one, a trailing run included.
int32_t countArguments(const char* text, size_t length, char separator) {
    int32_t count = 1;
    bool quoting = false;
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        if (c == separator && !quoting) {
            while (i + 1 < length && text[i + 1] == separator) ++i;
            ++count;
        } else if (c == kQuote) {
            if (!quoting) {
                quoting = true;
            } else if (i + 1 < length && text[i + 1] == kQuote) {
                ++i;  // a doubled quote inside quotes
            } else {
                quoting = false;
            }
        }
    }
    return count;
}

}  // namespace

int32_t SplitArguments(const char* text, char separator, char*** arguments) {
    *arguments = nullptr;
    if (text == nullptr || separator == kQuote) return 0;
    while (*text == separator && *text != '\0') ++text;
    size_t length = std::strlen(text);
    if (length == 0) return 0;

    int32_t count = countArguments(text, length, separator);
    size_t slotBytes = static_cast<size_t>(count) * sizeof(char*);
    auto* block = static_cast<char*>(Memory_allocate(slotBytes + length + 1));
    if (block == nullptr) return 0;
    auto** slots = reinterpret_cast<char**>(block);
    char* copy = block + slotBytes;
    std::memcpy(copy, text, length + 1);
    slots[0] = copy;

    // The copy is cut while it is walked, so the walk is bounded by the
    // measured length rather than by a terminator. `cursor` is where the
    // current argument's characters are being shifted left to once a quote
    // has been removed from its middle; none while nothing needs shifting.
    // argumentStart mirrors the current argument's slot.
    int32_t index = 1;
    char* argumentStart = copy;
    bool quoting = false;
    char* cursor = nullptr;
    for (size_t i = 0; i < length; ++i) {
        char c = copy[i];
        if (c == separator && !quoting) {
            if (cursor != nullptr) {
                *cursor = '\0';
                cursor = nullptr;
            }
            copy[i] = '\0';
            while (i + 1 < length && copy[i + 1] == separator) copy[++i] = '\0';
            argumentStart = copy + i + 1;
            if (index < count) slots[index] = argumentStart;
            ++index;
        } else if (c == kQuote && !quoting) {
            copy[i] = '\0';
            quoting = true;
            if (argumentStart == copy + i) {
                argumentStart = copy + i + 1;
                if (index <= count) slots[index - 1] = argumentStart;
            } else if (cursor == nullptr) {
                cursor = copy + i;
            }
        } else if (c == kQuote && !(i + 1 < length && copy[i + 1] == kQuote)) {
            // A closing quote.
            copy[i] = '\0';
            quoting = false;
            if (i + 1 < length && copy[i + 1] == separator) {
                if (cursor != nullptr) {
                    *cursor = '\0';
                    cursor = nullptr;
                }
            } else {
                if (cursor == nullptr) cursor = copy + i;
                *cursor = '\0';
            }
        } else if (c == kQuote) {
            // A doubled quote inside quotes: one literal quote.
            if (cursor == nullptr) cursor = copy + i;
            ++i;
            *cursor++ = kQuote;
        } else if (cursor != nullptr) {
            *cursor++ = c;
        }
    }
    if (cursor != nullptr) *cursor = '\0';

    if (slots[count - 1][0] == '\0') --count;
    if (count == 0) {
        Memory_free(block);
        return 0;
    }
    *arguments = slots;
    return count;
}

const char* CommandLine_skipFirstArgument(const char* text, char separator) {
    while (*text == separator && *text != '\0') ++text;
    bool quoting = false;
    for (; *text != '\0'; ++text) {
        if (*text == separator && !quoting) break;
        if (*text == kQuote) {
            if (!quoting) {
                quoting = true;
            } else if (text[1] == kQuote) {
                ++text;
            } else {
                quoting = false;
            }
        }
    }
    while (*text == separator && *text != '\0') ++text;
    return text;
}
