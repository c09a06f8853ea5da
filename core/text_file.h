// Text files and encodings: loading an INI file into an IniDocument, and the
// conversions between the system's UTF-16 text and narrow text in the ANSI
// code page (file paths, console and file output).
//
// Every buffer that held a file's bytes or its decoded text is overwritten
// with zeros before it is freed, on success and on failure alike.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/ini_parser.h"
#include "platform/zel_platform.h"

// Files whose content as read reaches this size are refused (error 2301,
// whose argument is the limit in kilobytes, 10240).
inline constexpr uint32_t TEXT_FILE_SIZE_LIMIT = 10240000;
inline constexpr int32_t TEXT_FILE_SIZE_LIMIT_KB = 10240;
// Size of each narrow path buffer; a joined path holds at most 255 bytes.
inline constexpr int32_t TEXT_FILE_PATH_BUFFER_SIZE = 256;
// Zero bytes that TextFile_readAll puts after a file's data.
inline constexpr uint32_t TEXT_FILE_TERMINATOR_SIZE = 4;

// Loads directory + fileName (joined as given: the directory ends in a path
// separator or is empty) and parses it. The bytes are read as UTF-8 when
// they are valid UTF-8, else as ANSI text (no byte-order mark is looked
// for: a UTF-8 one reads as text outside a section). Bytes that are text in
// neither fail with 2302 and the joined path as the message's argument. Returns 0 with *document
// and *text owned by the caller, who releases both with IniDocument_release.
// Fails with 2306 (cannot open), 2301, 2302, 2307 or a parse error, recorded
// as the thread's error message (2306 only when the open itself failed). On
// every failure *text is none (the text is already zeroed and freed);
// *document is a partial document to destroy when the parse failed and is
// left untouched otherwise.
int32_t IniDocument_load(const WCHAR* directory, const WCHAR* fileName, IniDocument** document, WCHAR** text);

// Destroys *document (when not none) and zeroes and frees *text (when not
// none) over the whole length it had before parsing; sets both to none. The
// text's extent is known only from its document, so a text is released
// together with the document parsed from it.
void IniDocument_release(IniDocument** document, WCHAR** text);

// The 1-based line of directory + fileName, decoded as IniDocument_load
// decodes it, on which the character at offset lies (an IniDocument's
// errorOffset, or a name's or value's distance from its text). 0 when the
// file cannot be read again. Leaves the thread's error message as it was.
uint32_t TextFile_lineOf(const WCHAR* directory, const WCHAR* fileName, size_t offset);

// The offsets at which the lines of directory + fileName begin, decoded as
// IniDocument_load decodes it (the first is 0; CR LF, a lone CR and a lone
// LF each end a line): a new array of *count offsets, freed with
// Memory_free, or none (*count 0) when the file cannot be read again or
// memory runs out. Leaves the thread's error message as it was.
size_t* TextFile_lineStarts(const WCHAR* directory, const WCHAR* fileName, uint32_t* count);

// The 1-based line, among count line starts (TextFile_lineStarts), on which
// the character at offset lies; 0 without line starts.
uint32_t Text_lineOfOffset(const size_t* starts, uint32_t count, size_t offset);

// The 1-based line of text on which the character at offset lies; CR LF,
// a lone CR and a lone LF each end a line.
uint32_t Text_lineAt(const WCHAR* text, size_t offset);

// Joins directory + fileName in narrow text into path (size bytes) as
// TextFile_open does. False when a name does not convert or the joined
// path exceeds 255 bytes or size - 1.
bool TextFile_joinPath(const WCHAR* directory, const WCHAR* fileName, char* path, size_t size);

// Opens directory + fileName (no separator inserted) with fopen and mode.
// Returns the open file (the caller fcloses it), or none: when a name does
// not convert to narrow text or the joined path exceeds 255 bytes (nothing
// recorded), or when the open fails (2306 recorded with the joined path).
FILE* TextFile_open(const WCHAR* directory, const WCHAR* fileName, const char* mode);

// Reads the rest of file into a new buffer: the bytes read followed by four
// zero bytes. Returns 0 with *bytes (owned by the caller, who zeroes it with
// Memory_secureZero over *size bytes before freeing it) and *size (the data
// plus the four zero bytes). Fails with 2301 (content as read reaches
// 10,240,000 bytes), 2302 (memory) or 2307 (read error), recorded as the
// thread's error message; *bytes and *size are then untouched and no copy of
// the data is left in freed memory.
int32_t TextFile_readAll(FILE* file, char** bytes, uint32_t* size);

// A new NUL-terminated UTF-16 text decoded from the NUL-terminated narrow
// text in codePage (CP_ACP for the ANSI code page), or none when the text is
// not valid in the code page or memory runs out. The caller frees it with
// Memory_free.
WCHAR* Text_toWide(const char* text, UINT codePage);

// Converts text to the ANSI code page into buffer (size bytes). Returns the
// bytes written including the terminator, or 0 when the text does not fit
// or cannot be converted. The buffer's last byte is NUL whatever the
// outcome, so a text that does not fit leaves its beginning, cut to at most
// size - 1 bytes. Characters missing from the code page become its default
// character.
int32_t Text_toNarrow(const WCHAR* text, char* buffer, int32_t size);
