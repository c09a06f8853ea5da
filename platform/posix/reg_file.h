// Reading and writing of hive files in the registry editor's .reg text
// format.
//
// Written: UTF-8 without byte-order mark, LF line ends; the header line, a
// blank line, then one block per key (the root's full name and the key's
// path in brackets, its values one a line, a blank line), keys in registry
// order with a parent before its children, values in their stored order.
// REG_SZ is quoted when the quoted form holds it exactly, REG_DWORD of four
// bytes is `dword:`, everything else is `hex(N):` bytes wrapped as the
// registry editor wraps them.
//
// Read: UTF-8 (with or without byte-order mark) or UTF-16LE with byte-order
// mark, or under the REGEDIT4 header text in the ANSI code page (whose
// bytes are also what hex(2) and hex(7) data hold there); LF, CR LF or CR
// line ends; comment and blank lines, also between the lines of a
// continued value; `[-key]` and `"name"=-` deletions. Reading is strict:
// the layer writes a hive back from what it read, so whatever the registry
// editor would skip or store differently (a line it does not understand, a
// value under a deletion, a continued value whose next line is not more
// bytes, a backslash not after a comma, an unknown escape) makes the whole
// file corrupt at the line at fault rather than being dropped.
#pragma once

#include "platform/posix/hive.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// Where and why a hive file could not be read.
struct RegFileError {
    size_t line = 0;  // 1-based; 0 when the whole file is at fault
    const char* reason = "";
};

// Parses the bytes of a hive file whose keys lie under the root named
// rootName (e.g. u"HKEY_LOCAL_MACHINE"; its usual short form is accepted
// too) into root, which should be empty. An empty file is an empty hive.
// Returns true, or false with *error set; root is then partly filled and
// should be thrown away. Throws only std::bad_alloc.
bool RegFile_parse(std::string_view bytes, std::u16string_view rootName, HiveKey& root, RegFileError* error);

// Appends the .reg text of the tree below root to text. Throws only
// std::bad_alloc.
void RegFile_format(const HiveKey& root, std::u16string_view rootName, std::string& text);

// The same text handed to write in pieces of at least pieceBytes (whole key
// blocks; the last piece may be shorter), so that a large hive is written
// without holding its whole text. Returns true, or false as soon as write
// returns false (the rest is not formatted). Throws only std::bad_alloc.
bool RegFile_formatPieces(const HiveKey& root, std::u16string_view rootName, size_t pieceBytes,
                          const std::function<bool(std::string_view)>& write);
