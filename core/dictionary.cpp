// Dictionary: a sorted array of (hash, name, value) entries. See
// core/dictionary.h for the order and ownership rules.

#include "core/dictionary.h"

#include <cstdlib>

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
    return _wcsicmp(nameOrEmpty(leftName), nameOrEmpty(rightName));
}

int compareEntries(const void* left, const void* right) {
    const auto* a = static_cast<const DictEntry*>(left);
    const auto* b = static_cast<const DictEntry*>(right);
    return compareKeys(a->hash, a->name, b->hash, b->name);
}

WCHAR upperCaseAscii(WCHAR character) {
    return (character >= WSTR('a') && character <= WSTR('z')) ? static_cast<WCHAR>(character - 0x20) : character;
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
    dictionary->entries =
        static_cast<DictEntry*>(Memory_allocateZeroed(DICTIONARY_INITIAL_CAPACITY, sizeof(DictEntry)));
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

void Dictionary_destroy(Dictionary** dictionary) {
    if (dictionary == nullptr || *dictionary == nullptr) {
        return;
    }
    Memory_free((*dictionary)->entries);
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
        auto* entries = static_cast<DictEntry*>(Memory_allocateZeroed(newCapacity, sizeof(DictEntry)));
        if (entries == nullptr) {
            return 0;
        }
        for (uint32_t index = 0; index < dictionary->count; ++index) {
            entries[index] = dictionary->entries[index];
        }
        Memory_free(dictionary->entries);
        dictionary->entries = entries;
        dictionary->capacity = newCapacity;
    }
    dictionary->entries[dictionary->count] = entry;
    ++dictionary->count;
    return 1;
}

int32_t Dictionary_sort(Dictionary* dictionary) {
    if (dictionary != nullptr && dictionary->count > 1) {
        std::qsort(dictionary->entries, dictionary->count, sizeof(DictEntry), compareEntries);
    }
    return 1;
}

const DictEntry* Dictionary_find(const Dictionary* dictionary, uint32_t hash, const WCHAR* name) {
    if (dictionary == nullptr || dictionary->count == 0 || name == nullptr) {
        return nullptr;
    }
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
