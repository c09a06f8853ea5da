/* Entry points with C linkage and 16-bit wide strings through which the
 * registry probes reach the platform layer's registry and code-page
 * functions. The names carry a prefix of their own so that they can never
 * be taken for the layer's C++ functions; windows.h of this directory maps
 * the Windows names onto them.
 *
 * Written with the Windows type names only: the C side gets them from
 * windows.h here (WCHAR is a 16-bit wchar_t under -fshort-wchar), the C++
 * side (probe_bridge.cpp) from platform/zel_platform.h (WCHAR is char16_t).
 * Both have the same representation, so one declaration serves both. */
#ifndef ZEL_PROBE_BRIDGE_H
#define ZEL_PROBE_BRIDGE_H

#ifdef __cplusplus
extern "C" {
#endif

LSTATUS ProbeBridge_RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result);
LSTATUS ProbeBridge_RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                                    REGSAM desired, LPSECURITY_ATTRIBUTES security, PHKEY result,
                                    LPDWORD disposition);
LSTATUS ProbeBridge_RegCloseKey(HKEY key);
LSTATUS ProbeBridge_RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD reserved,
                                  LPWSTR keyClass, LPDWORD classLength, PFILETIME lastWriteTime);
LSTATUS ProbeBridge_RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD valueNameLength,
                                  LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize);
LSTATUS ProbeBridge_RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                     LPDWORD dataSize);
LSTATUS ProbeBridge_RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE *data,
                                   DWORD dataSize);
LSTATUS ProbeBridge_RegDeleteValueW(HKEY key, LPCWSTR valueName);
LSTATUS ProbeBridge_RegDeleteKeyW(HKEY key, LPCWSTR subKey);
LSTATUS ProbeBridge_RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, LPDWORD classLength, LPDWORD reserved,
                                     LPDWORD subKeys, LPDWORD maxSubKeyLength, LPDWORD maxClassLength,
                                     LPDWORD values, LPDWORD maxValueNameLength, LPDWORD maxValueLength,
                                     LPDWORD securityDescriptor, PFILETIME lastWriteTime);
LSTATUS ProbeBridge_SHDeleteKeyW(HKEY key, LPCWSTR subKey);
int ProbeBridge_MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int multiByteLength,
                                    LPWSTR wide, int wideLength);
int ProbeBridge_WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideLength, LPSTR multiByte,
                                    int multiByteLength, LPCSTR defaultChar, PBOOL usedDefaultChar);

#ifdef __cplusplus
}
#endif

#endif
