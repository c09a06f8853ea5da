// INI text parser. The text is rewritten in place: terminators go where a
// name or value ends, and the document's names and values point into the
// text. Error messages carry the offending line as the text then holds it,
// which is why each failure first writes a terminator at the line's end.

#include "core/ini_parser.h"

#include "core/setting_value.h"
#include "errors/error_report.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr WCHAR kSecretKeyNotice[] = WSTR("Got SECRET but couldn't extract!");

inline bool isBlank(WCHAR character) {
    return character == WSTR(' ') || character == WSTR('\t');
}

inline bool isLineEnd(WCHAR character) {
    return character == WSTR('\r') || character == WSTR('\n');
}

// One bit for each code unit below 64 that stops a scan.
constexpr uint64_t unitBit(WCHAR unit) {
    return uint64_t{1} << unit;
}
constexpr uint64_t kLineEndUnits = unitBit(0) | unitBit(WSTR('\n')) | unitBit(WSTR('\r'));

inline bool isAmong(WCHAR character, uint64_t units) {
    return character < 64 && ((units >> character) & 1u) != 0;
}

// A line ends at CR, LF or the end of the text.
inline bool endsLine(WCHAR character) {
    return isAmong(character, kLineEndUnits);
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

// The first unit from position on that is one of stops, where end, which
// holds the text's terminator (always one of stops), is the last unit that
// may be read. Eight units at a time where SSE2 is at hand (every x86-64):
// a load spends most of its parse scanning lines for a few kinds of unit.
template <WCHAR... stops>
WCHAR* scanFor(WCHAR* position, const WCHAR* end) {
#if defined(__SSE2__)
    constexpr int kLanes = static_cast<int>(sizeof(__m128i) / sizeof(WCHAR));
    while (end - position >= kLanes) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(position));
        const __m128i found = (... | _mm_cmpeq_epi16(block, _mm_set1_epi16(static_cast<short>(stops))));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(found));
        if (mask != 0) {
            return position + __builtin_ctz(mask) / 2;
        }
        position += kLanes;
    }
#else
    static_cast<void>(end);
#endif
    while (((*position != stops) && ...)) {
        ++position;
    }
    return position;
}

WCHAR* findLineEnd(WCHAR* position, const WCHAR* end) {
    return scanFor<0, WSTR('\n'), WSTR('\r')>(position, end);
}

