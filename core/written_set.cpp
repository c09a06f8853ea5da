// WrittenSet: a hash table of folded place names whose values are copies,
// in a StringPool, of what was last written there.

#include "core/written_set.h"

namespace {

// Both cases of a letter give one result, and i, k and s leave the ASCII range: 'k' becomes 'K'
// and then 0x80, the same value the Kelvin sign U+212A gets, while 'b' just becomes 'B'.
WCHAR coarseFold(WCHAR character) {
    if (character >= WSTR('a') && character <= WSTR('z')) {
        character = static_cast<WCHAR>(character - 0x20);
    }
    const bool widelyFolded =
        character >= 0x80 || character == WSTR('I') || character == WSTR('K') || character == WSTR('S');
    return widelyFolded ? static_cast<WCHAR>(0x80) : character;
}

// The folded form of place in folded; false when place is too long.
bool foldPlace(const WCHAR* place, WCHAR (&folded)[WRITTEN_SET_MAX_PLACE + 1]) {
    size_t length = 0;
    for (; place[length] != 0; ++length) {
        // Tested before the store, so a name of exactly 1024 characters still fits with its NUL at
        // index 1024, and one more character is refused.
        if (length == WRITTEN_SET_MAX_PLACE) {
            return false;
        }
        folded[length] = coarseFold(place[length]);
    }
    folded[length] = 0;
    return true;
}

uint32_t placeHash(const WCHAR* folded) {
    uint32_t hash = 2166136261u;
    for (; *folded != 0; ++folded) {
        hash = (hash ^ static_cast<uint32_t>(*folded)) * 16777619u;
    }
    return hash | 1u;  // never 0, which marks a free slot
}

// Linear probing that returns either the entry of folded or the free slot where it belongs. The
// size must be a power of two for the mask to work, and at least one slot must be free, or a
// search for an absent name would never end.
WrittenPlace* findSlot(WrittenPlace* slots, uint32_t size, uint32_t hash, const WCHAR* folded) {
    const uint32_t mask = size - 1;
    for (uint32_t slot = hash & mask;; slot = (slot + 1) & mask) {
        if (slots[slot].hash == 0 || (slots[slot].hash == hash && wcscmp(slots[slot].place, folded) == 0)) {
            return &slots[slot];
        }
    }
}

WrittenPlace* findPlace(const WrittenSet* set, uint32_t hash, const WCHAR* folded) {
    // Without slots the mask would wrap to 0xFFFFFFFF and the probe would read through a null
    // table.
    if (set->size == 0) {
        return nullptr;
    }
    WrittenPlace* slot = findSlot(set->slots, set->size, hash, folded);
    return slot->hash != 0 ? slot : nullptr;
}

// Room for one more place; false when memory runs out.
bool makeRoom(WrittenSet* set) {
    // Keeps the table at most half full: with 64 slots the 32nd place still fits (32 * 2 = 64),
    // and the 33rd doubles the table to 128.
    if (set->size != 0 && (set->used + 1) * 2 <= set->size) {
        return true;
    }
    const uint32_t size = set->size == 0 ? 64 : set->size * 2;
    if (size == 0 || size > 0x10000000u) {
        return false;
    }
    auto* slots = static_cast<WrittenPlace*>(Memory_allocateZeroed(size, sizeof(WrittenPlace)));
    if (slots == nullptr) {
        return false;
    }
    // Entries must be placed anew because the mask has changed. The stored hashes are reused and
    // the texts stay in the pool. The old table is freed only after this, so a failed allocation
    // leaves the set as it was.
    for (uint32_t index = 0; index < set->size; ++index) {
        if (set->slots[index].hash != 0) {
            *findSlot(slots, size, set->slots[index].hash, set->slots[index].place) = set->slots[index];
        }
    }
    Memory_free(set->slots);
    set->slots = slots;
    set->size = size;
    return true;
}

}  // namespace

WrittenSet* WrittenSet_create(void) {
    auto* set = static_cast<WrittenSet*>(Memory_allocate(sizeof(WrittenSet)));
    if (set == nullptr) {
        return nullptr;
    }
    *set = WrittenSet{nullptr, 0, 0, StringPool_create()};
    // Destroying through the local pointer also clears it, so the return below gives none.
    if (set->pool == nullptr) {
        WrittenSet_destroy(&set);
    }
    return set;
}

void WrittenSet_destroy(WrittenSet** set) {
    if (set == nullptr || *set == nullptr) {
        return;
    }
    Memory_free((*set)->slots);
    StringPool_destroy(&(*set)->pool);
    Memory_free(*set);
    *set = nullptr;
}

int32_t WrittenSet_holds(const WrittenSet* set, const WCHAR* place, const WCHAR* what) {
    WCHAR folded[WRITTEN_SET_MAX_PLACE + 1];
    if (set == nullptr || place == nullptr || what == nullptr || !foldPlace(place, folded)) {
        return 0;
    }
    const WrittenPlace* entry = findPlace(set, placeHash(folded), folded);
    // Only the place is folded; the content must match exactly, case included.
    return entry != nullptr && entry->what != nullptr && wcscmp(entry->what, what) == 0 ? 1 : 0;
}

void WrittenSet_note(WrittenSet* set, const WCHAR* place, const WCHAR* what, int32_t whole) {
    WCHAR folded[WRITTEN_SET_MAX_PLACE + 1];
    if (set == nullptr || place == nullptr || !foldPlace(place, folded)) {
        return;
    }
    WCHAR* copy = whole == 1 && what != nullptr ? StringPool_copyString(what, set->pool) : nullptr;
    if (copy != nullptr && wcscmp(copy, what) != 0) {
        copy = nullptr;  // cut at the pool's string limit: not the same thing
    }
    const uint32_t hash = placeHash(folded);
    // An existing entry is overwritten even when copy is none. Keeping the old text would let
    // WrittenSet_holds confirm content that this write may have replaced.
    if (WrittenPlace* entry = findPlace(set, hash, folded)) {
        entry->what = copy;
        return;
    }
    if (copy == nullptr) {
        return;  // nothing is known about a place without an entry either
    }
    WCHAR* storedPlace = StringPool_copyString(folded, set->pool);
    // makeRoom comes before findSlot because it may replace set->slots.
    if (storedPlace != nullptr && wcscmp(storedPlace, folded) == 0 && makeRoom(set)) {
        *findSlot(set->slots, set->size, hash, storedPlace) = WrittenPlace{hash, storedPlace, copy};
        ++set->used;
    }
}

void WrittenSet_forgetAll(WrittenSet* set) {
    if (set == nullptr) {
        return;
    }
    // Hashes and places stay, so probe chains and the used count remain valid and a later note
    // refills the same entry.
    for (uint32_t index = 0; index < set->size; ++index) {
        set->slots[index].what = nullptr;
    }
}
