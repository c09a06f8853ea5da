// INI text parser. The text is rewritten in place: terminators go where a
// name or value ends, and the document's names and values point into the
// text. Error messages carry the offending line as the text then holds it,
// which is why each failure first writes a terminator at the line's end.

#include "core/ini_parser.h"

#include "core/setting_value.h"
#include "errors/error_report.h"

namespace {

constexpr WCHAR kSecretKeyNotice[] = WSTR("Got SECRET but couldn't extract!");

inline bool isBlank(WCHAR character) {
    return character == WSTR(' ') || character == WSTR('\t');
}

inline bool isLineEnd(WCHAR character) {
    return character == WSTR('\r') || character == WSTR('\n');
}

// A line ends at CR, LF or the end of the text.
inline bool endsLine(WCHAR character) {
    return character == 0 || isLineEnd(character);
}

WCHAR* skipLineEnds(WCHAR* position) {
    while (isLineEnd(*position)) {
        ++position;
    }
    return position;
}

WCHAR* skipBlanks(WCHAR* position) {
    while (isBlank(*position)) {
        ++position;
    }
    return position;
}

WCHAR* findLineEnd(WCHAR* position) {
    while (!endsLine(*position)) {
        ++position;
    }
    return position;
}

// Overwrites the blanks before end (back to start) with NUL and returns the
// new end of the text that begins at start.
WCHAR* trimTrailingBlanks(WCHAR* start, WCHAR* end) {
    while (end > start && isBlank(end[-1])) {
        --end;
        *end = 0;
    }
    return end;
}

size_t textLength(const WCHAR* text) {
    size_t length = 0;
    while (text[length] != 0) {
        ++length;
    }
    return length;
}

// Reads the header line that starts at the '[' at *position. On success
// *name is the trimmed section name and *position the end of the header
// line; the result is 0 or the recorded error, *position then unchanged.
int32_t readSectionHeader(WCHAR** position, WCHAR** name) {
    WCHAR* open = *position;
    WCHAR* lineEnd = findLineEnd(open);
    WCHAR* close = open + 1;
    while (close < lineEnd && *close != WSTR(']')) {
        ++close;
    }
    if (close == lineEnd) {
        *lineEnd = 0;
        return ErrorReport_record(ZEL_ERROR_HEADER_WITHOUT_CLOSE, ERROR_WCSTRING(open));
    }
    *close = 0;
    WCHAR* nameStart = skipBlanks(open + 1);
    WCHAR* nameEnd = trimTrailingBlanks(nameStart, close);

    WCHAR* rest = skipBlanks(close + 1);
    if (rest != lineEnd && *rest != WSTR(';')) {
        *lineEnd = 0;
        // The message shows the header as it was written, up to its ']'.
        *nameEnd = WSTR(']');
        return ErrorReport_record(ZEL_ERROR_TEXT_AFTER_HEADER, ERROR_WCSTRING(nameStart - 1));
    }
    if (nameStart == nameEnd) {
        return ErrorReport_record(ZEL_ERROR_TEXT_OUTSIDE_SECTION, ERROR_STRING("[]"));
    }
    *name = nameStart;
    *position = lineEnd;
    return 0;
}

// Of the entries named like name (without regard to case), the one that
// comes last in the text: the repetition a message points at.
const WCHAR* laterOfEqualNames(const Dictionary* entries, const WCHAR* name) {
    const uint32_t hash = NameHash(name);
    const WCHAR* later = name;
    for (uint32_t index = 0; index < Dictionary_count(entries); ++index) {
        const DictEntry* entry = Dictionary_at(entries, index);
        if (entry->hash == hash && entry->name > later && _wcsicmp(entry->name, name) == 0) {
            later = entry->name;
        }
    }
    return later;
}

}  // namespace

IniDocument* IniDocument_create(void) {
    auto* document = static_cast<IniDocument*>(Memory_allocate(sizeof(IniDocument)));
    if (document == nullptr) {
        return nullptr;
    }
    document->textLength = 0;
    document->errorOffset = 0;
    if (Dictionary_initialize(document) == 0) {
        Memory_free(document);
        return nullptr;
    }
    return document;
}

