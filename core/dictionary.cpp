// Dictionary: a sorted array of (hash, name, value) entries. See
// core/dictionary.h for the order and ownership rules.

#include "core/dictionary.h"

#include <algorithm>
#include <cstring>

namespace {

// Names are never none in practice; an entry without one sorts and compares
// as the empty name so that a stray entry cannot crash a lookup.
inline const WCHAR* nameOrEmpty(const WCHAR* name) {
    return name != nullptr ? name : WSTR("");
}

// The order of the array: hash first, then the names as _wcsicmp orders
// them, so that a run of equal hashes can be bisected by name and equal
// names end up side by side.
int compareKeys(uint32_t leftHash, const WCHAR* leftName, uint32_t rightHash, const WCHAR* rightName) {
    if (leftHash != rightHash) {
        return leftHash < rightHash ? -1 : 1;
    }
    return DictionaryName_compare(nameOrEmpty(leftName), nameOrEmpty(rightName));
}

WCHAR upperCaseAscii(WCHAR character) {
    return (character >= WSTR('a') && character <= WSTR('z')) ? static_cast<WCHAR>(character - 0x20) : character;
}

// The index's hash of the whole name, folded: four code units to a 64-bit
// word, each word multiplied in, then mixed so that the low bits the index
// uses depend on every unit (one multiplication a unit, as FNV takes, is
// what a lookup of a long name spent most of its time on).
uint32_t foldedNameHash(const WCHAR* name) {
    size_t length = 0;
    while (name[length] != 0) {
        ++length;
    }
    // Whole words first, then the last one of the units left (none when the
    // length is a multiple of four), so that no word waits on a test of
    // each of its units.
    const auto fold = [name](size_t index) { return static_cast<uint64_t>(DictionaryName_foldUnit(name[index])); };
    uint64_t hash = 0x9E3779B97F4A7C15u;
    size_t index = 0;
    for (; index + 4 <= length; index += 4) {
        const uint64_t word = fold(index) | (fold(index + 1) << 16) | (fold(index + 2) << 32) | (fold(index + 3) << 48);
        hash = (hash ^ word) * 0xFF51AFD7ED558CCDu;
    }
    uint64_t last = 0;
    for (int shift = 0; index < length; ++index, shift += 16) {
        last |= fold(index) << shift;
    }
    hash = (hash ^ last) * 0xFF51AFD7ED558CCDu;
    hash ^= hash >> 33;
    hash *= 0xC4CEB9FE1A85EC53u;
    hash ^= hash >> 29;
    return static_cast<uint32_t>(hash);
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
// equal only the first goes in, the one the bisection finds. With keys
// (keys[i] the key of entry i) the names' hashes are at hand instead of
// made again. A slot's entry is compared by name only when the slot's hash
// bits are the name's.
void buildIndex(Dictionary* dictionary, const DictionaryKey* keys = nullptr);

// The entry of the sorted array that Dictionary_find gives for (hash, name),
// by bisection.
// The same entry for a Dictionary of a few entries, found by going through
// them: the first not ordered before (hash, name) is the one the bisection
// ends at, and most are passed by their hash alone.
constexpr uint32_t kWalkedEntries = 8;

const DictEntry* walk(const Dictionary* dictionary, uint32_t hash, const WCHAR* name) {
    for (uint32_t index = 0; index < dictionary->count; ++index) {
        const DictEntry& entry = dictionary->entries[index];
        if (entry.hash < hash) {
            continue;
        }
        if (entry.hash > hash) {
            return nullptr;
        }
        const int order = DictionaryName_compare(nameOrEmpty(entry.name), name);
        if (order >= 0) {
            return order == 0 ? &entry : nullptr;
        }
    }
    return nullptr;
}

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

// ---- Sorting ----------------------------------------------------------------
//
// The sort is stable: entries whose names are equal keep the order they were
// appended in, so that of two names equal without case a duplicate check
// always names the same one.

inline bool entryBefore(const DictEntry& left, const DictEntry& right) {
    return compareKeys(left.hash, left.name, right.hash, right.name) < 0;
}

// Up to this many entries an insertion sort costs less than building keys.
constexpr uint32_t kInsertionSortLimit = 16;

void insertionSort(DictEntry* entries, uint32_t begin, uint32_t end) {
    for (uint32_t next = begin + 1; next < end; ++next) {
        const DictEntry moving = entries[next];
        uint32_t slot = next;
        while (slot > begin && entryBefore(moving, entries[slot - 1])) {
            entries[slot] = entries[slot - 1];
            --slot;
        }
        entries[slot] = moving;
    }
}

// Puts entry positionOf(i) at index i for every i, one cycle of the
// permutation at a time; markDone(i) makes positionOf(i) give i, which is
// how a finished index is told.
template <typename PositionOf, typename MarkDone>
void permute(DictEntry* entries, uint32_t count, PositionOf positionOf, MarkDone markDone) {
    for (uint32_t start = 0; start < count; ++start) {
        if (positionOf(start) == start) {
            continue;
        }
        const DictEntry first = entries[start];
        uint32_t slot = start;
        for (;;) {
            const uint32_t from = positionOf(slot);
            markDone(slot);
            if (from == start) {
                entries[slot] = first;
                break;
            }
            entries[slot] = entries[from];
            slot = from;
        }
    }
}

// Sorts more entries than an insertion sort suits without memory of its
// own: the room the index takes later holds a 64-bit key per entry, its
// hash above its position, so that entries of different hashes compare as
// integers and only names of one hash are compared as texts. The position
// makes every key distinct, so the unstable sort gives the stable order.
void sortInRoom(DictEntry* entries, uint32_t count, uint64_t* keys) {
    for (uint32_t position = 0; position < count; ++position) {
        keys[position] = (static_cast<uint64_t>(entries[position].hash) << 32) | position;
    }
    std::sort(keys, keys + count, [entries](uint64_t left, uint64_t right) {
        if ((left >> 32) == (right >> 32)) {
            const int order = DictionaryName_compare(nameOrEmpty(entries[static_cast<uint32_t>(left)].name),
                                            nameOrEmpty(entries[static_cast<uint32_t>(right)].name));
            if (order != 0) {
                return order < 0;
            }
        }
        return left < right;
    });
    permute(entries, count, [keys](uint32_t index) { return static_cast<uint32_t>(keys[index]); },
            [keys](uint32_t index) { keys[index] = index; });
}

constexpr uint32_t kKeyUnits = 12;

// The order of the names of two keys whose first 12 units agree: by their
// lengths when either ends within those units (then both are equal, or the
// one of exactly 12 units comes first), else by the rest of the names.
int compareBeyondUnits(const DictionaryKey& left, const DictionaryKey& right) {
    if (left.length <= kKeyUnits || right.length <= kKeyUnits) {
        return left.length < right.length ? -1 : (left.length > right.length ? 1 : 0);
    }
    return DictionaryName_compare(nameOrEmpty(left.entry.name) + kKeyUnits, nameOrEmpty(right.entry.name) + kKeyUnits);
}

// The order of two keys, as compareKeys orders their entries, with the
// entries' positions deciding between equal names.
bool keyBefore(const DictionaryKey& left, const DictionaryKey& right) {
    if (left.entry.hash != right.entry.hash) {
        return left.entry.hash < right.entry.hash;
    }
    for (int word = 0; word < 3; ++word) {
        if (left.units[word] != right.units[word]) {
            return left.units[word] < right.units[word];
        }
    }
    const int order = compareBeyondUnits(left, right);
    if (order != 0) {
        return order < 0;
    }
    return left.position < right.position;
}

// Whether the keys of two entries are those of names equal without case.
bool sameName(const DictionaryKey& left, const DictionaryKey& right) {
    return left.entry.hash == right.entry.hash && left.nameHash == right.nameHash &&
           left.units[0] == right.units[0] && left.units[1] == right.units[1] && left.units[2] == right.units[2] &&
           compareBeyondUnits(left, right) == 0;
}

// Sorts the keys and writes their entries back in the keys' order, which
// reads no entry: each key carries its own.
void sortByKeys(DictEntry* entries, uint32_t count, DictionaryKey* keys) {
    std::sort(keys, keys + count, keyBefore);
    for (uint32_t index = 0; index < count; ++index) {
        entries[index] = keys[index].entry;
        keys[index].position = index;
    }
}

void buildIndex(Dictionary* dictionary, const DictionaryKey* keys) {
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
        const uint32_t nameHash = keys != nullptr ? keys[position].nameHash : foldedNameHash(name);
        uint32_t slot = nameHash & mask;
        while (slots[slot] != 0) {
            const uint32_t occupant = (slots[slot] & mask) - 1;
            if ((slots[slot] & ~mask) == (nameHash & ~mask) &&
                DictionaryName_equal(nameOrEmpty(dictionary->entries[occupant].name), name)) {
                break;
            }
            slot = (slot + 1) & mask;
        }
        if (slots[slot] == 0) {
            slots[slot] = (nameHash & ~mask) | (position + 1);
        }
    }
    dictionary->index = slots;
    dictionary->indexSize = size;
}

// Whether the entries are in order already, as they often are (a
// Dictionary filled from one that was sorted): one comparison each.
bool inOrder(const DictEntry* entries, uint32_t count) {
    for (uint32_t index = 1; index < count; ++index) {
        if (entryBefore(entries[index], entries[index - 1])) {
            return false;
        }
    }
    return true;
}

void sortEntries(Dictionary* dictionary) {
    DictEntry* entries = dictionary->entries;
    const uint32_t count = dictionary->count;
    if (inOrder(entries, count)) {
        return;
    }
    if (count <= kInsertionSortLimit) {
        insertionSort(entries, 0, count);
        return;
    }
    // More entries than the limit means a capacity of 32 or more, which
    // has room for two index slots, 8 bytes, an entry.
    if (slotsPerEntry(dictionary->capacity) == 0) {
        insertionSort(entries, 0, count);
        return;
    }
    sortInRoom(entries, count, reinterpret_cast<uint64_t*>(entries + dictionary->capacity));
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

Dictionary* Dictionary_createFrom(const DictEntry* entries, uint32_t count) {
    uint32_t capacity = DICTIONARY_LAZY_CAPACITY;
    while (capacity < count) {
        if (capacity > UINT32_MAX / 2) {
            return nullptr;
        }
        capacity *= 2;
    }
    // The entries follow the Dictionary in its allocation, and the room for
    // the index follows them, as in an array of their own.
    static_assert(sizeof(Dictionary) % alignof(uint64_t) == 0, "the entries after a Dictionary stay aligned");
    const size_t entryBytes = sizeof(DictEntry) + slotsPerEntry(capacity) * sizeof(uint32_t);
    if (capacity > (SIZE_MAX - sizeof(Dictionary)) / entryBytes) {
        return nullptr;
    }
    auto* block = static_cast<unsigned char*>(Memory_allocate(sizeof(Dictionary) + capacity * entryBytes));
    if (block == nullptr) {
        return nullptr;
    }
    auto* dictionary = reinterpret_cast<Dictionary*>(block);
    auto* stored = reinterpret_cast<DictEntry*>(block + sizeof(Dictionary));
    if (count > 0) {
        std::memcpy(stored, entries, count * sizeof(DictEntry));
    }
    std::memset(stored + count, 0, (capacity - count) * sizeof(DictEntry));
    *dictionary = Dictionary{count, capacity, stored, nullptr, 0, 1};
    return dictionary;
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
    sortEntries(dictionary);
    buildIndex(dictionary);
    return 1;
}

DictionaryKey DictionaryKey_make(const DictEntry* entry, uint32_t position) {
    const WCHAR* name = nameOrEmpty(entry->name);
    DictionaryKey key{{0, 0, 0}, *entry, position, foldedNameHash(name), 0};
    size_t length = 0;
    for (; name[length] != 0; ++length) {
        if (length < kKeyUnits) {
            const uint64_t unit = DictionaryName_foldUnit(name[length]);
            key.units[length / 4] |= unit << (48 - 16 * (length % 4));
        }
    }
    key.length = length < UINT32_MAX ? static_cast<uint32_t>(length) : UINT32_MAX;
    return key;
}

const WCHAR* Dictionary_sortByKeys(Dictionary* dictionary, DictionaryKey* keys) {
    if (dictionary == nullptr || dictionary->count == 0) {
        return nullptr;
    }
    DictEntry* entries = dictionary->entries;
    const uint32_t count = dictionary->count;
    bool sorted = true;
    for (uint32_t index = 1; index < count && sorted; ++index) {
        sorted = !keyBefore(keys[index], keys[index - 1]);
    }
    if (!sorted) {
        sortByKeys(entries, count, keys);
    }
    buildIndex(dictionary, keys);
    // Sorted, names that are equal lie side by side.
    for (uint32_t index = 1; index < count; ++index) {
        if (sameName(keys[index - 1], keys[index])) {
            return entries[index - 1].name;
        }
    }
    return nullptr;
}

int32_t Dictionary_sortKeyed(Dictionary* dictionary) {
    if (dictionary == nullptr) {
        return 1;
    }
    const uint32_t count = dictionary->count;
    if (inOrder(dictionary->entries, count)) {
        buildIndex(dictionary);
        return 1;
    }
    if (count <= kInsertionSortLimit) {
        Dictionary_sort(dictionary);
        return 1;
    }
    auto* keys = static_cast<DictionaryKey*>(Memory_allocate(static_cast<size_t>(count) * sizeof(DictionaryKey)));
    if (keys == nullptr) {
        return 0;
    }
    for (uint32_t position = 0; position < count; ++position) {
        keys[position] = DictionaryKey_make(&dictionary->entries[position], position);
    }
    Dictionary_sortByKeys(dictionary, keys);
    Memory_free(keys);
    return 1;
}

const DictEntry* Dictionary_find(const Dictionary* dictionary, uint32_t hash, const WCHAR* name) {
    if (dictionary == nullptr || dictionary->count == 0 || name == nullptr) {
        return nullptr;
    }
    if (dictionary->index != nullptr) {
        const uint32_t mask = dictionary->indexSize - 1;
        const uint32_t nameHash = foldedNameHash(name);
        for (uint32_t slot = nameHash & mask; dictionary->index[slot] != 0; slot = (slot + 1) & mask) {
            // A slot whose hash bits are not the name's holds another name:
            // passed over without a look at its entry or the entry's name,
            // the two loads a lookup otherwise waits for.
            const uint32_t occupant = dictionary->index[slot];
            if ((occupant & ~mask) != (nameHash & ~mask)) {
                continue;
            }
            const DictEntry& entry = dictionary->entries[(occupant & mask) - 1];
            if (DictionaryName_equal(nameOrEmpty(entry.name), name)) {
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
    if (dictionary->count <= kWalkedEntries) {
        return walk(dictionary, hash, name);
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
