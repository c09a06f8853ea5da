// Dictionary: the system's one keyed container.
//
// A growable array of (hash, name, value) entries kept in ascending order of
// NameHash, and among equal hashes in the order of the names as _wcsicmp
// compares them. A lookup bisects by hash and then by name, without regard to
// the case of A-Z. The Dictionary stores pointers only: it never copies or
// frees the names and values its entries point to; those belong to whoever
// built it (the text of a parsed INI file, a StringPool, the using module).
//
// Order: Dictionary_append does not keep the order; every builder calls
// Dictionary_sort (or Dictionary_sortKeyed or Dictionary_sortByKeys, which
// give the same order) after its last append, before the Dictionary is
// searched or handed on.
//
// Lookups: Dictionary_sort also builds an index of the whole names, folded
// as _wcsicmp folds them, once a Dictionary holds enough entries for
// bisection through long runs of equal hashes to cost more than a hash
// probe (every "Region ..." section hashes alike). The index only speeds
// Dictionary_find up: it finds the very entry the bisection would, and an
// append drops it until the next sort.
#pragma once

#include <cstdint>

#include "platform/zel_platform.h"

struct DictEntry {
    uint32_t hash;      // NameHash(name); always below 0x80000000
    const WCHAR* name;  // NUL-terminated; not owned
    void* value;        // not owned; what it points to depends on the Dictionary
};

struct Dictionary {
    uint32_t count;      // entries in use
    uint32_t capacity;   // entries the array holds: 64 at creation (4 when small, a power of two from 4
                         // when made from entries), doubled on each growth
    DictEntry* entries;  // capacity entries, zero-filled when allocated; 0 .. count-1 in use;
                         // from 16 entries on followed by room for the index
    // The lookup index, or none (unsorted, or too few entries): indexSize
    // slots right after the capacity entries in their allocation, each 0
    // for free or an entry's index + 1 in the bits of indexSize - 1, the
    // rest the same bits of the folded name's hash as the entry's name has.
    uint32_t* index;
    uint32_t indexSize;  // twice the capacity; 0 without an index
    // 1 while entries lie in the Dictionary's own allocation (a small one's
    // first 4), which the Dictionary then frees with itself.
    uint32_t inlineEntries;
};

// Capacity of a new Dictionary.
inline constexpr uint32_t DICTIONARY_INITIAL_CAPACITY = 64;
// Capacity of a small Dictionary at creation.
inline constexpr uint32_t DICTIONARY_LAZY_CAPACITY = 4;
// Entries from which Dictionary_sort builds an index.
inline constexpr uint32_t DICTIONARY_INDEX_THRESHOLD = 16;

// A code unit as names compare in a Dictionary, as _wcsicmp folds it: the
// letters A-Z as a-z, every other code unit as itself.
inline uint32_t DictionaryName_foldUnit(WCHAR character) {
    const uint32_t unit = static_cast<uint32_t>(character);
    return (unit >= 0x41u && unit <= 0x5Au) ? unit + 0x20u : unit;
}

// Orders two names (neither none) as a Dictionary orders the names of one
// hash, as _wcsicmp does: negative, 0 or positive. Inline, and here rather
// than through the runtime's call, since sorting and searching runs of
// equal hashes is where a load spends its time, and the tables' cursors
// compare names in the order of a Dictionary too.
inline int DictionaryName_compare(const WCHAR* left, const WCHAR* right) {
    for (;;) {
        // Units that are equal as they stand are equal folded: names are
        // mostly looked up as they are written.
        while (*left == *right && *left != 0) {
            ++left;
            ++right;
        }
        const uint32_t l = DictionaryName_foldUnit(*left);
        const uint32_t r = DictionaryName_foldUnit(*right);
        if (l != r || l == 0) {
            return static_cast<int>(l) - static_cast<int>(r);
        }
        ++left;
        ++right;
    }
}

// Whether two names (neither none) are one as DictionaryName_compare
// compares them; quicker to tell than their order where only that counts.
inline bool DictionaryName_equal(const WCHAR* left, const WCHAR* right) {
    for (;; ++left, ++right) {
        if (*left == *right) {
            if (*left == 0) {
                return true;
            }
            continue;
        }
        if (DictionaryName_foldUnit(*left) != DictionaryName_foldUnit(*right)) {
            return false;
        }
    }
}

