// Dictionary: a sorted array of (hash, name, value) entries. See
// core/dictionary.h for the order and ownership rules.

#include "core/dictionary.h"

#include <cstdlib>
#include <cstring>

namespace {

// Names are never none in practice; an entry without one sorts and compares
// as the empty name so that a stray entry cannot crash a lookup.
inline const WCHAR* nameOrEmpty(const WCHAR* name) {
    return name != nullptr ? name : WSTR("");
}

// _wcsicmp's folding: the letters A-Z compare as a-z, every other code unit
// as itself. Done here rather than through the runtime's call, since sorting
// and searching runs of equal hashes is where a load spends its time.
inline uint32_t foldUnit(WCHAR character) {
    const uint32_t unit = static_cast<uint32_t>(character);
    return (unit >= 0x41u && unit <= 0x5Au) ? unit + 0x20u : unit;
}

inline int compareFolded(const WCHAR* left, const WCHAR* right) {
    uint32_t l;
    uint32_t r;
    do {
        l = foldUnit(*left++);
        r = foldUnit(*right++);
    } while (l != 0 && l == r);
    return static_cast<int>(l) - static_cast<int>(r);
}

// The order of the array: hash first, then the names as _wcsicmp orders
// them, so that a run of equal hashes can be bisected by name and equal
// names end up side by side.
int compareKeys(uint32_t leftHash, const WCHAR* leftName, uint32_t rightHash, const WCHAR* rightName) {
    if (leftHash != rightHash) {
        return leftHash < rightHash ? -1 : 1;
    }
    return compareFolded(nameOrEmpty(leftName), nameOrEmpty(rightName));
}

int compareEntries(const void* left, const void* right) {
    const auto* a = static_cast<const DictEntry*>(left);
    const auto* b = static_cast<const DictEntry*>(right);
    return compareKeys(a->hash, a->name, b->hash, b->name);
}

WCHAR upperCaseAscii(WCHAR character) {
    return (character >= WSTR('a') && character <= WSTR('z')) ? static_cast<WCHAR>(character - 0x20) : character;
}

// FNV-1a over the folded code units of the whole name.
uint32_t foldedNameHash(const WCHAR* name) {
    uint32_t hash = 2166136261u;
    for (; *name != 0; ++name) {
        hash = (hash ^ foldUnit(*name)) * 16777619u;
    }
    return hash;
}

// An array of capacity entries has room for an index of 2 * capacity slots
// right after its entries once it is large enough to be indexed: the index
// then costs no allocation of its own, so it can neither fail nor leave a
// sort half done.
inline size_t slotsPerEntry(uint32_t capacity) {
    return capacity >= DICTIONARY_INDEX_THRESHOLD ? 2 : 0;
}

DictEntry* allocateArray(uint32_t capacity) {
    return static_cast<DictEntry*>(
        Memory_allocateZeroed(capacity, sizeof(DictEntry) + slotsPerEntry(capacity) * sizeof(uint32_t)));
}

// Indexes the sorted entries by folded name. Of entries whose names are
// equal only the first goes in, the one the bisection finds.
void buildIndex(Dictionary* dictionary) {
    dictionary->index = nullptr;
    dictionary->indexSize = 0;
    if (dictionary->count < DICTIONARY_INDEX_THRESHOLD || slotsPerEntry(dictionary->capacity) == 0) {
        return;
    }
    // capacity is a power of two, 4 or 64 doubled, and count at most it.
    const uint32_t size = dictionary->capacity * 2;
    auto* slots = reinterpret_cast<uint32_t*>(dictionary->entries + dictionary->capacity);
    std::memset(slots, 0, size * sizeof(uint32_t));
    const uint32_t mask = size - 1;
    for (uint32_t position = 0; position < dictionary->count; ++position) {
        const WCHAR* name = nameOrEmpty(dictionary->entries[position].name);
        uint32_t slot = foldedNameHash(name) & mask;
        while (slots[slot] != 0 && compareFolded(nameOrEmpty(dictionary->entries[slots[slot] - 1].name), name) != 0) {
            slot = (slot + 1) & mask;
        }
        if (slots[slot] == 0) {
            slots[slot] = position + 1;
        }
    }
    dictionary->index = slots;
    dictionary->indexSize = size;
}

// The entry of the sorted array that Dictionary_find gives for (hash, name),
// by bisection.
const DictEntry* bisect(const Dictionary* dictionary, uint32_t hash, const WCHAR* name) {
    // The first entry not ordered before (hash, name): if any entry matches,
    // it is this one.
    uint32_t low = 0;
    uint32_t high = dictionary->count;
    while (low < high) {
        const uint32_t middle = low + (high - low) / 2;
        const DictEntry& entry = dictionary->entries[middle];
        if (compareKeys(entry.hash, entry.name, hash, name) < 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    if (low == dictionary->count) {
        return nullptr;
    }
    const DictEntry& found = dictionary->entries[low];
    return compareKeys(found.hash, found.name, hash, name) == 0 ? &found : nullptr;
}

}  // namespace

uint32_t NameHash(const WCHAR* name) {
    if (name == nullptr || name[0] == 0) {
        return 0;
    }
    uint32_t hash = static_cast<uint32_t>(upperCaseAscii(name[0])) & 0x7Fu;
    for (int index = 1; index < 4 && name[index] != 0; ++index) {
        hash = (hash << 8) | (static_cast<uint32_t>(upperCaseAscii(name[index])) & 0xFFu);
    }
    return hash;
}

int32_t Dictionary_initialize(Dictionary* dictionary) {
    dictionary->count = 0;
    dictionary->capacity = 0;
    dictionary->index = nullptr;
    dictionary->indexSize = 0;
    dictionary->inlineEntries = 0;
    dictionary->entries = allocateArray(DICTIONARY_INITIAL_CAPACITY);
    if (dictionary->entries == nullptr) {
        return 0;
    }
    dictionary->capacity = DICTIONARY_INITIAL_CAPACITY;
    return 1;
}

Dictionary* Dictionary_create(void) {
    auto* dictionary = static_cast<Dictionary*>(Memory_allocate(sizeof(Dictionary)));
    if (dictionary == nullptr) {
        return nullptr;
    }
    if (Dictionary_initialize(dictionary) == 0) {
        Memory_free(dictionary);
        return nullptr;
    }
    return dictionary;
}

namespace {

// A small Dictionary and its first entries in one allocation: one block,
// and one cache line fewer to reach, for each of the many sections and
// registry keys that hold a handful of entries.
struct SmallDictionary {
    Dictionary dictionary;
    DictEntry entries[DICTIONARY_LAZY_CAPACITY];
};

}  // namespace

Dictionary* Dictionary_createLazy(void) {
    auto* block = static_cast<SmallDictionary*>(Memory_allocateZeroed(1, sizeof(SmallDictionary)));
    if (block == nullptr) {
        return nullptr;
    }
    block->dictionary = Dictionary{0, DICTIONARY_LAZY_CAPACITY, block->entries, nullptr, 0, 1};
    return &block->dictionary;
}

void Dictionary_destroy(Dictionary** dictionary) {
    if (dictionary == nullptr || *dictionary == nullptr) {
        return;
    }
    if ((*dictionary)->inlineEntries == 0) {
        Memory_free((*dictionary)->entries);
    }
    Memory_free(*dictionary);
    *dictionary = nullptr;
}

int32_t Dictionary_append(Dictionary* dictionary, DictEntry entry) {
    if (dictionary == nullptr) {
        return 0;
    }
    if (dictionary->count == dictionary->capacity) {
        const size_t oldSize = static_cast<size_t>(dictionary->capacity) * sizeof(DictEntry);
        // The size is doubled in the platform's size arithmetic; a doubled
        // size below the old one means it wrapped, and so does a capacity
        // that no longer fits the 32-bit count.
        const size_t newSize = oldSize * 2;
        const uint32_t newCapacity = dictionary->capacity * 2;
        if (newSize < oldSize || newCapacity < dictionary->capacity || newCapacity == 0) {
            return 0;
        }
        auto* entries = allocateArray(newCapacity);
        if (entries == nullptr) {
            return 0;
        }
        for (uint32_t index = 0; index < dictionary->count; ++index) {
            entries[index] = dictionary->entries[index];
        }
        // Entries that share the Dictionary's allocation go with it.
        if (dictionary->inlineEntries == 0) {
            Memory_free(dictionary->entries);
        }
        dictionary->inlineEntries = 0;
        dictionary->entries = entries;
        dictionary->capacity = newCapacity;
    }
    // Unsorted again: lookups bisect (as they always did) until the next
    // sort indexes the entries anew.
    dictionary->index = nullptr;
    dictionary->indexSize = 0;
    dictionary->entries[dictionary->count] = entry;
    ++dictionary->count;
    return 1;
}

int32_t Dictionary_sort(Dictionary* dictionary) {
    if (dictionary == nullptr) {
        return 1;
    }
    if (dictionary->count > 1) {
        std::qsort(dictionary->entries, dictionary->count, sizeof(DictEntry), compareEntries);
    }
    buildIndex(dictionary);
    return 1;
}

const DictEntry* Dictionary_find(const Dictionary* dictionary, uint32_t hash, const WCHAR* name) {
    if (dictionary == nullptr || dictionary->count == 0 || name == nullptr) {
        return nullptr;
    }
    if (dictionary->index != nullptr) {
        const uint32_t mask = dictionary->indexSize - 1;
        for (uint32_t slot = foldedNameHash(name) & mask; dictionary->index[slot] != 0; slot = (slot + 1) & mask) {
            const DictEntry& entry = dictionary->entries[dictionary->index[slot] - 1];
            if (compareFolded(nameOrEmpty(entry.name), name) == 0) {
                if (entry.hash == hash) {
                    return &entry;
                }
                // A hash that is not the name's own: only the bisection
                // knows which entry, if any, it meets.
                return bisect(dictionary, hash, name);
            }
        }
        return nullptr;
    }
    return bisect(dictionary, hash, name);
}

DictEntry* Dictionary_find(Dictionary* dictionary, uint32_t hash, const WCHAR* name) {
    return const_cast<DictEntry*>(Dictionary_find(static_cast<const Dictionary*>(dictionary), hash, name));
}

const WCHAR* Dictionary_findDuplicate(const Dictionary* dictionary) {
    if (dictionary == nullptr) {
        return nullptr;
    }
    // Sorted by hash and name, names that are equal lie side by side.
    for (uint32_t index = 1; index < dictionary->count; ++index) {
        const DictEntry& previous = dictionary->entries[index - 1];
        const DictEntry& current = dictionary->entries[index];
        if (compareKeys(previous.hash, previous.name, current.hash, current.name) == 0) {
            return previous.name;
        }
    }
    return nullptr;
}

uint32_t Dictionary_count(const Dictionary* dictionary) {
    return dictionary != nullptr ? dictionary->count : 0;
}

const DictEntry* Dictionary_at(const Dictionary* dictionary, uint32_t index) {
    if (dictionary == nullptr || index >= dictionary->count) {
        return nullptr;
    }
    return &dictionary->entries[index];
}

DictEntry* Dictionary_at(Dictionary* dictionary, uint32_t index) {
    return const_cast<DictEntry*>(Dictionary_at(static_cast<const Dictionary*>(dictionary), index));
}