int32_t IniDocument_parse(IniDocument** document, WCHAR* text) {
    *document = IniDocument_create();
    if (*document == nullptr) {
        return ErrorReport_record(ZEL_ERROR_OUT_OF_MEMORY);
    }
    (*document)->textLength = textLength(text);

    int32_t result = 0;
    WCHAR* position = text;
    for (;;) {
        position = skipBlanks(skipLineEnds(position));
        if (*position == WSTR('[')) {
            WCHAR* name = nullptr;
            const int32_t headerResult = readSectionHeader(&position, &name);
            if (headerResult != 0) {
                (*document)->errorOffset = static_cast<size_t>(position - text);
                return headerResult;
            }
            result = IniDocument_parseSection(*document, name, &position);
            if (result != 0) {
                (*document)->errorOffset = static_cast<size_t>(position - text);
                break;
            }
        } else if (*position == WSTR(';') || isLineEnd(*position)) {
            position = findLineEnd(position);
        } else if (*position == 0) {
            break;
        } else {
            *findLineEnd(position) = 0;
            (*document)->errorOffset = static_cast<size_t>(position - text);
            return ErrorReport_record(ZEL_ERROR_TEXT_OUTSIDE_SECTION, ERROR_WCSTRING(position));
        }
    }

    Dictionary_sort(*document);
    const WCHAR* duplicate = Dictionary_findDuplicate(*document);
    if (duplicate != nullptr) {
        (*document)->errorOffset = static_cast<size_t>(laterOfEqualNames(*document, duplicate) - text);
        return ErrorReport_record(ZEL_ERROR_DUPLICATE_SECTION, ERROR_WCSTRING(duplicate));
    }
    return result;
}

int32_t IniDocument_parseSection(Dictionary* sections, WCHAR* name, WCHAR** position) {
    Dictionary* keys = Dictionary_createLazy();
    if (keys == nullptr) {
        return ErrorReport_record(ZEL_ERROR_OUT_OF_MEMORY);
    }
    if (Dictionary_append(sections, DictEntry{NameHash(name), name, keys}) == 0) {
        Dictionary_destroy(&keys);
        return ErrorReport_record(ZEL_ERROR_OUT_OF_MEMORY);
    }

    WCHAR* cursor = *position;
    while (*cursor != 0 && *cursor != WSTR('[')) {
        cursor = skipLineEnds(cursor);
        WCHAR* lineEnd = findLineEnd(cursor);
        cursor = skipBlanks(cursor);
        if (cursor == lineEnd) {
            continue;
        }
        if (*cursor == WSTR('[')) {
            break;
        }
        if (*cursor == WSTR(';')) {
            cursor = lineEnd;
            continue;
        }

        WCHAR* equals = cursor;
        while (equals < lineEnd && *equals != WSTR('=')) {
            ++equals;
        }
        if (equals == lineEnd) {
            *lineEnd = 0;
            *position = cursor;
            return ErrorReport_record(ZEL_ERROR_KEY_WITHOUT_EQUALS, ERROR_WCSTRING(cursor));
        }
        *equals = 0;
        WCHAR* key = cursor;
        trimTrailingBlanks(key, equals);
        const uint32_t hash = NameHash(key);

        WCHAR* nextLine = lineEnd;
        if (*lineEnd != 0) {
            *lineEnd = 0;
            nextLine = lineEnd + 1;
        }
        WCHAR* value = skipBlanks(equals + 1);
        trimTrailingBlanks(value, lineEnd);

        if (IsSecretSettingName(key)) {
            // Only the fact is reported; the value never leaves the document.
            OutputDebugStringW(kSecretKeyNotice);
        }
        if (Dictionary_append(keys, DictEntry{hash, key, value}) == 0) {
            *position = key;
            return ErrorReport_record(ZEL_ERROR_OUT_OF_MEMORY);
        }
        cursor = nextLine;
    }

    Dictionary_sort(keys);
    *position = cursor;
    const WCHAR* duplicate = Dictionary_findDuplicate(keys);
    if (duplicate != nullptr) {
        *position = const_cast<WCHAR*>(laterOfEqualNames(keys, duplicate));
        return ErrorReport_record(ZEL_ERROR_DUPLICATE_KEY, ERROR_WCSTRING(name), ERROR_WCSTRING(duplicate));
    }
    return 0;
}

void IniDocument_destroy(Dictionary** document) {
    if (document == nullptr || *document == nullptr) {
        return;
    }
    const uint32_t count = Dictionary_count(*document);
    for (uint32_t index = 0; index < count; ++index) {
        auto* keys = static_cast<Dictionary*>(Dictionary_at(*document, index)->value);
        Dictionary_destroy(&keys);
    }
    Dictionary_destroy(document);
}

void IniDocument_destroy(IniDocument** document) {
    if (document == nullptr || *document == nullptr) {
        return;
    }
    Dictionary* sections = *document;
    IniDocument_destroy(&sections);
    *document = nullptr;
}
