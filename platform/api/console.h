// printf-style console output in which "%S" takes a UTF-16 (WCHAR) text,
// as the Windows C runtime reads it. Both builds read the format
// themselves (platform/common/console.cpp), so "%S" means the same on
// Windows and on POSIX:
//  - "%S", "%lS" and "%ls" take a const WCHAR*, converted to the ANSI code
//    page (UTF-8 on POSIX); "%hS" takes a narrow text; a null text prints
//    "(null)";
//  - flags, width and precision work as for "%s", counted in bytes of the
//    converted text; a precision never cuts a UTF-8 character in two;
//  - every other conversion is the C library's, with its own argument type;
//    "%n" stores nothing; an unknown conversion is printed as it stands.
// The results are those of printf: the length written (or, for the
// snprintf forms, the length the whole text would have had), -1 when a
// conversion or the output fails.
#pragma once

#include "platform/api/types.h"

#include <cstdarg>
#include <cstdio>

// Write the whole text with one fwrite, so that it never interleaves with
// other output of the stream.
int Console_printf(const char* format, ...);
int Console_fprintf(FILE* stream, const char* format, ...);
int Console_vfprintf(FILE* stream, const char* format, va_list arguments);
// Like vsnprintf: writes at most size bytes with the terminator (nothing
// when size is 0) and returns the length the whole text would have had.
int Console_vsnprintf(char* buffer, size_t size, const char* format, va_list arguments);
int Console_snprintf(char* buffer, size_t size, const char* format, ...);

// True when the process's standard error is a terminal (a console window on
// Windows) that a person watches, so that progress shown in place is read
// rather than logged. Tests force the answer with
// PlatformSeam_setStandardErrorTerminal.
bool Console_standardErrorIsTerminal(void);
