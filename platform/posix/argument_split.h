// Splitting of a program's parameter text into an argument vector, by the
// system's own rules, so that a program started here receives the
// arguments that the system's splitter would give: blanks (0x20) outside
// quotes separate arguments and a run of them counts as one; quotes group
// text and are removed; inside quotes, two quotes stand for one literal
// quote; quoted and unquoted pieces of one argument are joined; an empty
// last argument is dropped (trailing blanks, or "" at the very end), empty
// arguments elsewhere stay. Tabs are ordinary characters.
#pragma once

#include <cstddef>

// One allocation (Memory_allocate) holding a null-terminated table of
// pointers followed by the argument texts; freed with Memory_free. The
// first `reserved` slots are left null for the caller (the program path,
// for instance), the arguments follow them. Returns none when memory runs
// out; *count receives the number of arguments split (without the
// reserved slots).
char** PosixArguments_split(const char* text, size_t reserved, size_t* count);
