/* The part of the Windows API that the registry probes use, for building
 * them natively as C (with -fshort-wchar, so that L"" is UTF-16) against
 * the platform layer instead of the real system.
 *
 * The registry functions the layer implements reach it through
 * probe_bridge.h; the ones it lacks (the legacy and shell helpers, the
 * reading and deleting conveniences) are built on those in probe_shim.c
 * with the behaviour Windows gives them. Nothing here is part of the
 * product: only the probe programs include it. */
#ifndef ZEL_PROBE_WINDOWS_H
#define ZEL_PROBE_WINDOWS_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#if __SIZEOF_WCHAR_T__ != 2
#error "the probes are built with -fshort-wchar: WCHAR is UTF-16"
#endif

#define WINAPI
#define CALLBACK

typedef unsigned char BYTE, UCHAR;
typedef uint16_t WORD, USHORT;
typedef uint32_t DWORD, ULONG, UINT;
typedef int32_t LONG;
typedef uint64_t ULONGLONG;
typedef int BOOL;
typedef char CHAR;
typedef wchar_t WCHAR;
typedef LONG LSTATUS;
typedef DWORD REGSAM;
typedef uintptr_t ULONG_PTR;
typedef void *HANDLE, *PVOID, *LPVOID;
typedef BYTE *LPBYTE;
typedef DWORD *LPDWORD;
typedef LONG *PLONG;
typedef BOOL *PBOOL;
typedef char *LPSTR;
typedef const char *LPCSTR;
typedef WCHAR *LPWSTR, *PWSTR;
typedef const WCHAR *LPCWSTR;

struct HKEY__;
typedef struct HKEY__ *HKEY;
typedef HKEY *PHKEY;
struct HINSTANCE__;
typedef struct HINSTANCE__ *HMODULE;
/* Unprototyped, as in the Windows headers: callers cast it to the real type. */
typedef intptr_t (*FARPROC)();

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

/* The predefined roots, with the layer's values. */
#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)((LONG)0x80000000))
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)((LONG)0x80000001))
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)((LONG)0x80000002))
#define HKEY_USERS ((HKEY)(ULONG_PTR)((LONG)0x80000003))

#define DELETE 0x00010000L
#define READ_CONTROL 0x00020000L
#define SYNCHRONIZE 0x00100000L
#define STANDARD_RIGHTS_READ READ_CONTROL
#define STANDARD_RIGHTS_WRITE READ_CONTROL
#define STANDARD_RIGHTS_ALL 0x001F0000L
#define MAXIMUM_ALLOWED 0x02000000L
#define GENERIC_READ 0x80000000L
#define GENERIC_WRITE 0x40000000L
#define GENERIC_EXECUTE 0x20000000L
#define GENERIC_ALL 0x10000000L

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
#define KEY_READ ((STANDARD_RIGHTS_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY) & (~SYNCHRONIZE))
#define KEY_WRITE ((STANDARD_RIGHTS_WRITE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY) & (~SYNCHRONIZE))
#define KEY_ALL_ACCESS                                                                                          \
    ((STANDARD_RIGHTS_ALL | KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_ENUMERATE_SUB_KEYS |   \
      KEY_NOTIFY | KEY_CREATE_LINK) &                                                                         \
     (~SYNCHRONIZE))

#define REG_OPTION_NON_VOLATILE 0x00000000L
#define REG_OPTION_VOLATILE 0x00000001L
#define REG_CREATED_NEW_KEY 0x00000001L
#define REG_OPENED_EXISTING_KEY 0x00000002L

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_DWORD_BIG_ENDIAN 5
#define REG_LINK 6
#define REG_MULTI_SZ 7
#define REG_QWORD 11

/* RegGetValueW's type filter and flags. */
#define RRF_RT_REG_NONE 0x00000001
#define RRF_RT_REG_SZ 0x00000002
#define RRF_RT_REG_EXPAND_SZ 0x00000004
#define RRF_RT_REG_BINARY 0x00000008
#define RRF_RT_REG_DWORD 0x00000010
#define RRF_RT_REG_MULTI_SZ 0x00000020
#define RRF_RT_REG_QWORD 0x00000040
#define RRF_RT_ANY 0x0000ffff
#define RRF_NOEXPAND 0x10000000
#define RRF_ZEROONFAILURE 0x20000000

#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_KEY_HAS_CHILDREN 1020L
#define ERROR_UNSUPPORTED_TYPE 1630L

#define CP_ACP 0
#define CP_UTF8 65001

#include "probe_bridge.h"

