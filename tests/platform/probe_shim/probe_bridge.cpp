// The C entry points of probe_bridge.h: each passes its arguments unchanged
// to the platform layer's function of the same Windows name.
#include "platform/zel_platform.h"

#include "include/probe_bridge.h"

// The probes' windows.h defines RegOpenKeyExW as a macro for ProbeBridge_RegOpenKeyExW. This file
// must not see that macro: the call in the body would then name this function and recurse without
// end. The same holds for the other wrappers below.
LSTATUS ProbeBridge_RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result) {
    return RegOpenKeyExW(key, subKey, options, desired, result);
}

// Both results come back through the caller's pointers: the handle in result, and in disposition
// whether the key was created or opened. RegCreateKeyW and RegSetKeyValueW in probe_shim.c pass a
// null disposition.
LSTATUS ProbeBridge_RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                                    REGSAM desired, LPSECURITY_ATTRIBUTES security, PHKEY result,
                                    LPDWORD disposition) {
    return RegCreateKeyExW(key, subKey, reserved, keyClass, options, desired, security, result, disposition);
}

LSTATUS ProbeBridge_RegCloseKey(HKEY key) { return RegCloseKey(key); }

LSTATUS ProbeBridge_RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD reserved,
                                  LPWSTR keyClass, LPDWORD classLength, PFILETIME lastWriteTime) {
    return RegEnumKeyExW(key, index, name, nameLength, reserved, keyClass, classLength, lastWriteTime);
}

// As in the Windows call, valueNameLength counts UTF-16 units while dataSize counts bytes, and
// both are read as capacities and written as results.
LSTATUS ProbeBridge_RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD valueNameLength,
                                  LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
    return RegEnumValueW(key, index, valueName, valueNameLength, reserved, type, data, dataSize);
}

// probe_shim.c calls this twice for one value, first with null data to learn the size, then with a
// buffer of that size.
LSTATUS ProbeBridge_RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                     LPDWORD dataSize) {
    return RegQueryValueExW(key, valueName, reserved, type, data, dataSize);
}

LSTATUS ProbeBridge_RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                                   DWORD dataSize) {
    return RegSetValueExW(key, valueName, reserved, type, data, dataSize);
}

LSTATUS ProbeBridge_RegDeleteValueW(HKEY key, LPCWSTR valueName) { return RegDeleteValueW(key, valueName); }

LSTATUS ProbeBridge_RegDeleteKeyW(HKEY key, LPCWSTR subKey) { return RegDeleteKeyW(key, subKey); }

// A caller passes null for each figure it does not want; SHDeleteEmptyKeyW in probe_shim.c asks
// for subKeys alone.
LSTATUS ProbeBridge_RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, LPDWORD classLength, LPDWORD reserved,
                                     LPDWORD subKeys, LPDWORD maxSubKeyLength, LPDWORD maxClassLength,
                                     LPDWORD values, LPDWORD maxValueNameLength, LPDWORD maxValueLength,
                                     LPDWORD securityDescriptor, PFILETIME lastWriteTime) {
    return RegQueryInfoKeyW(key, keyClass, classLength, reserved, subKeys, maxSubKeyLength, maxClassLength, values,
                            maxValueNameLength, maxValueLength, securityDescriptor, lastWriteTime);
}

LSTATUS ProbeBridge_SHDeleteKeyW(HKEY key, LPCWSTR subKey) { return SHDeleteKeyW(key, subKey); }

// Unlike the registry calls, the two conversions return a count of units or bytes, with 0 for
// failure, and not an error number.
int ProbeBridge_MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int multiByteLength,
                                    LPWSTR wide, int wideLength) {
    return MultiByteToWideChar(codePage, flags, multiByte, multiByteLength, wide, wideLength);
}

int ProbeBridge_WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideLength, LPSTR multiByte,
                                    int multiByteLength, LPCSTR defaultChar, PBOOL usedDefaultChar) {
    return WideCharToMultiByte(codePage, flags, wide, wideLength, multiByte, multiByteLength, defaultChar,
                               usedDefaultChar);
}
