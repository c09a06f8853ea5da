// The parameter splitter of ShellExecuteExA (see argument_split.h).
#include "platform/posix/argument_split.h"

#include <cstring>

#include "platform/zel_platform.h"

namespace {

constexpr char kBlank = ' ';
constexpr char kQuote = '"';

// Reads one argument starting at text, writing its characters to out when
// out is given. Returns where the argument ends: at an unquoted blank or
// at the end of the text. *length receives the argument's length.
const char* ReadArgument(const char* text, char* out, size_t* length) {
    bool quoting = false;
    size_t written = 0;
    const char* p = text;
    for (; *p != 0; ++p) {
        if (*p == kBlank && !quoting) {
            break;
        }
        if (*p == kQuote) {
            if (!quoting) {
                quoting = true;
                continue;
            }
            if (p[1] != kQuote) {
                quoting = false;
                continue;
            }
            ++p;  // a doubled quote inside quotes: one literal quote
        }
        if (out != nullptr) out[written] = *p;
        ++written;
    }
    *length = written;
    return p;
}

const char* SkipBlanks(const char* p) {
    while (*p == kBlank) ++p;
    return p;
}

// Walks the arguments of text; for each calls visit(start of its text in
// the source, its length, whether it is the last).
template <typename Visit>
void ForEachArgument(const char* text, Visit visit) {
    const char* p = SkipBlanks(text);
    if (*p == 0) {
        return;
    }
    for (;;) {
        size_t length;
        const char* end = ReadArgument(p, nullptr, &length);
        if (*end == 0) {
            visit(p, length, true);
            return;
        }
        visit(p, length, false);
        // After a run of blanks another argument begins, even when it is
        // empty at the end of the text.
        p = SkipBlanks(end);
    }
}

}  // namespace

char** PosixArguments_split(const char* text, size_t reserved, size_t* count) {
    if (text == nullptr) text = "";
    size_t arguments = 0;
    size_t textBytes = 0;
    ForEachArgument(text, [&](const char*, size_t length, bool last) {
        if (last && length == 0) return;  // an empty last argument is dropped
        ++arguments;
        textBytes += length + 1;
    });
    size_t slots = reserved + arguments + 1;
    auto* block = static_cast<char**>(Memory_allocateZeroed(1, slots * sizeof(char*) + textBytes));
    if (block == nullptr) {
        return nullptr;
    }
    char* out = reinterpret_cast<char*>(block + slots);
    size_t index = reserved;
    ForEachArgument(text, [&](const char* start, size_t length, bool last) {
        if (last && length == 0) return;
        block[index++] = out;
        ReadArgument(start, out, &length);
        out[length] = 0;
        out += length + 1;
    });
    *count = arguments;
    return block;
}
