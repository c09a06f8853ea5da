/* The shell's registry helpers used by the registry probes (see windows.h
 * of this directory). SHDeleteKeyW is the platform layer's own. */
#ifndef ZEL_PROBE_SHLWAPI_H
#define ZEL_PROBE_SHLWAPI_H

#include <windows.h>

#define SHDeleteEmptyKeyW ProbeShim_SHDeleteEmptyKeyW
#define SHGetValueW ProbeShim_SHGetValueW
#define SHSetValueW ProbeShim_SHSetValueW
#define SHDeleteValueW ProbeShim_SHDeleteValueW

LSTATUS ProbeShim_SHDeleteEmptyKeyW(HKEY key, LPCWSTR subKey);
LSTATUS ProbeShim_SHGetValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName, LPDWORD type, void *data,
                              LPDWORD dataSize);
LSTATUS ProbeShim_SHSetValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName, DWORD type, const void *data,
                              DWORD dataSize);
LSTATUS ProbeShim_SHDeleteValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName);

#endif
