// The subset of the C runtime's wide-string functions that the system calls,
// over WCHAR. On Windows these are the C runtime's own; on POSIX wchar_t is
// 32 bits wide, so platform/posix/crt_wide.cpp provides them for the 16-bit
// WCHAR, with the C locale's rules (only the letters a-z and A-Z change case).
#pragma once

#include "platform/api/types.h"

#include <cwchar>
#include <cwctype>

#if ZEL_PLATFORM_POSIX

size_t wcslen(const WCHAR* text);
int wcscmp(const WCHAR* left, const WCHAR* right);
int wcsncmp(const WCHAR* left, const WCHAR* right, size_t count);
// Case-insensitive for A-Z only; every other code unit compares as it is.
int _wcsicmp(const WCHAR* left, const WCHAR* right);
int _wcsnicmp(const WCHAR* left, const WCHAR* right, size_t count);
const WCHAR* wcschr(const WCHAR* text, WCHAR character);
WCHAR* wcschr(WCHAR* text, WCHAR character);
const WCHAR* wcsrchr(const WCHAR* text, WCHAR character);
WCHAR* wcsrchr(WCHAR* text, WCHAR character);
const WCHAR* wcsstr(const WCHAR* text, const WCHAR* pattern);
WCHAR* wcsstr(WCHAR* text, const WCHAR* pattern);
WCHAR* wcscpy(WCHAR* destination, const WCHAR* source);
WCHAR* wcsncpy(WCHAR* destination, const WCHAR* source, size_t count);
WCHAR* wcscat(WCHAR* destination, const WCHAR* source);
long wcstol(const WCHAR* text, WCHAR** end, int base);
unsigned long wcstoul(const WCHAR* text, WCHAR** end, int base);
// The C locale's case mapping and classification of one UTF-16 code unit.
WCHAR towupper(WCHAR character);
WCHAR towlower(WCHAR character);
int iswspace(WCHAR character);

#endif
