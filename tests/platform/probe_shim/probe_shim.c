/* The Windows functions the registry probes call that the platform layer
 * does not implement, built on the layer's functions (probe_bridge.h) with
 * the behaviour Windows gives them, as registry.md records it; and the C
 * library's wide-string functions for UTF-16. Test code only. */
#include <windows.h>
#include <shlwapi.h>
#include <io.h>

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

/* ---- wide strings ------------------------------------------------------ */

size_t ProbeShim_wcslen(const wchar_t *text)
{
    /* Counts 16-bit units without the terminator, so a surrogate pair counts as two. text must not
       be null. */
    size_t length = 0;
    while (text[length] != 0) length++;
    return length;
}

/* Appends at target's terminator and copies text's own terminator last, which is why the loop
   tests the unit after storing it. With "ab" and "c", end is 2, and units 2 and 3 are written. The
   caller provides the room, and the two strings must not overlap. */
wchar_t *ProbeShim_wcscat(wchar_t *target, const wchar_t *text)
{
    size_t end = ProbeShim_wcslen(target), i = 0;
    do {
        target[end + i] = text[i];
    } while (text[i++] != 0);
    return target;
}

/* count is in units, not bytes, and no terminator is added. */
wchar_t *ProbeShim_wmemset(wchar_t *target, wchar_t unit, size_t count)
{
    size_t i;
    for (i = 0; i < count; i++) target[i] = unit;
    return target;
}

int ProbeShim_swprintf(wchar_t *target, size_t count, const wchar_t *format, ...)
{
    va_list args;
    size_t used = 0;
    int ok = 1;
    /* Even the failure path below writes target[0], so a buffer with no units has to be turned
       away first. */
    if (count == 0) return -1;
    va_start(args, format);
    while (*format != 0 && ok) {
        const wchar_t *piece;
        size_t length;
        wchar_t unit = *format;
        /* The tests run left to right and stop at the first mismatch, so a format ending in "%" or
           "%l" is not read past its terminator. */
        if (unit == L'%' && format[1] == L'l' && format[2] == L's') {
            piece = va_arg(args, const wchar_t *);
            length = ProbeShim_wcslen(piece);
            format += 3;
        } else if (unit == L'%' && format[1] == L'%') {
            /* For "%%" the piece is the first percent sign alone, while format moves past both. */
            piece = format;
            length = 1;
            format += 2;
        } else if (unit == L'%') {
            ok = 0;
            break;
        } else {
            piece = format;
            length = 1;
            format += 1;
        }
        /* One unit stays reserved for the terminator. With count 4, "abc" fits because 3 >= 4 is
           false, but a fourth unit is refused. A piece that does not fit is not cut short; the
           whole call fails. */
        if (used + length >= count) {
            ok = 0;
            break;
        }
        memcpy(target + used, piece, length * sizeof *target);
        used += length;
    }
    va_end(args);
    /* used stays below count, so the index is in range. After a failure the target reads as empty,
       even if earlier pieces were already copied. */
    target[ok ? used : 0] = 0;
    return ok ? (int)used : -1;
}

/* Units outside a-z, accented letters included, come back unchanged and so compare exactly. */
static wchar_t FoldAscii(wchar_t unit)
{
    return unit >= L'a' && unit <= L'z' ? (wchar_t)(unit - L'a' + L'A') : unit;
}

int ProbeShim_wcsicmp(const wchar_t *left, const wchar_t *right)
{
    for (;; left++, right++) {
        wchar_t a = FoldAscii(*left), b = FoldAscii(*right);
        /* Testing a alone for the end is enough: if only b is the terminator, the two differ and
           the first test returns. A string that is a prefix of the other compares as less, since 0
           is below every other unit. */
        if (a != b || a == 0) return (int)a - (int)b;
    }
}

/* Changes nothing and gives _O_BINARY as the previous mode for every descriptor; POSIX streams
   have no text translation to switch off. */
int ProbeShim_setmode(int fd, int mode)
{
    (void)fd;
    (void)mode;
    return _O_BINARY;
}

/* ---- process, modules, exceptions ---------------------------------------- */

void ProbeShim_ExitProcess(UINT exitCode)
{
    fflush(stdout);
    /* A waiting POSIX parent sees only the low eight bits of the code, so 256 would arrive as 0. */
    exit((int)exitCode);
}

/* Static storage leaves ExceptionList null. There is one block for the whole process, not one per
   thread. */
static NT_TIB g_tib;

struct _TEB *NtCurrentTeb(void)
{
    /* struct _TEB is never defined, so callers can use the result only after casting it to NT_TIB,
       its real type here. */
    return (struct _TEB *)&g_tib;
}

