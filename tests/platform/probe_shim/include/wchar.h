/* The C library's wide-string header, with the functions the registry
 * probes use replaced by UTF-16 ones: the probes are built with
 * -fshort-wchar, and the C library's own functions take 32-bit wchar_t. */
#ifndef ZEL_PROBE_WCHAR_H
#define ZEL_PROBE_WCHAR_H

#include_next <wchar.h>

/* With _FORTIFY_SOURCE the C library may define some of these as macros
 * of its own. */
#undef wcslen
#undef wcscat
#undef wmemset
#undef swprintf
#define wcslen ProbeShim_wcslen
#define wcscat ProbeShim_wcscat
#define wmemset ProbeShim_wmemset
#define swprintf ProbeShim_swprintf
#define _wcsicmp ProbeShim_wcsicmp

size_t ProbeShim_wcslen(const wchar_t *text);
wchar_t *ProbeShim_wcscat(wchar_t *target, const wchar_t *text);
wchar_t *ProbeShim_wmemset(wchar_t *target, wchar_t unit, size_t count);
/* Formats into target (count units with the terminator). Knows %ls and %%
 * only, which is all the probes format; anything else is -1. */
int ProbeShim_swprintf(wchar_t *target, size_t count, const wchar_t *format, ...);
/* Compares without regard to the case of a-z. */
int ProbeShim_wcsicmp(const wchar_t *left, const wchar_t *right);

#endif
