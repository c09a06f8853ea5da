// Module, process, shell, installer, security, code-page, debugger-output
// and file-system functions that the system calls.
//
// On Windows: the SDK's. On POSIX: platform/posix implements them with the
// Windows signatures, sizes and error numbers, over the stand-ins of the
// platform contract:
//  - identity: an administrator is a process with effective user id 0 (or
//    what PlatformSeam_setAdministrator says): Administrators membership,
//    elevation type 2 (else 1), integrity level 0x3000 (else 0x2000); only
//    the current process's token exists;
//  - modules: a handle is the module's base address; GetModuleFileNameA of
//    the process is /proc/self/exe; "kernel32" and "Advapi32.dll" are
//    pseudo libraries whose GetProcAddress gives this layer's functions;
//    every other library, "ieframe.dll" among them, is absent (126);
//  - ShellExecuteExA starts the program directly with its parameters split
//    by the system's rules (never a shell); the verb "runas" goes through
//    `sudo --` found on PATH; a program that cannot start gives 2, 3 or 5;
//    a program killed by a signal exits with 128 plus its number;
//  - installer state lives in HKLM\Software\Installer (Components,
//    UpgradeCodes);
//  - the ANSI code page is UTF-8 (65001);
//  - debugger output goes to syslog (debug priority, ident "zelconfs").
#pragma once

#include "platform/api/types.h"

#if ZEL_PLATFORM_WINDOWS
#include <msi.h>
#include <shellapi.h>
#else

// ---- Errors -----------------------------------------------------------
DWORD GetLastError(void);
void SetLastError(DWORD error);

// ---- Modules ----------------------------------------------------------
#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004

HMODULE GetModuleHandleA(LPCSTR moduleName);
BOOL GetModuleHandleExW(DWORD flags, LPCWSTR moduleName, HMODULE* module);
DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
HMODULE LoadLibraryA(LPCSTR fileName);
// Only the system folder is searched: a library of the same name in the
// current directory or on PATH is never loaded instead.
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
HMODULE LoadLibraryExA(LPCSTR fileName, HANDLE reserved, DWORD flags);
BOOL FreeLibrary(HMODULE module);

// ---- Processes and the shell -----------------------------------------
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SEE_MASK_DEFAULT 0x00000000
#define SEE_MASK_NOCLOSEPROCESS 0x00000040
#define SEE_MASK_NOASYNC 0x00000100
#define SEE_MASK_FLAG_NO_UI 0x00000400
#define SEE_MASK_NO_CONSOLE 0x00008000
#define CREATE_NO_WINDOW 0x08000000
#define WAIT_OBJECT_0 0x00000000L
#define WAIT_ABANDONED 0x00000080L
#define WAIT_FAILED 0xFFFFFFFFu
#define STILL_ACTIVE 259

typedef struct SHELLEXECUTEINFOA {
    DWORD cbSize;
    ULONG fMask;
    HWND hwnd;
    LPCSTR lpVerb;
    LPCSTR lpFile;
    LPCSTR lpParameters;
    LPCSTR lpDirectory;
    int nShow;
    HINSTANCE hInstApp;
    void* lpIDList;
    LPCSTR lpClass;
    HKEY hkeyClass;
    DWORD dwHotKey;
    HANDLE hIcon;
    HANDLE hProcess;
} SHELLEXECUTEINFOA, *LPSHELLEXECUTEINFOA;

BOOL ShellExecuteExA(SHELLEXECUTEINFOA* info);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);
BOOL CloseHandle(HANDLE handle);
HANDLE GetCurrentProcess(void);

typedef struct OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
} OSVERSIONINFOA, *LPOSVERSIONINFOA;

BOOL GetVersionExA(LPOSVERSIONINFOA info);

// ---- Security ----------------------------------------------------------
#define TOKEN_QUERY 0x0008
#define TOKEN_QUERY_SOURCE 0x0010
#define SE_GROUP_INTEGRITY 0x00000020L
#define SE_GROUP_INTEGRITY_ENABLED 0x00000040L
#define SECURITY_MANDATORY_LABEL_AUTHORITY {0, 0, 0, 0, 0, 16}
#define SECURITY_NT_AUTHORITY {0, 0, 0, 0, 0, 5}
#define SECURITY_BUILTIN_DOMAIN_RID 0x00000020L
#define DOMAIN_ALIAS_RID_ADMINS 0x00000220L
#define SECURITY_MANDATORY_UNTRUSTED_RID 0x00000000L
#define SECURITY_MANDATORY_LOW_RID 0x00001000L
#define SECURITY_MANDATORY_MEDIUM_RID 0x00002000L
#define SECURITY_MANDATORY_HIGH_RID 0x00003000L
#define SECURITY_MANDATORY_SYSTEM_RID 0x00004000L

typedef void* PSID;
typedef struct SID_IDENTIFIER_AUTHORITY {
    BYTE Value[6];
} SID_IDENTIFIER_AUTHORITY, *PSID_IDENTIFIER_AUTHORITY;