/* The handler's own address serves as the returned handle, so it is non-null whenever the handler
   is. */
PVOID AddVectoredExceptionHandler(ULONG first, PVECTORED_EXCEPTION_HANDLER handler)
{
    (void)first;
    return (PVOID)handler;
}

/* KeyValuePartialInformation: the value's type and its bytes as stored. */
typedef struct {
    /* Three 4-byte fields put Data at offset 12. Data[1] only marks where the value's bytes begin;
       the caller's buffer extends beyond the struct for longer values. */
    ULONG TitleIndex, Type, DataLength;
    UCHAR Data[1];
} ProbeShimPartialInformation;

typedef struct {
    /* Length is in bytes and leaves out any terminator: a three-unit name has Length 6. */
    USHORT Length, MaximumLength;
    PWSTR Buffer;
} ProbeShimUnicodeString;

#define STATUS_SUCCESS 0L
/* The cast to LONG makes the codes with the high bit set negative, so only STATUS_SUCCESS here is
   not below zero. */
#define STATUS_BUFFER_OVERFLOW ((LONG)0x80000005L)
#define STATUS_INVALID_PARAMETER ((LONG)0xC000000DL)
#define STATUS_OBJECT_NAME_NOT_FOUND ((LONG)0xC0000034L)
#define STATUS_UNSUCCESSFUL ((LONG)0xC0000001L)

/* The stored bytes without RegQueryValueExW's added terminator: a buffer of
 * exactly the stored size leaves no room for one. */
static LONG ProbeShim_NtQueryValueKey(HANDLE key, ProbeShimUnicodeString *name, int informationClass,
                                      void *information, ULONG length, ULONG *resultLength)
{
    ProbeShimPartialInformation *out = information;
    /* This is 12, whereas sizeof would be 16 because of the padding after Data, and would
       overstate the size needed. */
    size_t header = offsetof(ProbeShimPartialInformation, Data);
    WCHAR *terminated;
    DWORD type = 0, size = 0;
    LONG status;
    if (informationClass != 2 || name == NULL) return STATUS_INVALID_PARAMETER;
    /* The name need not be terminated, but RegQueryValueExW wants it so. Length 6 gives 3 + 1
       units, and calloc's zeros supply the terminator after the copy. */
    terminated = calloc(name->Length / sizeof(WCHAR) + 1, sizeof(WCHAR));
    if (terminated == NULL) return STATUS_UNSUCCESSFUL;
    memcpy(terminated, name->Buffer, name->Length);
    /* Asks for the type and size only, so that the needed length can be reported before anything
       is written to the caller's buffer. */
    status = RegQueryValueExW((HKEY)key, terminated, NULL, &type, NULL, &size);
    if (status == ERROR_SUCCESS) {
        *resultLength = (ULONG)(header + size);
        /* A 4-byte value needs 12 + 4 = 16 bytes. With a shorter buffer the caller gets 16 in
           resultLength and an untouched buffer, and can call again. */
        if (header + size > length) {
            free(terminated);
            return STATUS_BUFFER_OVERFLOW;
        }
        /* size goes in as the capacity. Should the value have grown since the first call, the
           error ends up as STATUS_UNSUCCESSFUL. */
        status = RegQueryValueExW((HKEY)key, terminated, NULL, &type, out->Data, &size);
    }
    free(terminated);
    if (status == ERROR_FILE_NOT_FOUND) return STATUS_OBJECT_NAME_NOT_FOUND;
    if (status != ERROR_SUCCESS) return STATUS_UNSUCCESSFUL;
    /* The header fields are filled in only after the data has arrived, so a failed call leaves
       them as they were. */
    out->TitleIndex = 0;
    out->Type = type;
    out->DataLength = size;
    return STATUS_SUCCESS;
}

/* Only the address matters: it is a unique non-null module handle, and the content is never read. */
static char g_ntdll;

/* Knows one module, compared without regard to ASCII case. A null name gives NULL as well, not a
   handle for the program itself. */
HMODULE ProbeShim_GetModuleHandleW(LPCWSTR moduleName)
{
    return moduleName != NULL && ProbeShim_wcsicmp(moduleName, L"ntdll.dll") == 0 ? (HMODULE)(void *)&g_ntdll
                                                                                  : NULL;
}

FARPROC ProbeShim_GetProcAddress(HMODULE module, LPCSTR procName)
{
    /* procName is looked at only for the known module and is compared with regard to case. The
       caller must cast the pointer back to the function's real type before calling it. */
    if (module == (HMODULE)(void *)&g_ntdll && strcmp(procName, "NtQueryValueKey") == 0)
        return (FARPROC)(void (*)(void))ProbeShim_NtQueryValueKey;
    return NULL;
}

