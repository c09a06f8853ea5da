// Windows base types, the UTF-16 character type and the wide-literal macro.
#pragma once

// The one place that decides the build.
#if defined(_WIN32)
#define ZEL_PLATFORM_WINDOWS 1
#define ZEL_PLATFORM_POSIX 0
#else
#define ZEL_PLATFORM_WINDOWS 0
#define ZEL_PLATFORM_POSIX 1
#endif

#include <cstddef>
#include <cstdint>

#if ZEL_PLATFORM_WINDOWS
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// Wide literal of the system's UTF-16 type: WSTR("text").
#define WSTR(text) L##text

#else  // POSIX

// UTF-16 code unit. Never a 32-bit wchar_t: the system's texts are UTF-16.
typedef char16_t WCHAR;
#define WSTR(text) u##text

typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint64_t ULONGLONG;
typedef int BOOL;
typedef unsigned int UINT;
typedef char CHAR;
typedef LONG LSTATUS;
typedef DWORD ACCESS_MASK;
typedef ACCESS_MASK REGSAM;
typedef uintptr_t ULONG_PTR;
typedef intptr_t LONG_PTR;
typedef ULONG_PTR DWORD_PTR;
typedef void* HANDLE;
typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef BYTE* LPBYTE;
typedef const BYTE* LPCBYTE;
typedef DWORD* LPDWORD;
typedef BOOL* PBOOL;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;

struct HKEY__;
typedef struct HKEY__* HKEY;
typedef HKEY* PHKEY;
struct HINSTANCE__;
typedef struct HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
struct HWND__;
typedef struct HWND__* HWND;
typedef intptr_t (*FARPROC)(void);

typedef struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME, *PFILETIME;

typedef struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

#define TRUE 1
#define FALSE 0
#define MAX_PATH 260
#define INFINITE 0xFFFFFFFFu
#define WINAPI
#define CALLBACK
#define APIENTRY

// Error numbers the system meets.
#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_BAD_FORMAT 11L
#define ERROR_WRITE_FAULT 29L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_BUFFER_OVERFLOW 111L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_BAD_PATHNAME 161L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_MORE_DATA 234L
#define WAIT_TIMEOUT 258L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_NO_UNICODE_TRANSLATION 1113L
#define ERROR_BADDB 1009L
#define ERROR_KEY_DELETED 1018L
#define ERROR_CHILD_MUST_BE_VOLATILE 1021L
#define ERROR_UNKNOWN_PRODUCT 1605L
#define ERROR_UNKNOWN_PROPERTY 1608L
#define ERROR_BAD_CONFIGURATION 1610L
#define ERROR_UNKNOWN_COMPONENT 1607L
#define ERROR_FUNCTION_FAILED 1627L
#define ERROR_CANCELLED 1223L

#endif  // ZEL_PLATFORM_WINDOWS

// The console tool's file name and the directory separator that the system
// puts into file paths it builds itself.
#if ZEL_PLATFORM_WINDOWS
#define PLATFORM_CONSOLE_TOOL_NAME "zelconf.exe"
#define PLATFORM_PATH_SEPARATOR '\\'
#define PLATFORM_PATH_SEPARATOR_TEXT "\\"
#define PLATFORM_PATH_SEPARATOR_WTEXT L"\\"
#else
#define PLATFORM_CONSOLE_TOOL_NAME "zelconf"
#define PLATFORM_PATH_SEPARATOR '/'
#define PLATFORM_PATH_SEPARATOR_TEXT "/"
#define PLATFORM_PATH_SEPARATOR_WTEXT u"/"
#endif