typedef struct SID_AND_ATTRIBUTES {
    PSID Sid;
    DWORD Attributes;
} SID_AND_ATTRIBUTES;

typedef struct TOKEN_MANDATORY_LABEL {
    SID_AND_ATTRIBUTES Label;
} TOKEN_MANDATORY_LABEL, *PTOKEN_MANDATORY_LABEL;

typedef enum TOKEN_ELEVATION_TYPE {
    TokenElevationTypeDefault = 1,
    TokenElevationTypeFull = 2,
    TokenElevationTypeLimited = 3
} TOKEN_ELEVATION_TYPE;

typedef struct TOKEN_ELEVATION {
    DWORD TokenIsElevated;
} TOKEN_ELEVATION, *PTOKEN_ELEVATION;

typedef enum TOKEN_INFORMATION_CLASS {
    TokenElevationType = 18,
    TokenElevation = 20,
    TokenIntegrityLevel = 25
} TOKEN_INFORMATION_CLASS;

BOOL OpenProcessToken(HANDLE process, DWORD desiredAccess, HANDLE* token);
BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS infoClass, LPVOID info, DWORD infoLength,
                         LPDWORD returnLength);
BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE subAuthorityCount, DWORD sub0, DWORD sub1,
                              DWORD sub2, DWORD sub3, DWORD sub4, DWORD sub5, DWORD sub6, DWORD sub7, PSID* sid);
BOOL CheckTokenMembership(HANDLE token, PSID sid, PBOOL isMember);
PVOID FreeSid(PSID sid);
DWORD* GetSidSubAuthority(PSID sid, DWORD index);
BYTE* GetSidSubAuthorityCount(PSID sid);

// ---- Windows Installer -------------------------------------------------
typedef int INSTALLSTATE;
#define INSTALLSTATE_INVALIDARG (-2)
#define INSTALLSTATE_UNKNOWN (-1)
#define INSTALLSTATE_ABSENT 2
#define INSTALLSTATE_LOCAL 3
#define INSTALLSTATE_SOURCE 4
#define INSTALLSTATE_DEFAULT 5
#define INSTALLSTATE_MOREDATA (-3)

INSTALLSTATE MsiLocateComponentA(LPCSTR component, LPSTR path, LPDWORD pathSize);
UINT MsiEnumRelatedProductsA(LPCSTR upgradeCode, DWORD reserved, DWORD productIndex, LPSTR productBuffer);
UINT MsiGetProductInfoA(LPCSTR product, LPCSTR property, LPSTR valueBuffer, LPDWORD valueSize);

// ---- Code pages --------------------------------------------------------
#define CP_ACP 0
#define CP_UTF8 65001
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_ERR_INVALID_CHARS 0x00000080
#define WC_NO_BEST_FIT_CHARS 0x00000400

UINT GetACP(void);
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int multiByteLength, LPWSTR wide,
                        int wideLength);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideLength, LPSTR multiByte,
                        int multiByteLength, LPCSTR defaultChar, PBOOL usedDefaultChar);

// ---- Debugger output ---------------------------------------------------
void OutputDebugStringA(LPCSTR text);
void OutputDebugStringW(LPCWSTR text);

// ---- Files -------------------------------------------------------------
BOOL CreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES security);

#endif  // ZEL_PLATFORM_WINDOWS

#include <cstdio>

// Opens a file for writing that only its owner may read: the exports that
// hold secrets use it. Elsewhere like fopen(path, mode), except that the
// file is never reached through a link: a symbolic link (or another reparse
// point) at its name is refused, as is a name that is not a plain file, or
// a plain file with other hard links when the file is written. A refused
// link is ERROR_CANT_RESOLVE_FILENAME (1921).
FILE* Platform_openPrivateFile(const char* path, const char* mode);
// Platform_openPrivateFile of directory/relative, where the directory is
// used as given and no folder named in relative may be a link either.
FILE* Platform_openPrivateFileBelow(const char* directory, const char* relative, const char* mode);

// A folder that many private files are opened in, one after another, as
// Platform_openPrivateFileBelow(directory, relative + "/" + name) opens
// each: the folder is reached once, through no link, and stays the one
// reached. On POSIX it holds the open folder; on Windows its path, which
// is checked again for every file.
struct PrivateFolder {
    int descriptor;               // POSIX: the open folder, or -1
    DWORD error;                  // 0, or why the folder could not be reached
    char directory[MAX_PATH];     // Windows: as given
    char relative[MAX_PATH];      // Windows: as given
};
// Reaches directory/relative (relative empty: the directory itself) into
// *folder. Returns 0, or the error that every file opened in the folder
// then fails with; either way the folder is closed with
// PrivateFolder_close.
DWORD PrivateFolder_open(PrivateFolder* folder, const char* directory, const char* relative);
// Platform_openPrivateFileBelow of a file name (no folders: a path
// separator in it gives ERROR_INVALID_PARAMETER) in the folder.
FILE* PrivateFolder_openFile(PrivateFolder* folder, const char* name, const char* mode);
// Releases what the folder holds; it opens nothing after.
void PrivateFolder_close(PrivateFolder* folder);
