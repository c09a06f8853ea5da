// What the INI fuzz targets require of a parsed document: every name and
// value lies inside the text it was parsed from, both levels are sorted and
// searchable, names are trimmed and hold no line end, no two sections or
// keys share a name; and when two documents hold the same sections, keys
// and values in the same order.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/ini_parser.h"

namespace zelfuzz {

inline void Require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "INI document property broken: %s\n", what);
        std::abort();
    }
}

inline void RequireName(const WCHAR* name, const WCHAR* begin, const WCHAR* end) {
    Require(name >= begin && name < end, "a name or value lies in the text");
    const WCHAR* last = name;
    for (; *last != 0; ++last) {
        Require(last < end, "a name or value ends in the text");
        Require(*last != u'\r' && *last != u'\n', "no line end in a name or value");
    }
    if (last != name) {
        Require(last[-1] != u' ' && last[-1] != u'\t', "a name or value ends trimmed");
        Require(name[0] != u' ' && name[0] != u'\t', "a name or value starts trimmed");
    }
}

inline void RequireSearchable(const Dictionary* dictionary) {
    const uint32_t count = Dictionary_count(dictionary);
    for (uint32_t index = 0; index < count; ++index) {
        const DictEntry* entry = Dictionary_at(dictionary, index);
        Require(entry->hash == NameHash(entry->name), "an entry's hash is its name's");
        Require(index == 0 || Dictionary_at(dictionary, index - 1)->hash <= entry->hash, "entries sorted by hash");
        Require(Dictionary_find(dictionary, entry->hash, entry->name) != nullptr, "every entry is found");
    }
    Require(Dictionary_findDuplicate(dictionary) == nullptr, "no two entries share a name");
}

// The promises of a document parsed successfully from the text [begin, end).
inline void RequireSoundDocument(const IniDocument* document, const WCHAR* begin, const WCHAR* end) {
    Require(document != nullptr, "a parsed document exists");
    RequireSearchable(document);
    for (uint32_t index = 0; index < Dictionary_count(document); ++index) {
        const DictEntry* section = Dictionary_at(document, index);
        RequireName(section->name, begin, end);
        Require(section->name[0] != 0, "no section without a name");
        const auto* keys = static_cast<const Dictionary*>(section->value);
        RequireSearchable(keys);
        for (uint32_t key = 0; key < Dictionary_count(keys); ++key) {
            const DictEntry* entry = Dictionary_at(keys, key);
            RequireName(entry->name, begin, end);
            RequireName(static_cast<const WCHAR*>(entry->value), begin, end);
        }
    }
}

inline bool SameDocuments(const IniDocument* a, const IniDocument* b) {
    using Text = std::basic_string<WCHAR>;
    if (Dictionary_count(a) != Dictionary_count(b)) return false;
    for (uint32_t index = 0; index < Dictionary_count(a); ++index) {
        const DictEntry* sectionA = Dictionary_at(a, index);
        const DictEntry* sectionB = Dictionary_at(b, index);
        if (Text(sectionA->name) != Text(sectionB->name)) return false;
        const auto* keysA = static_cast<const Dictionary*>(sectionA->value);
        const auto* keysB = static_cast<const Dictionary*>(sectionB->value);
        if (Dictionary_count(keysA) != Dictionary_count(keysB)) return false;
        for (uint32_t key = 0; key < Dictionary_count(keysA); ++key) {
            const DictEntry* entryA = Dictionary_at(keysA, key);
            const DictEntry* entryB = Dictionary_at(keysB, key);
            if (Text(entryA->name) != Text(entryB->name) ||
                Text(static_cast<const WCHAR*>(entryA->value)) != Text(static_cast<const WCHAR*>(entryB->value))) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace zelfuzz