/* ---- registry helpers ----------------------------------------------------- */

static int IsEmpty(LPCWSTR text)
{
    return text == NULL || text[0] == 0;
}

/* The types whose data RegGetValueW has to hand back terminated. */
static int IsStringType(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

/* The key at subKey below key opened with access, or key itself (not to be
 * closed) when subKey names none. */
static LSTATUS OpenOrSame(HKEY key, LPCWSTR subKey, REGSAM access, HKEY *opened)
{
    if (IsEmpty(subKey)) {
        *opened = key;
        /* key is not checked and access is not applied here, so a bad handle shows up only in the
           caller's next registry call. */
        return ERROR_SUCCESS;
    }
    return RegOpenKeyExW(key, subKey, 0, access, opened);
}

/* Tells the two outcomes of OpenOrSame apart by comparing handles, so key must be the same handle
   that was passed there. The caller's own key is never closed. */
static void CloseIfOpened(HKEY opened, HKEY key)
{
    if (opened != key) RegCloseKey(opened);
}

/* The legacy call with an empty name gives back the handle it was given. */
LSTATUS ProbeShim_RegOpenKeyW(HKEY key, LPCWSTR subKey, PHKEY result)
{
    if (result == NULL) return ERROR_INVALID_PARAMETER;
    if (IsEmpty(subKey)) {
        *result = key;
        return ERROR_SUCCESS;
    }
    return RegOpenKeyExW(key, subKey, 0, MAXIMUM_ALLOWED, result);
}

/* Unlike RegOpenKeyW, an empty name gets no special treatment here and is left to the layer. The
   caller is not told whether the key already existed. */
LSTATUS ProbeShim_RegCreateKeyW(HKEY key, LPCWSTR subKey, PHKEY result)
{
    if (result == NULL) return ERROR_INVALID_PARAMETER;
    return RegCreateKeyExW(key, subKey, 0, NULL, 0, MAXIMUM_ALLOWED, NULL, result, NULL);
}

/* nameLength is a by-value parameter, so the length the layer writes back stays in this copy and
   the caller must rely on the terminator. */
LSTATUS ProbeShim_RegEnumKeyW(HKEY key, DWORD index, LPWSTR name, DWORD nameLength)
{
    return RegEnumKeyExW(key, index, name, &nameLength, NULL, NULL, NULL, NULL);
}

/* The default value of the key at subKey as text; a key without one reads
 * as the empty text. */
LSTATUS ProbeShim_RegQueryValueW(HKEY key, LPCWSTR subKey, LPWSTR data, PLONG dataSize)
{
    HKEY opened;
    /* The size is in bytes although the data is text, and the legacy call passes it as a signed
       LONG. */
    DWORD type, size = dataSize != NULL ? (DWORD)*dataSize : 0;
    LSTATUS status = OpenOrSame(key, subKey, KEY_QUERY_VALUE, &opened);
    if (status != ERROR_SUCCESS) return status;
    status = RegQueryValueExW(opened, NULL, NULL, &type, (LPBYTE)data, dataSize != NULL ? &size : NULL);
    CloseIfOpened(opened, key);
    /* Only a missing value is turned into success. A missing key has already returned its error
       from OpenOrSame above. */
    if (status == ERROR_FILE_NOT_FOUND) {
        if (data != NULL && dataSize != NULL && *dataSize >= (LONG)sizeof(WCHAR)) data[0] = 0;
        size = sizeof(WCHAR);
        status = ERROR_SUCCESS;
    }
    /* Also done on failure, so that after ERROR_MORE_DATA the caller can read the size the layer
       reported. */
    if (dataSize != NULL) *dataSize = (LONG)size;
    return status;
}

/* %NAME% replaced by the variable's value (left as it is when unset), as
 * ExpandEnvironmentStringsW does. Returns the units written with the
 * terminator, or the units needed when they exceed capacity. */
static DWORD ExpandEnvironment(const WCHAR *text, DWORD length, WCHAR *out, DWORD capacity)
{
    /* used counts every unit produced, whether it fits or not. A call with a null out and capacity
       0 therefore measures without writing. */
    DWORD used = 0, i = 0;
    while (i < length && text[i] != 0) {
        DWORD end = i + 1;
        const char *value = NULL;
        while (text[i] == L'%' && end < length && text[end] != 0 && text[end] != L'%') end++;
        /* end > i + 1 rules out "%%", which has no name between the signs. The limit of 256 keeps
           the name and its terminator inside name. For "%HOME%" at i = 0, end is 5 and four
           characters are copied. */
        if (text[i] == L'%' && end < length && text[end] == L'%' && end > i + 1 && end - i < 256) {
            char name[256];
            DWORD k;
            /* getenv takes bytes, so units from 0x80 up are replaced by a question mark for the
               lookup. */
            for (k = i + 1; k < end; k++) name[k - i - 1] = (char)(text[k] < 0x80 ? text[k] : '?');
            name[end - i - 1] = 0;
            value = getenv(name);
        }
        if (value != NULL) {
            WCHAR wide[1024];
            /* Length -1 makes the conversion include the terminator in n, and the loop's k + 1 < n
               leaves it out again. */
            int n = MultiByteToWideChar(CP_UTF8, 0, value, -1, wide, 1024);
            int k;
            for (k = 0; k + 1 < n; k++, used++)
                if (used < capacity) out[used] = wide[k];
            i = end + 1;
        } else {
            /* For an unset name only the percent sign is copied, and scanning resumes right after
               it. In "%A%B%" with A unset, the sign after A can thus still open "%B%". */
            if (used < capacity) out[used] = text[i];
            used++;
            i++;
        }
    }
    if (used < capacity) out[used] = 0;
    return used + 1;
}

/* RegGetValueW as Windows documents it: the type filter, expansion of
 * REG_EXPAND_SZ unless RRF_NOEXPAND, and strings always handed back
 * terminated, the terminator counted in the size. */
LSTATUS ProbeShim_RegGetValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName, DWORD flags, LPDWORD type, PVOID data,
                               LPDWORD dataSize)
{
    HKEY opened;
    /* capacity keeps the caller's buffer size, because *dataSize is later overwritten with the
       size of the result. */
    DWORD stored = 0, valueType = REG_NONE, size, capacity = dataSize != NULL ? *dataSize : 0;
    BYTE *bytes = NULL;
    LSTATUS status;
    if (data != NULL && dataSize == NULL) return ERROR_INVALID_PARAMETER;
    status = OpenOrSame(key, subKey, KEY_QUERY_VALUE, &opened);
    if (status != ERROR_SUCCESS) return status;
    status = RegQueryValueExW(opened, valueName, NULL, &valueType, NULL, &stored);
    if (status == ERROR_SUCCESS) {
        /* The two spare bytes hold a terminator if the stored string lacks one. They also keep the
           request above zero for an empty value. */
        bytes = malloc(stored + sizeof(WCHAR));
        status = bytes == NULL ? ERROR_NOT_ENOUGH_MEMORY
                               : RegQueryValueExW(opened, valueName, NULL, &valueType, bytes, &stored);
    }
    CloseIfOpened(opened, key);
    if (status != ERROR_SUCCESS) {
        free(bytes);
        if (type != NULL) *type = REG_NONE;
        /* Clears the caller's whole buffer, not just the part a value would have filled. *dataSize
           keeps its old content on this path. */
        if (data != NULL && (flags & RRF_ZEROONFAILURE)) memset(data, 0, capacity);
        return status;
    }
    size = stored;
    if (IsStringType(valueType)) {
        /* Make it terminated: stored + 2 bytes were allocated. */
        size = stored & ~(DWORD)1;
        /* An odd trailing byte has already been dropped by the rounding. Text "ab" stored as 4
           bytes without a terminator becomes 6, and an empty value becomes 2. Bytes that already
           end in a zero unit keep their size. */
        if (size < sizeof(WCHAR) || bytes[size - 2] != 0 || bytes[size - 1] != 0) {
            bytes[size] = 0;
            bytes[size + 1] = 0;
            size += sizeof(WCHAR);
        }
    }
    if (valueType == REG_EXPAND_SZ && !(flags & RRF_NOEXPAND)) {
        /* First pass, measuring only. The count includes the terminator, so it is at least 1 and
           the buffer below is an exact fit for the second pass. */
        DWORD units = ExpandEnvironment((const WCHAR *)bytes, size / sizeof(WCHAR), NULL, 0);
        BYTE *expanded = malloc(units * sizeof(WCHAR));
        if (expanded == NULL) {
            free(bytes);
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        ExpandEnvironment((const WCHAR *)bytes, size / sizeof(WCHAR), (WCHAR *)expanded, units);
        free(bytes);
        bytes = expanded;
        size = units * sizeof(WCHAR);
        /* Expanded text counts as REG_SZ from here on, both in the type reported and in the flag
           test below. */
        valueType = REG_SZ;
    }
    /* Type and size are stored before the checks below, so the caller learns them even when the
       call then fails. */
    if (type != NULL) *type = valueType;
    if (dataSize != NULL) *dataSize = size;
    if (valueType < 32 && !(flags & (1u << valueType))) {
        status = ERROR_UNSUPPORTED_TYPE;
    } else if (valueType == REG_DWORD && (flags & RRF_RT_ANY) == RRF_RT_REG_DWORD && size != 4) {
        status = 1629; /* ERROR_DATATYPE_MISMATCH */
    }
    if (data != NULL) {
        if (size > capacity) {
            /* Replaces any type error found above. Nothing is copied, and *dataSize already holds
               the size to retry with. */
            status = ERROR_MORE_DATA;
        } else {
            memcpy(data, bytes, size);
        }
        if (status != ERROR_SUCCESS && (flags & RRF_ZEROONFAILURE)) memset(data, 0, capacity);
    }
    free(bytes);
    return status;
}

LSTATUS ProbeShim_RegSetKeyValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName, DWORD type, const void *data,
                                  DWORD dataSize)
{
    HKEY created;
    /* A missing key is created, not reported as an error; an existing one is just opened. */
    LSTATUS status = RegCreateKeyExW(key, subKey, 0, NULL, 0, KEY_SET_VALUE, NULL, &created, NULL);
    if (status != ERROR_SUCCESS) return status;
    status = RegSetValueExW(created, valueName, 0, type, data, dataSize);
    /* The close result is ignored so that the caller gets the outcome of setting the value. */
    RegCloseKey(created);
    return status;
}