/* The functions the layer implements. */
#define RegOpenKeyExW ProbeBridge_RegOpenKeyExW
#define RegCreateKeyExW ProbeBridge_RegCreateKeyExW
#define RegCloseKey ProbeBridge_RegCloseKey
#define RegEnumKeyExW ProbeBridge_RegEnumKeyExW
#define RegEnumValueW ProbeBridge_RegEnumValueW
#define RegQueryValueExW ProbeBridge_RegQueryValueExW
#define RegSetValueExW ProbeBridge_RegSetValueExW
#define RegDeleteValueW ProbeBridge_RegDeleteValueW
#define RegDeleteKeyW ProbeBridge_RegDeleteKeyW
#define RegQueryInfoKeyW ProbeBridge_RegQueryInfoKeyW
#define SHDeleteKeyW ProbeBridge_SHDeleteKeyW
#define MultiByteToWideChar ProbeBridge_MultiByteToWideChar
#define WideCharToMultiByte ProbeBridge_WideCharToMultiByte

/* The functions built on them in probe_shim.c. */
#define RegOpenKeyW ProbeShim_RegOpenKeyW
#define RegCreateKeyW ProbeShim_RegCreateKeyW
#define RegEnumKeyW ProbeShim_RegEnumKeyW
#define RegQueryValueW ProbeShim_RegQueryValueW
#define RegGetValueW ProbeShim_RegGetValueW
#define RegSetKeyValueW ProbeShim_RegSetKeyValueW
#define RegDeleteKeyValueW ProbeShim_RegDeleteKeyValueW
#define RegDeleteKeyExW ProbeShim_RegDeleteKeyExW
#define RegDeleteTreeW ProbeShim_RegDeleteTreeW
#define ExitProcess ProbeShim_ExitProcess
#define GetModuleHandleW ProbeShim_GetModuleHandleW
#define GetProcAddress ProbeShim_GetProcAddress

LSTATUS ProbeShim_RegOpenKeyW(HKEY key, LPCWSTR subKey, PHKEY result);
LSTATUS ProbeShim_RegCreateKeyW(HKEY key, LPCWSTR subKey, PHKEY result);
LSTATUS ProbeShim_RegEnumKeyW(HKEY key, DWORD index, LPWSTR name, DWORD nameLength);
LSTATUS ProbeShim_RegQueryValueW(HKEY key, LPCWSTR subKey, LPWSTR data, PLONG dataSize);
LSTATUS ProbeShim_RegGetValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName, DWORD flags, LPDWORD type, PVOID data,
                               LPDWORD dataSize);
LSTATUS ProbeShim_RegSetKeyValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName, DWORD type, const void *data,
                                  DWORD dataSize);
LSTATUS ProbeShim_RegDeleteKeyValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName);
LSTATUS ProbeShim_RegDeleteKeyExW(HKEY key, LPCWSTR subKey, REGSAM desired, DWORD reserved);
LSTATUS ProbeShim_RegDeleteTreeW(HKEY key, LPCWSTR subKey);
void ProbeShim_ExitProcess(UINT exitCode) __attribute__((noreturn));
HMODULE ProbeShim_GetModuleHandleW(LPCWSTR moduleName);
FARPROC ProbeShim_GetProcAddress(HMODULE module, LPCSTR procName);

/* Structured exceptions. The probes guard the calls that pass a null
 * pointer where Windows may fault (GUARD in probe.h). The layer checks
 * every such pointer and answers with an error number, so the guard has
 * nothing to catch here: the handler is recorded and never called, and a
 * real fault ends the probe, which the test reports as a failure. */
#define EXCEPTION_ACCESS_VIOLATION ((DWORD)0xC0000005L)
#define EXCEPTION_CONTINUE_SEARCH 0

typedef struct EXCEPTION_RECORD {
    DWORD ExceptionCode;
    DWORD ExceptionFlags;
    struct EXCEPTION_RECORD *ExceptionRecord;
    PVOID ExceptionAddress;
} EXCEPTION_RECORD;

typedef struct EXCEPTION_POINTERS {
    EXCEPTION_RECORD *ExceptionRecord;
    PVOID ContextRecord;
} EXCEPTION_POINTERS;

typedef LONG (*PVECTORED_EXCEPTION_HANDLER)(EXCEPTION_POINTERS *exception);

typedef struct NT_TIB {
    PVOID ExceptionList;
} NT_TIB;

struct _TEB;
struct _TEB *NtCurrentTeb(void);
PVOID AddVectoredExceptionHandler(ULONG first, PVECTORED_EXCEPTION_HANDLER handler);

#endif
