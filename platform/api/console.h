// printf-style console output in which "%S" takes a UTF-16 (WCHAR) text,
// as the Windows C runtime reads it. Every other conversion is the C
// library's. On Windows these forward to the C runtime; on POSIX the layer
// converts each "%S" argument to the ANSI code page (UTF-8) first.
#pragma once

#include "platform/api/types.h"

#include <cstdarg>
#include <cstdio>

int Console_printf(const char* format, ...);
int Console_fprintf(FILE* stream, const char* format, ...);
int Console_vfprintf(FILE* stream, const char* format, va_list arguments);
// Like vsnprintf: writes at most size bytes with the terminator and returns
// the length the whole text would have had.
int Console_vsnprintf(char* buffer, size_t size, const char* format, va_list arguments);
int Console_snprintf(char* buffer, size_t size, const char* format, ...);