LSTATUS ProbeShim_RegDeleteKeyValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName)
{
    HKEY opened;
    /* Opens without creating, so a missing key is an error here, unlike in RegSetKeyValueW.
       Without a subKey the value is deleted from key itself. */
    LSTATUS status = OpenOrSame(key, subKey, KEY_SET_VALUE, &opened);
    if (status != ERROR_SUCCESS) return status;
    status = RegDeleteValueW(opened, valueName);
    CloseIfOpened(opened, key);
    return status;
}

/* There is one registry view on POSIX: the view flags select nothing. */
LSTATUS ProbeShim_RegDeleteKeyExW(HKEY key, LPCWSTR subKey, REGSAM desired, DWORD reserved)
{
    (void)desired;
    (void)reserved;
    return RegDeleteKeyW(key, subKey);
}

/* The key at subKey and all below it; with no subkey named, everything in
 * the key but the key itself, as SHDeleteKeyW with an empty name. */
LSTATUS ProbeShim_RegDeleteTreeW(HKEY key, LPCWSTR subKey)
{
    /* Null and the empty name both reach the layer as an empty string, so it never sees a null
       name from here. */
    return SHDeleteKeyW(key, IsEmpty(subKey) ? L"" : subKey);
}

/* Deletes the key unless it has subkeys; its values do not keep it (as
 * observed; Windows is not known to differ). */
