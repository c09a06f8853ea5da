// Registry helpers: reading a key's string values into a Dictionary, a key's
// subkeys into a Dictionary of such Dictionaries (the shape of an INI
// document), writing that shape back, making sure a key exists, walking a
// key's subkeys or values with a visitor, and reading single values.
//
// Every result is a Windows error number: 0 for success, the registry
// function's own error unchanged, 8 when an allocation fails, 11 when a
// single value has the wrong type, 234 when a name or value is too large for
// the buffers below. The end of an enumeration (259) is never returned.
// Nothing here records a thread error message; callers report.
#pragma once

#include <cstdint>

#include "platform/zel_platform.h"

struct Dictionary;
struct StringPool;

// Buffer limits: names of up to 2047 characters (a buffer of 2048 with its
// terminator) and data of up to 4096 bytes (string data of up to 2047
// characters with its terminator).
constexpr DWORD REGISTRY_NAME_CHARACTERS = 2048;
constexpr DWORD REGISTRY_DATA_BYTES = 4096;

// The result for a single value of the wrong type (ERROR_BAD_FORMAT).
constexpr int32_t REGISTRY_ERROR_WRONG_TYPE = 11;

// Called with each subkey (opened with read access and closed after the
// call), its name and the context. 0 goes on; any other number ends the walk
// and becomes its result. The visitor may delete the subkey it receives.
typedef int32_t (*RegistrySubkeyVisitor)(HKEY subkey, const WCHAR* name, void* context);

// Called with the key, the value's type, name and data (up to 4096 bytes as
// stored, always followed by at least four zero bytes, so string data ends in
// two NUL characters; the length is not passed) and the context. 0 goes on;
// any other number ends the walk and becomes its result.
typedef int32_t (*RegistryValueVisitor)(HKEY key, DWORD type, const WCHAR* name, const BYTE* data, void* context);

// Reads the REG_SZ values of parent\name into a new Dictionary sorted by
// NameHash (value name -> value text, both copied into pool); values of
// other types are skipped. On failure *values is none: a partial Dictionary
// is never handed out (strings already copied stay in the pool).
int32_t Registry_readValues(HKEY parent, const WCHAR* name, Dictionary** values, StringPool* pool);

// Reads the subkeys of parent\name one level deep into a new Dictionary
// sorted by NameHash (subkey name -> the Dictionary Registry_readValues builds
// for it), freed with IniDocument_destroy. When parent\name cannot be opened
// *subkeys is left untouched; on any later failure it is none.
int32_t Registry_readSubkeys(HKEY parent, const WCHAR* name, Dictionary** subkeys, StringPool* pool);

// Registry_readSubkeys, handing visitor each subkey once its values are
// read, while it is still open for reading, under its name as copied into
// pool, in enumeration order. A nonzero result of the visitor ends the read
// with that result, *subkeys then none.
int32_t Registry_readSubkeysVisiting(HKEY parent, const WCHAR* name, Dictionary** subkeys, StringPool* pool,
                                     RegistrySubkeyVisitor visitor, void* context);

// Reads every subkey of a key open with read access as
// Registry_readSubkeys does, failing alike, but keeps only the string
// values of the subkey named keep (without regard to the case of A-Z):
// *values is their Dictionary, as Registry_readValues builds it, or none
// when there is no such subkey or on failure.
int32_t Registry_readSubkeyOf(HKEY key, const WCHAR* keep, Dictionary** values, StringPool* pool);

// Creates parent\path (and its missing parents) unless it exists.
int32_t Registry_ensureKey(HKEY parent, const WCHAR* path);

// 0 when the registry takes path as a key path below a key: 161 when it
// starts with a backslash, 87 when one of its names (between backslashes)
// has more than 255 characters.
int32_t Registry_checkKeyPath(const WCHAR* path);

// Checks that an INI-document-shaped Dictionary can be written as
// Registry_writeDocument writes it and read back whole: 0; 234 when a
// section name, key or value could not be read back through the buffers
// above; 87 or 161 when a section name is a key path the registry refuses
// (Registry_checkKeyPath). When offender is given it
// receives the name or text at fault (a pointer into the document), or none.
int32_t Registry_checkDocument(const Dictionary* document, const WCHAR** offender);

// Writes an INI-document-shaped Dictionary (section -> Dictionary of key ->
// value text) below parent\path: one subkey per section, one REG_SZ value per
// key. Values and subkeys that the document does not name are left as they
// are. The whole document is checked first with Registry_checkDocument, and
// nothing is written when that fails (its result is the result). Each
// section written advances the progress under way (core/progress.h).
int32_t Registry_writeDocument(const Dictionary* document, HKEY parent, const WCHAR* path);

// Visits every subkey that key has when the walk begins, in enumeration
// order, also when the visitor deletes the subkey it receives. A subkey that
// can no longer be opened ends the walk with the open's error.
int32_t Registry_forEachSubkey(HKEY key, RegistrySubkeyVisitor visitor, void* context);

// Visits the values of key (opened with KEY_QUERY_VALUE) in enumeration order.
int32_t Registry_forEachValue(HKEY key, RegistryValueVisitor visitor, void* context);

// Reads the REG_DWORD value name of key into *number. A value of another type
// gives 11; *number is changed only on success.
int32_t Registry_queryDword(DWORD* number, HKEY key, const WCHAR* name);

// Reads the string value name of key; *type is set to 0, then receives the
// value's type from the query. No data, or a REG_SZ or REG_MULTI_SZ holding only
// its terminator, gives 0 with *text none. Another type than REG_SZ gives 11.
// A REG_SZ is copied into pool: *text is the copy and *present becomes 1, the
// only place it is written. On a query error *text and *present are
// untouched.
int32_t Registry_queryString(HKEY key, const WCHAR* name, StringPool* pool, WCHAR** text, int32_t* present,
                             DWORD* type);
