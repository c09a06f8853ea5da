// INI text parser: turns the UTF-16 text of an INI file into an IniDocument,
// a Dictionary of sections whose values are Dictionaries of keys whose
// values are UTF-16 texts.
//
// The parse works in place: it writes terminators into the text, and every
// section name, key and value of the document points into it. The text must
// therefore be writable and outlive the document; the document never frees
// it. Every failure is returned as one of the system's error numbers and
// recorded as the thread's error message.
//
// Syntax: lines end at any run of CR and LF; blanks are space and tab.
// "[name]" opens a section (a ';' comment may follow), "key = value" adds a
// key (the value is the rest of the line, trimmed, with no comments, quotes
// or escapes); blank lines and lines starting with ';' are skipped.
#pragma once

#include <cstdint>

#include "core/dictionary.h"
#include "platform/zel_platform.h"

// The sections of a parsed INI file: a Dictionary whose entries are
// (NameHash(section), section name, Dictionary* of keys), each key entry
// (NameHash(key), key, WCHAR* value). Both levels are sorted when a parse
// succeeds, so Dictionary_find and Dictionary_at apply to a document as they
// do to any Dictionary.
struct IniDocument : Dictionary {
    // Characters of the text before the parse wrote terminators into it: the
    // extent its owner zeroes before freeing it (IniDocument_release in
    // core/text_file.h). 0 for a document that was not parsed.
    size_t textLength;
    // After a failed parse: the offset in characters from the start of the
    // text of the line or name the error is about (the later one of two
    // equal names), so that a message can give the line. 0 otherwise.
    size_t errorOffset;
};

// An empty document (no sections), or none when memory runs out. Records no
// error. Destroyed with IniDocument_destroy.
IniDocument* IniDocument_create(void);

// Parses text (NUL-terminated, writable) into a new document stored in
// *document before any line is read. Returns 0, or 2302 (memory), 2308,
// 2309, 2310, 2311, 2313 or 2314 for the first error in the text, recorded
// as the thread's error message, with (*document)->errorOffset where it
// lies. After a failure *document holds the
// sections read so far (none only when the document itself could not be
// made, with 2302) and the text is partly rewritten: the caller destroys
// the document and does nothing else with it.
int32_t IniDocument_parse(IniDocument** document, WCHAR* text);

// IniDocument_parse of a text whose length is known: text[length] is its
// first NUL.
int32_t IniDocument_parseText(IniDocument** document, WCHAR* text, size_t length);

// The inner step of IniDocument_parse: appends a section named name to
// sections and reads its key lines from *position up to the next '[' that
// starts a line or the end of the text, where *position is left. Returns 0,
// 2302, 2308 or 2314 (recorded as the thread's error message); after a
// failure *position is where the error lies.
int32_t IniDocument_parseSection(Dictionary* sections, WCHAR* name, WCHAR** position);

// Destroys each section's key Dictionary, then the document, and sets
// *document to none. Never touches the text the document points into: its
// owner zeroes and frees it afterwards. *document must exist.
void IniDocument_destroy(IniDocument** document);
// The same for any Dictionary of key Dictionaries (a registry key's subkeys
// read into a Dictionary have the shape of a document).
void IniDocument_destroy(Dictionary** document);