// The first '=' of the line at position, or the line's end.
WCHAR* findEqualsOrLineEnd(WCHAR* position, const WCHAR* end) {
    return scanFor<0, WSTR('\n'), WSTR('\r'), WSTR('=')>(position, end);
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

// Whether the key from start to end may be a password setting's name:
// every such name ends in "Password", and no other code unit folds to 'd'.
// The names themselves are compared only for keys that pass.
inline bool maybeSecret(const WCHAR* start, const WCHAR* end) {
    return end - start >= 8 && (end[-1] | 0x20) == WSTR('d');
}

// A growing array of what a parse gathers: a section's key entries
// before its Dictionary is made with room for exactly them, and the sort
// keys of the sections.
template <typename Item>
struct Gathered {
    Item* items = nullptr;
    uint32_t count = 0;
    uint32_t capacity = 0;

    Gathered() = default;
    Gathered(const Gathered&) = delete;
    Gathered& operator=(const Gathered&) = delete;
    ~Gathered() { Memory_free(items); }

    // False when memory runs out; the items gathered stay.
    bool append(const Item& item) {
        if (count == capacity) {
            const uint32_t grown = capacity == 0 ? 64 : capacity * 2;
            if (grown < capacity) {
                return false;
            }
            void* moved = Memory_reallocate(items, static_cast<size_t>(grown) * sizeof(Item));
            if (moved == nullptr) {
                return false;
            }
            items = static_cast<Item*>(moved);
            capacity = grown;
        }
        items[count++] = item;
        return true;
    }
};

using KeyScratch = Gathered<DictEntry>;

// Reads the header line that starts at the '[' at *position. On success
// *name is the trimmed section name and *position the end of the header
// line; the result is 0 or the recorded error, *position then unchanged.
int32_t readSectionHeader(WCHAR** position, WCHAR** name, const WCHAR* end) {
    WCHAR* open = *position;
    WCHAR* lineEnd = findLineEnd(open, end);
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

namespace {

// The keys of one section: IniDocument_parseSection's work, with the
// gathering array kept from one section to the next.
int32_t readSection(Dictionary* sections, WCHAR* name, WCHAR** position, const WCHAR* end, KeyScratch* scratch) {
    WCHAR* const headerEnd = *position;
    scratch->count = 0;
    int32_t result = 0;
    WCHAR* cursor = *position;
    while (*cursor != 0 && *cursor != WSTR('[')) {
        // Blanks never end a line, so the line ends where it would have
        // ended before them.
        cursor = skipBlanks(skipLineEnds(cursor));
        if (endsLine(*cursor)) {
            continue;
        }
        if (*cursor == WSTR('[')) {
            break;
        }
        if (*cursor == WSTR(';')) {
            cursor = findLineEnd(cursor, end);
            continue;
        }

        WCHAR* equals = findEqualsOrLineEnd(cursor, end);
        if (*equals != WSTR('=')) {
            *equals = 0;
            *position = cursor;
            result = ErrorReport_record(ZEL_ERROR_KEY_WITHOUT_EQUALS, ERROR_WCSTRING(cursor));
            break;
        }
        *equals = 0;
        WCHAR* key = cursor;
        const WCHAR* keyEnd = trimTrailingBlanks(key, equals);

        WCHAR* value = skipBlanks(equals + 1);
        WCHAR* lineEnd = findLineEnd(value, end);
        WCHAR* nextLine = lineEnd;
        if (*lineEnd != 0) {
            *lineEnd = 0;
            nextLine = lineEnd + 1;
        }
        trimTrailingBlanks(value, lineEnd);

        if (maybeSecret(key, keyEnd) && IsSecretSettingName(key)) {
            // Only the fact is reported; the value never leaves the document.
            OutputDebugStringW(kSecretKeyNotice);
        }
        if (!scratch->append(DictEntry{NameHash(key), key, value})) {
            *position = key;
            result = ErrorReport_record(ZEL_ERROR_OUT_OF_MEMORY);
            break;
        }
        cursor = nextLine;
    }

    // A section that failed still joins the document with the keys read
    // before the failure, so that the document holds what was read.
    Dictionary* keys = Dictionary_createFrom(scratch->items, scratch->count);
    if (keys == nullptr || Dictionary_append(sections, DictEntry{NameHash(name), name, keys}) == 0) {
        Dictionary_destroy(&keys);
        // Memory ran out whatever the keys gave: a fault in keys that the
        // document will not hold is not reported, and the sections before
        // this one are still checked for a duplicate, which comes first.
        if (result == 0) {
            *position = headerEnd;
        }
        return ErrorReport_record(ZEL_ERROR_OUT_OF_MEMORY);
    }
    if (result != 0) {
        return result;
    }

    *position = cursor;
    if (Dictionary_sortKeyed(keys) == 0) {
        return ErrorReport_record(ZEL_ERROR_OUT_OF_MEMORY);
    }
    const WCHAR* duplicate = Dictionary_findDuplicate(keys);
    if (duplicate != nullptr) {
        *position = const_cast<WCHAR*>(laterOfEqualNames(keys, duplicate));
        return ErrorReport_record(ZEL_ERROR_DUPLICATE_KEY, ERROR_WCSTRING(name), ERROR_WCSTRING(duplicate));
    }
    return 0;
}

}  // namespace

int32_t IniDocument_parse(IniDocument** document, WCHAR* text) {
    return IniDocument_parseText(document, text, textLength(text));
}

int32_t IniDocument_parseText(IniDocument** document, WCHAR* text, size_t length) {
    *document = IniDocument_create();
    if (*document == nullptr) {
        return ErrorReport_record(ZEL_ERROR_OUT_OF_MEMORY);
    }
    (*document)->textLength = length;
    const WCHAR* const end = text + length;

    KeyScratch scratch;
    Gathered<DictionaryKey> sectionKeys;
    int32_t result = 0;
    WCHAR* position = text;
    for (;;) {
        position = skipBlanks(skipLineEnds(position));
        if (*position == WSTR('[')) {
            WCHAR* name = nullptr;
            const int32_t headerResult = readSectionHeader(&position, &name, end);
            if (headerResult != 0) {
                (*document)->errorOffset = static_cast<size_t>(position - text);
                return headerResult;
            }
            result = readSection(*document, name, &position, end, &scratch);
            // The section's key is made while its name is at hand; the
            // sections are sorted by their keys at the end.
            const uint32_t sections = Dictionary_count(*document);
            if (sections > sectionKeys.count &&
                !sectionKeys.append(DictionaryKey_make(Dictionary_at(*document, sections - 1), sections - 1))) {
                return ErrorReport_record(ZEL_ERROR_OUT_OF_MEMORY);
            }
            if (result != 0) {
                (*document)->errorOffset = static_cast<size_t>(position - text);
                break;
            }
        } else if (*position == WSTR(';') || isLineEnd(*position)) {
            position = findLineEnd(position, end);
        } else if (*position == 0) {
            break;
        } else {
            *findLineEnd(position, end) = 0;
            (*document)->errorOffset = static_cast<size_t>(position - text);
            return ErrorReport_record(ZEL_ERROR_TEXT_OUTSIDE_SECTION, ERROR_WCSTRING(position));
        }
    }

    const WCHAR* duplicate = Dictionary_sortByKeys(*document, sectionKeys.items);
    if (duplicate != nullptr) {
        (*document)->errorOffset = static_cast<size_t>(laterOfEqualNames(*document, duplicate) - text);
        return ErrorReport_record(ZEL_ERROR_DUPLICATE_SECTION, ERROR_WCSTRING(duplicate));
    }
    return result;
}

int32_t IniDocument_parseSection(Dictionary* sections, WCHAR* name, WCHAR** position) {
    KeyScratch scratch;
    return readSection(sections, name, position, *position + textLength(*position), &scratch);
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