LSTATUS ProbeShim_SHDeleteEmptyKeyW(HKEY key, LPCWSTR subKey)
{
    HKEY opened;
    DWORD subkeys = 0;
    LSTATUS status = RegOpenKeyExW(key, subKey, 0, KEY_READ, &opened);
    if (status != ERROR_SUCCESS) return status;
    status = RegQueryInfoKeyW(opened, NULL, NULL, NULL, &subkeys, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
    /* Closed before the status is looked at, so a failed query does not leak the handle, and
       before the delete, so this function holds no handle to the key by then. */
    RegCloseKey(opened);
    if (status != ERROR_SUCCESS) return status;
    if (subkeys != 0) return ERROR_KEY_HAS_CHILDREN;
    return RegDeleteKeyW(key, subKey);
}

/* Passes on what the layer's query returns, without the type filter and expansion that
   RegGetValueW adds. */
LSTATUS ProbeShim_SHGetValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName, LPDWORD type, void *data,
                              LPDWORD dataSize)
{
    HKEY opened;
    LSTATUS status = OpenOrSame(key, subKey, KEY_QUERY_VALUE, &opened);
    if (status != ERROR_SUCCESS) return status;
    status = RegQueryValueExW(opened, valueName, NULL, type, data, dataSize);
    CloseIfOpened(opened, key);
    return status;
}

/* Shares RegSetKeyValueW's path, so a missing subKey is created here too. */
LSTATUS ProbeShim_SHSetValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName, DWORD type, const void *data,
                              DWORD dataSize)
{
    return ProbeShim_RegSetKeyValueW(key, subKey, valueName, type, data, dataSize);
}

/* Removes the value only; the key stays even if that was its last one. */
LSTATUS ProbeShim_SHDeleteValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName)
{
    return ProbeShim_RegDeleteKeyValueW(key, subKey, valueName);
}
