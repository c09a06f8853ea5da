// Splitting of the narrow command line into an argument vector: blanks
// separate, quotes group and are removed, two quotes inside quotes stand
// for one literal quote.
#pragma once

#include <cstdint>

// The separator that the entry point splits at.
constexpr char COMMAND_LINE_SEPARATOR = ' ';

// Splits text at runs of separator (quotes group; inside quotes a doubled
// quote is one literal quote; quoted and unquoted pieces of one argument
// join; an empty last argument is dropped, empty ones elsewhere stay).
// Returns the number of arguments and stores in *arguments one allocation
// that holds the pointer table followed by the cut copy of the text; the
// caller releases it with Memory_free. Returns 0 with *arguments none when
// text is none, holds only separators or one empty argument, separator is
// the quote, or memory runs out. text is left unchanged.
int32_t SplitArguments(const char* text, char separator, char*** arguments);

// Returns where the second argument of text begins under the splitting
// rules of SplitArguments: behind the first argument (quoted or not) and
// the run of separators that follows it; the end of text when it holds one
// argument or none. text must not be none.
const char* CommandLine_skipFirstArgument(const char* text, char separator);
