// The console tool's command line on POSIX: its own path and its arguments
// joined by single blanks, quoted so that the library's splitting gives
// back the same arguments.
#pragma once

#include <cstddef>
#include <cstring>

// True when argument must be quoted to come back whole from the splitting:
// it is empty or holds a blank or a quote.
inline bool ConsoleToolLine_needsQuotes(const char* argument) {
    return argument[0] == '\0' || std::strpbrk(argument, " \"") != nullptr;
}

// Joins the count arguments with single blanks; an argument that needs
// quotes is put in quotes with every inner quote doubled. Writes as much of
// the line as fits into capacity bytes, always terminated (buffer may be
// none when capacity is 0). Returns the whole line's length without the
// terminator: the line was written whole when that is below capacity.
inline size_t ConsoleToolLine_build(int count, const char* const* arguments, char* buffer, size_t capacity) {
    size_t length = 0;
    auto put = [&](char c) {
        if (length + 1 < capacity) buffer[length] = c;
        ++length;
    };
    for (int i = 0; i < count; ++i) {
        if (i > 0) put(' ');
        const char* argument = arguments[i];
        bool quoted = ConsoleToolLine_needsQuotes(argument);
        if (quoted) put('"');
        for (const char* c = argument; *c != '\0'; ++c) {
            if (*c == '"') put('"');
            put(*c);
        }
        if (quoted) put('"');
    }
    if (capacity > 0) buffer[length < capacity ? length : capacity - 1] = '\0';
    return length;
}
