// WrittenSet: what a command has last written, in full, to each place it
// writes (a registry key, a file), so that writing the same thing to the
// same place again can be passed over when nothing else went there in
// between.
//
// Places are told apart by a folding of their names coarser than any case
// rule a registry or file system applies (A-Z with a-z; every character
// outside ASCII, and the letters I, K and S that wider rules reach from
// outside it, as one), so that all names one place answers to meet in one
// entry: two names that fold alike share an entry, and the later write
// makes the earlier one be written again. The set copies what it is given.
#pragma once

#include <cstdint>

#include "core/string_pool.h"
#include "platform/zel_platform.h"

// One place: its folded name and what was last written there in full, or
// none when that is not known.
struct WrittenPlace {
    uint32_t hash;  // of the folded name; 0 marks a free slot
    const WCHAR* place;
    const WCHAR* what;
};

// An open-addressing table of places: any number of them at O(1) a lookup,
// where a sorted Dictionary would be sorted anew after every insertion.
struct WrittenSet {
    WrittenPlace* slots;  // size slots, none before the first place
    uint32_t size;        // a power of two, or 0
    uint32_t used;        // places held, at most half of size
    StringPool* pool;     // the folded places and what was written
};

// Longest place name that is recorded, in characters; a longer one is never
// held and its writes are never passed over.
inline constexpr size_t WRITTEN_SET_MAX_PLACE = 1024;

// A new empty set, or none when memory runs out. Records no error.
WrittenSet* WrittenSet_create(void);

// Frees the set and sets *set to none; a none *set is left alone.
void WrittenSet_destroy(WrittenSet** set);

// 1 when what was the last thing written, in full, to place; else 0 (also
// for a none set).
int32_t WrittenSet_holds(const WrittenSet* set, const WCHAR* place, const WCHAR* what);

// Records that what was written to place: in full when whole is 1, else
// partly or not known, which makes the next write there happen. Without
// memory for the record the place's state is simply not known.
void WrittenSet_note(WrittenSet* set, const WCHAR* place, const WCHAR* what, int32_t whole);

// Forgets every place: for a write that may have reached any of them.
void WrittenSet_forgetAll(WrittenSet* set);