// Hash of a name made from its first four UTF-16 code units, upper-cased
// (a-z only): the first contributes its low 7 bits, each further one its low
// 8 bits, shifted in from the right. The empty name hashes to 0; bit 31 is
// never set. Examples: "A" 0x41, "ab" 0x4142, "Password" 0x50415353.
uint32_t NameHash(const WCHAR* name);

// A new empty Dictionary (count 0, capacity 64), or none when memory runs
// out. Records no error: the caller reports it.
Dictionary* Dictionary_create(void);

// A new empty Dictionary with room for 4 entries in its own allocation,
// doubling from there into an array of its own: for the many small
// Dictionaries of a parse or a registry read, which hold a handful of
// entries each. None when memory runs out; records no error.
Dictionary* Dictionary_createLazy(void);

// A new Dictionary holding copies of entries[0 .. count-1] in that order,
// unsorted, with room for them in its own allocation: capacity the smallest
// of 4, 8, 16, ... that holds count, doubling from there as a small one
// does. For a builder that knows its entries before it makes the
// Dictionary. None when memory runs out; records no error.
Dictionary* Dictionary_createFrom(const DictEntry* entries, uint32_t count);

// Makes *dictionary, whose storage the caller allocated with Memory_allocate
// (a structure that extends Dictionary, such as IniDocument), an empty
// Dictionary of capacity 64. Returns 1, or 0 when memory runs out (the
// fields are then zero). Dictionary_destroy frees it like a created one.
int32_t Dictionary_initialize(Dictionary* dictionary);

// Frees the entry array and the Dictionary, never the names or values, and
// sets *dictionary to none. A none *dictionary is left alone.
void Dictionary_destroy(Dictionary** dictionary);

// Copies entry to index count. Returns 1, or 0 when the array cannot grow
// (memory ran out or its size would overflow); the Dictionary is then
// unchanged. Pointers returned by Dictionary_find/Dictionary_at before the
// call may be invalid after it.
int32_t Dictionary_append(Dictionary* dictionary, DictEntry entry);

// Sorts the entries by ascending hash, and names of one hash as _wcsicmp
// orders them (entries whose names are equal that way stay adjacent, in the
// order they were appended), and indexes them when there are enough of
// them. Allocates nothing. Always returns 1.
int32_t Dictionary_sort(Dictionary* dictionary);

// Dictionary_sort, to the very same order, through a table of sort keys it
// allocates: several times faster for many entries whose names share their
// first characters (a file's "Region ..." sections). Returns 1, or 0 when
// memory for the table runs out; the entries are then as they were.
int32_t Dictionary_sortKeyed(Dictionary* dictionary);

// The entry whose name equals name without regard to the case of A-Z, or
// none. hash must be NameHash(name); the Dictionary must be sorted. The
// pointer is valid until the next append.
DictEntry* Dictionary_find(Dictionary* dictionary, uint32_t hash, const WCHAR* name);
const DictEntry* Dictionary_find(const Dictionary* dictionary, uint32_t hash, const WCHAR* name);

// The name of an entry whose name occurs twice (without regard to the case
// of A-Z), or none. The Dictionary must be sorted.
const WCHAR* Dictionary_findDuplicate(const Dictionary* dictionary);

// An entry's sort key, made where its name is at hand (a parser that has
// just read it), so that sorting, indexing and checking many entries need
// not read every name again. It carries the entry itself, which the sort
// writes back in its new place.
struct DictionaryKey {
    uint64_t units[3];  // the name's first 12 code units folded, four to a word from the top, 0 after its end
    DictEntry entry;    // the entry as it was when the key was made
    uint32_t position;  // the entry's index in its Dictionary
    uint32_t nameHash;  // hash of the whole folded name, the index's
    uint32_t length;    // code units of the name, at most UINT32_MAX
};

// The key of entry, which lies at index position of its Dictionary.
DictionaryKey DictionaryKey_make(const DictEntry* entry, uint32_t position);

// Dictionary_sort through keys, keys[i] made for the entry at index i, as
// it now is, for every entry: the very same order and index. keys is
// reordered with the entries. Returns what Dictionary_findDuplicate then
// returns.
const WCHAR* Dictionary_sortByKeys(Dictionary* dictionary, DictionaryKey* keys);

// Number of entries; 0 for none.
uint32_t Dictionary_count(const Dictionary* dictionary);

// The entry at index (index order is ascending hash order once sorted), or
// none when index is not below the count.
DictEntry* Dictionary_at(Dictionary* dictionary, uint32_t index);
const DictEntry* Dictionary_at(const Dictionary* dictionary, uint32_t index);
