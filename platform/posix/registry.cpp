// The Windows registry functions over the hive files, with the semantics and
// error numbers of Windows.
//
// An HKEY other than the predefined roots names a KeyHandle: the root, the
// key (shared, so that a handle to a deleted key stays safe and answers
// ERROR_KEY_DELETED) and the access mask it was opened with. The handles
// live in a table whose slots are used again; an HKEY is its slot's number
// and how often the slot was used before, which validates it without a
// search, and the table lets a reloaded hive point the handles at its new
// tree.
//
// Changes are made to the in-memory tree at once and recorded in the hive's
// journal; PlatformRegistry_commit writes them to the files, all or
// nothing. A command sees one version of each hive file and its own changes:
// a hive is checked for replacement by another process when a key is first
// opened, created or deleted by name in a command (after a commit), and the
// commit replays the journal onto the file's current content. A key opened
// by name below a root not read yet reads only that key's part of the file
// until a call needs more.
//
// Sections: state and handles, checks shared by the functions, the
// functions in the order of registry.h, commit and the test seam.
#include "platform/api/registry.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <span>
#include <stdexcept>
#include <vector>

#include "platform/platform_seams.h"
#include "platform/posix/hive.h"
#include "platform/posix/hive_store.h"

namespace {

constexpr LSTATUS kErrorNoAccess = 998;
constexpr LSTATUS kErrorBadKey = 1010;

constexpr REGSAM kGenericRead = 0x80000000u;
constexpr REGSAM kGenericWrite = 0x40000000u;
constexpr REGSAM kGenericExecute = 0x20000000u;
constexpr REGSAM kGenericAll = 0x10000000u;
constexpr REGSAM kMaximumAllowed = 0x02000000u;
constexpr REGSAM kWriteDac = 0x00040000u;
constexpr REGSAM kWriteOwner = 0x00080000u;
// Rights that change the hive: refused to a process that may not replace
// the hive file.
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | kWriteDac | kWriteOwner;

struct KeyHandle {
    HiveRootId root;
    std::shared_ptr<HiveKey> key;  // none once the key is gone from its hive
    REGSAM access;
};

// The open handles. A closed handle's slot serves the next one opened, so
// that opening and closing allocate nothing once the table has grown; the
// slot's count of uses goes into its HKEY, so a closed HKEY never names the
// handle that took its slot after it (until the count wraps).
class HandleTable {
public:
    // A handle in a free slot, its HKEY in *hkey; the caller fills it in.
    // Throws std::bad_alloc, the table then unchanged.
    KeyHandle* open(HKEY* hkey) {
        if (free_.empty()) {
            grow();
        }
        const size_t index = free_.back();
        free_.pop_back();
        Slot& slot = *slots_[index];
        slot.live = true;
        *hkey = reinterpret_cast<HKEY>(((static_cast<uintptr_t>(index) + 1) << kUseBits) | (slot.uses & kUseMask));
        return &slot.handle;
    }

    // The live handle that hkey names, or none.
    KeyHandle* find(HKEY hkey) const {
        const auto value = reinterpret_cast<uintptr_t>(hkey);
        const uintptr_t number = value >> kUseBits;
        if (number == 0 || number > slots_.size()) {
            return nullptr;
        }
        Slot& slot = *slots_[number - 1];
        return slot.live && (slot.uses & kUseMask) == (value & kUseMask) ? &slot.handle : nullptr;
    }

    // Closes the handle that hkey names: false when none does. Never throws.
    bool close(HKEY hkey) {
        KeyHandle* handle = find(hkey);
        if (handle == nullptr) {
            return false;
        }
        const size_t index = (reinterpret_cast<uintptr_t>(hkey) >> kUseBits) - 1;
        Slot& slot = *slots_[index];
        slot.handle = KeyHandle{};
        slot.live = false;
        ++slot.uses;
        free_.push_back(index);  // within the room grow() made
        return true;
    }

    // Calls each(handle) for every open handle.
    template <typename Each>
    void forEach(Each each) {
        for (const std::unique_ptr<Slot>& slot : slots_) {
            if (slot->live) {
                each(slot->handle);
            }
        }
    }

private:
    struct Slot {
        KeyHandle handle{};
        uintptr_t uses = 0;
        bool live = false;
    };
    // Half the bits of an HKEY count a slot's uses, the other half number
    // it from 1: no HKEY of the table is none or a predefined root's.
    static constexpr unsigned kUseBits = sizeof(uintptr_t) * 4;
    static constexpr uintptr_t kUseMask = (static_cast<uintptr_t>(1) << kUseBits) - 1;

    // Adds a free slot. The room for every slot's number in the free list
    // is made first, so that closing never allocates.
    void grow() {
        const size_t slots = slots_.size() + 1;
        if (slots >= (static_cast<uintptr_t>(1) << (sizeof(uintptr_t) * 8 - kUseBits)) - 1) {
            throw std::bad_alloc();
        }
        const size_t room = slots_.capacity() < 16 ? 16 : slots_.capacity() * 2;
        if (slots_.capacity() < slots) {
            slots_.reserve(room);
        }
        if (free_.capacity() < slots) {
            free_.reserve(slots_.capacity());
        }
        auto slot = std::make_unique<Slot>();
        slots_.push_back(std::move(slot));
        free_.push_back(slots - 1);
    }

    std::vector<std::unique_ptr<Slot>> slots_;
    std::vector<size_t> free_;
};

// Where the last subkey found by name lies among its parent's subkeys (see
// FindSubkey).
struct SubkeyHint {
    const HiveKey* parent = nullptr;
    size_t index = 0;
};
// Keys of fewer subkeys are searched at once.
constexpr size_t kHintedSubkeys = 64;

struct Registry {
    std::mutex mutex;
    Hive hives[kHiveRootCount];
    HandleTable handles;
    SubkeyHint hint;
    // The names of the path a key is found by (FindKey), kept between
    // calls for their room: most calls open one subkey of an open key.
    std::vector<std::u16string_view> pathNames;

    Registry() {
        for (int i = 0; i < kHiveRootCount; ++i) {
            hives[i].root = static_cast<HiveRootId>(i);
        }
    }
};

Registry& TheRegistry() {
    // Never destroyed: a handle may still be closed while the process ends.
    static Registry* registry = new Registry;
    return *registry;
}

// Runs one registry function under the registry's lock; running out of
// memory anywhere inside is ERROR_NOT_ENOUGH_MEMORY.
template <typename Body>
LSTATUS Guarded(Body body) {
    try {
        Registry& registry = TheRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        return body(registry);
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    } catch (const std::length_error&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

bool PredefinedRoot(HKEY key, HiveRootId* root) {
    if (key == HKEY_LOCAL_MACHINE) {
        *root = HiveRootId::LocalMachine;
    } else if (key == HKEY_USERS) {
        *root = HiveRootId::Users;
    } else if (key == HKEY_CURRENT_USER) {
        *root = HiveRootId::CurrentUser;
    } else {
        return false;
    }
    return true;
}

// After a hive got a new tree, points every handle of it at the key of the
// same path there; a handle whose key the new tree lacks sees it deleted.
// previous (the old tree) must still be alive: paths are read from it.
void Remap(Registry& registry, Hive& hive) {
    registry.handles.forEach([&](KeyHandle& live) {
        KeyHandle* handle = &live;
        if (handle->root != hive.root || handle->key == nullptr || handle->key->deleted) {
            return;
        }
        // A handle that cannot be followed to the new tree must not keep a
        // key of the old one, whose parents are about to be freed.
        HiveKey* key = nullptr;
        try {
            std::vector<std::u16string> path = HiveKey_path(*handle->key);
            key = HiveKey_findPath(*hive.tree, path);
        } catch (const std::bad_alloc&) {
            key = nullptr;
        }
        handle->key = key != nullptr ? key->shared_from_this() : nullptr;
    });
}

// Runs HiveStore_refresh on hive and, when that gave the hive a new tree,
// points the handles at it while the old tree is still alive.
LSTATUS RunStore(Registry& registry, Hive& hive, LONG (*operation)(Hive&, std::shared_ptr<HiveKey>*)) {
    std::shared_ptr<HiveKey> previous;
    LSTATUS status = operation(hive, &previous);
    if (previous != nullptr) {
        Remap(registry, hive);
    }
    return status;
}

// What an HKEY stands for, once checked.
struct Target {
    Hive* hive = nullptr;
    HiveKey* key = nullptr;
    KeyHandle* handle = nullptr;  // none for a predefined root
    REGSAM access = 0;
};

// Checks an HKEY: ERROR_INVALID_HANDLE when it is not a live handle,
// ERROR_BADDB / ERROR_ACCESS_DENIED when its hive is corrupt / unreadable,
// ERROR_KEY_DELETED when its key was deleted. refresh first reloads the
// hive if another process replaced its file and the command has not looked
// at it yet. subtree, for a root not loaded yet, is the path of the one key
// the caller needs: only that part of the file is read.
LSTATUS Resolve(Registry& registry, HKEY hkey, bool refresh, Target* target,
                std::span<const std::u16string_view> subtree = {}) {
    HiveRootId root;
    KeyHandle* handle = nullptr;
    if (!PredefinedRoot(hkey, &root)) {
        handle = registry.handles.find(hkey);
        if (handle == nullptr) {
            return ERROR_INVALID_HANDLE;
        }
        root = handle->root;
    }
    Hive& hive = registry.hives[static_cast<int>(root)];
    // A handle lies at or below the path that a partial tree holds; a root
    // needs the whole tree.
    bool load = hive.state == HiveState::Unloaded || hive.stale || (refresh && !hive.checked) ||
                (hive.partial && handle == nullptr && subtree.empty());
    LSTATUS status = HiveStore_status(hive);
    if (load) {
        std::shared_ptr<HiveKey> previous;
        status = hive.state == HiveState::Unloaded && handle == nullptr && !subtree.empty()
                     ? HiveStore_refreshSubtree(hive, subtree, &previous)
                     : HiveStore_refresh(hive, &previous);
        if (previous != nullptr) {
            Remap(registry, hive);
        }
    } else if (hive.partial && handle == nullptr) {
        // A second key by name below a partly read root: read it whole.
        status = RunStore(registry, hive, HiveStore_refresh);
    }
    if (status != ERROR_SUCCESS) {
        return status;
    }
    target->hive = &hive;
    target->handle = handle;
    if (handle == nullptr) {
        target->key = hive.tree.get();
        target->access = KEY_ALL_ACCESS;
    } else {
        if (handle->key == nullptr || handle->key->deleted) {
            return ERROR_KEY_DELETED;
        }
        target->key = handle->key.get();
        target->access = handle->access;
    }
    return ERROR_SUCCESS;
}

// Resolves an HKEY for a function that needs the rights `needed` on it:
// Resolve's errors, then ERROR_ACCESS_DENIED when the handle was opened
// without one of them, or when one of them changes the hive and this
// process may not replace its file.
LSTATUS ResolveWithAccess(Registry& registry, HKEY hkey, REGSAM needed, Target* target) {
    LSTATUS status = Resolve(registry, hkey, false, target);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    if ((target->access & needed) != needed || ((needed & kWriteRights) != 0 && !target->hive->writable)) {
        return ERROR_ACCESS_DENIED;
    }
    return ERROR_SUCCESS;
}

// Runs body under the registry's lock on the key that hkey stands for,
// once ResolveWithAccess has found it with the rights `needed`.
template <typename Body>
LSTATUS OnKey(HKEY hkey, REGSAM needed, Body body) {
    return Guarded([&](Registry& registry) -> LSTATUS {
        Target target;
        LSTATUS status = ResolveWithAccess(registry, hkey, needed, &target);
        return status != ERROR_SUCCESS ? status : body(target);
    });
}

// The specific rights that a requested mask stands for.
REGSAM GrantedAccess(REGSAM desired, bool writable) {
    REGSAM access = desired & ~(kGenericRead | kGenericWrite | kGenericExecute | kGenericAll | kMaximumAllowed |
                                KEY_WOW64_32KEY | KEY_WOW64_64KEY);
    if (desired & kGenericRead) access |= KEY_READ;
    if (desired & kGenericWrite) access |= KEY_WRITE;
    if (desired & kGenericExecute) access |= KEY_EXECUTE;
    if (desired & kGenericAll) access |= KEY_ALL_ACCESS;
    if (desired & kMaximumAllowed) access |= writable ? KEY_ALL_ACCESS : KEY_READ;
    return access;
}

// A name or path given as a null pointer is the empty one.
std::u16string_view ViewOf(LPCWSTR text) {
    return text != nullptr ? std::u16string_view(text) : std::u16string_view();
}

// Splits a subkey path into its names. A leading backslash is
// ERROR_BAD_PATHNAME, a name longer than 255 characters
// ERROR_INVALID_PARAMETER; doubled and trailing backslashes separate
// nothing.
LSTATUS SplitPath(LPCWSTR subKey, std::vector<std::u16string_view>* names) {
    std::u16string_view path = ViewOf(subKey);
    if (!path.empty() && path.front() == u'\\') {
        return ERROR_BAD_PATHNAME;
    }
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(u'\\', start);
        if (end == std::u16string_view::npos) {
            end = path.size();
        }
        if (end > start) {
            if (end - start > kHiveMaxKeyNameLength) {
                return ERROR_INVALID_PARAMETER;
            }
            names->push_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return ERROR_SUCCESS;
}

// Resolves the key that subKey is relative to and splits subKey into its
// names: Resolve's errors, then SplitPath's. A function that names a key
// first reloads the hive if another process replaced its file. partial:
// the caller needs only the key named, so that a root not read yet may be
// read only as far as that key.
LSTATUS ResolvePath(Registry& registry, HKEY hkey, LPCWSTR subKey, Target* target,
                    std::vector<std::u16string_view>* names, bool partial = false) {
    HiveRootId root;
    if (partial && PredefinedRoot(hkey, &root) &&
        registry.hives[static_cast<int>(root)].state == HiveState::Unloaded &&
        SplitPath(subKey, names) == ERROR_SUCCESS && !names->empty()) {
        return Resolve(registry, hkey, true, target, *names);
    }
    names->clear();
    LSTATUS status = Resolve(registry, hkey, true, target);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    return SplitPath(subKey, names);
}

// The subkey of that name, or none. Callers mostly go through a key's
// subkeys in order, opening each by the name an enumeration gave: the
// subkey after the one found last (or that one again) is tried before a
// search. The hint is only ever compared with, so a stale one costs a
// search and nothing else.
HiveKey* FindSubkey(Registry& registry, HiveKey& key, std::u16string_view name) {
    SubkeyHint& hint = registry.hint;
    if (hint.parent == &key) {
        for (size_t index : {hint.index + 1, hint.index}) {
            if (index < key.subkeys.size() && HiveName_equal(key.subkeys[index]->name, name)) {
                hint.index = index;
                return key.subkeys[index].get();
            }
        }
    }
    if (key.subkeys.size() < kHintedSubkeys) {
        return HiveKey_findSubkey(key, name);
    }
    auto position = std::lower_bound(key.subkeys.begin(), key.subkeys.end(), name,
                                     [](const std::shared_ptr<HiveKey>& subkey, std::u16string_view wanted) {
                                         return HiveName_compare(subkey->name, wanted) < 0;
                                     });
    if (position == key.subkeys.end() || !HiveName_equal((*position)->name, name)) {
        return nullptr;
    }
    hint.parent = &key;
    hint.index = static_cast<size_t>(position - key.subkeys.begin());
    return position->get();
}

// The existing key at subKey below hkey (hkey's own key when subKey names
// none): ResolvePath's errors, then ERROR_FILE_NOT_FOUND.
LSTATUS FindKey(Registry& registry, HKEY hkey, LPCWSTR subKey, Target* target, HiveKey** found,
                bool partial = false) {
    std::vector<std::u16string_view>& names = registry.pathNames;
    names.clear();
    LSTATUS status = ResolvePath(registry, hkey, subKey, target, &names, partial);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    HiveKey* key = target->key;
    for (std::u16string_view name : names) {
        key = FindSubkey(registry, *key, name);
        if (key == nullptr) {
            break;
        }
    }
    *found = key;
    return *found != nullptr ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

// Runs body under the registry's lock on the existing key at subKey below
// hkey, once FindKey has found it.
template <typename Body>
LSTATUS OnNamedKey(HKEY hkey, LPCWSTR subKey, Body body, bool partial = false) {
    return Guarded([&](Registry& registry) -> LSTATUS {
        Target target;
        HiveKey* found = nullptr;
        LSTATUS status = FindKey(registry, hkey, subKey, &target, &found, partial);
        return status != ERROR_SUCCESS ? status : body(registry, target, *found);
    });
}

HKEY NewHandle(Registry& registry, HiveRootId root, HiveKey& key, REGSAM access) {
    HKEY hkey = nullptr;
    KeyHandle* handle = registry.handles.open(&hkey);
    handle->root = root;
    handle->key = key.shared_from_this();
    handle->access = access;
    return hkey;
}

// Makes a change in the tree with apply and records it in the hive's
// journal: kind on key (a key of the tree), with a value's name, type and
// data. The journal's entry is made first, so that recording after the
// change cannot fail. An apply that runs out of memory records nothing: it
// leaves the tree as it was, or marks the hive stale.
template <typename Apply>
void ApplyChange(Hive& hive, HiveChangeKind kind, const HiveJournalKey* key, std::u16string_view name, DWORD type,
                 std::span<const BYTE> data, Apply apply) {
    hive.journal.changes.prepare(kind, key, name, type, data);
    apply();
    hive.journal.changes.record();
}

template <typename Apply>
void ApplyChange(Hive& hive, HiveChangeKind kind, HiveKey& key, Apply apply) {
    ApplyChange(hive, kind, HiveJournal_keyOf(hive.journal, key), {}, 0, {}, apply);
}

// Copies text and its terminator into a buffer the caller has checked to
// hold text.size() + 1 units.
void CopyTerminated(std::u16string_view text, LPWSTR buffer) {
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = 0;
}

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

}  // namespace

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result) {
    (void)options;
    if (result == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    *result = nullptr;
    return OnNamedKey(key, subKey, [&](Registry& registry, const Target& target, HiveKey& found) -> LSTATUS {
        if (&found == target.key && target.handle == nullptr) {
            *result = key;  // no subkey named: the predefined handle itself, as Windows gives it
            return ERROR_SUCCESS;
        }
        REGSAM access = GrantedAccess(desired, target.hive->writable);
        if ((access & kWriteRights) != 0 && !target.hive->writable) {
            return ERROR_ACCESS_DENIED;
        }
        *result = NewHandle(registry, target.hive->root, found, access);
        return ERROR_SUCCESS;
    }, true);
}

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM desired,
                        const LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition) {
    (void)reserved;
    (void)security;
    if (result == nullptr) {
        return kErrorBadKey;
    }
    *result = nullptr;
    if ((options & REG_OPTION_VOLATILE) != 0) {
        return ERROR_INVALID_PARAMETER;  // volatile keys are not kept by the hive files
    }
    return Guarded([&](Registry& registry) -> LSTATUS {
        Target target;
        std::vector<std::u16string_view> names;
        LSTATUS status = ResolvePath(registry, key, subKey, &target, &names);
        if (status != ERROR_SUCCESS) {
            return status;
        }
        for (std::u16string_view name : names) {
            if (!HiveName_isStorable(name)) {
                return ERROR_INVALID_PARAMETER;
            }
        }
        Hive& hive = *target.hive;
        // How much of the path exists already.
        HiveKey* key = target.key;
        size_t existing = 0;
        while (existing < names.size()) {
            // A key made after its parent's last subkey (as the sections of
            // a sorted file make them) is missing without a search.
            HiveKey* next = !key->subkeys.empty() && HiveName_compare(key->subkeys.back()->name, names[existing]) < 0
                                ? nullptr
                                : FindSubkey(registry, *key, names[existing]);
            if (next == nullptr) {
                break;
            }
            key = next;
            ++existing;
        }
        bool creates = existing < names.size();
        if (creates && HiveKey_depth(*key) + (names.size() - existing) > kHiveMaxDepth) {
            return ERROR_INVALID_PARAMETER;
        }
        REGSAM access = GrantedAccess(desired, hive.writable);
        if ((creates || (access & kWriteRights) != 0) && !hive.writable) {
            return ERROR_ACCESS_DENIED;
        }
        // The handle is made first and the keys last, so that running out
        // of memory leaves nothing half done.
        HKEY hkey = nullptr;
        KeyHandle* handle = registry.handles.open(&hkey);
        handle->root = hive.root;
        handle->access = access;
        try {
            if (creates) {
                const HiveJournalKey* journalKey = HiveJournal_keyOf(hive.journal, *key);
                for (size_t i = existing; i < names.size(); ++i) {
                    journalKey = HiveJournal_child(hive.journal, journalKey, names[i]);
                }
                std::u16string className(keyClass != nullptr ? keyClass : WSTR(""));
                // The keys made and their parent get the time of the call,
                // read once.
                HiveTimeFreeze time;
                ApplyChange(hive, HiveChangeKind::CreateKey, journalKey, {}, 0, {}, [&] {
                    try {
                        for (size_t i = existing; i < names.size(); ++i) {
                            bool created = false;
                            key = HiveKey_addSubkey(*key, names[i], &created);
                        }
                    } catch (const std::bad_alloc&) {
                        // Some of the keys may exist now: read the hive
                        // again, which gives the file's content and the
                        // recorded changes only.
                        hive.stale = true;
                        throw;
                    }
                    // The new keys take the journal's names for them.
                    const HiveJournalKey* named = journalKey;
                    HiveKey* created = key;
                    for (size_t i = existing; i < names.size(); ++i) {
                        created->journalKey = named;
                        created->journalGeneration = hive.journal.generation;
                        created = created->parent;
                        named = named->parent;
                    }
                    key->className.swap(className);
                    key->parent->maxClassLength =
                        std::max(key->parent->maxClassLength, static_cast<DWORD>(key->className.size()));
                });
            }
        } catch (const std::bad_alloc&) {
            registry.handles.close(hkey);
            throw;
        }
        handle->key = key->shared_from_this();
        *result = hkey;
        if (disposition != nullptr) {
            *disposition = creates ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
        }
        return ERROR_SUCCESS;
    });
}

LSTATUS RegCloseKey(HKEY key) {
    HiveRootId root;
    if (PredefinedRoot(key, &root) || key == HKEY_CLASSES_ROOT) {
        return ERROR_SUCCESS;
    }
    return Guarded([&](Registry& registry) -> LSTATUS {
        return registry.handles.close(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
    });
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD reserved, LPWSTR keyClass,
                      LPDWORD classLength, PFILETIME lastWriteTime) {
    (void)reserved;
    return OnKey(key, KEY_ENUMERATE_SUB_KEYS, [&](const Target& target) -> LSTATUS {
        if (name == nullptr || nameLength == nullptr || (keyClass != nullptr && classLength == nullptr)) {
            return ERROR_INVALID_PARAMETER;
        }
        if (index >= target.key->subkeys.size()) {
            return ERROR_NO_MORE_ITEMS;
        }
        const HiveKey& subkey = *target.key->subkeys[index];
        if (*nameLength <= subkey.name.size() ||
            (keyClass != nullptr && *classLength <= subkey.className.size())) {
            return ERROR_MORE_DATA;  // the buffers need room for the terminator too
        }
        CopyTerminated(subkey.name, name);
        *nameLength = static_cast<DWORD>(subkey.name.size());
        if (keyClass != nullptr) {
            CopyTerminated(subkey.className, keyClass);
        }
        if (classLength != nullptr) {
            *classLength = static_cast<DWORD>(subkey.className.size());
        }
        if (lastWriteTime != nullptr) {
            *lastWriteTime = subkey.lastWriteTime;
        }
        return ERROR_SUCCESS;
    });
}

LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD valueNameLength, LPDWORD reserved,
                      LPDWORD type, LPBYTE data, LPDWORD dataSize) {
    (void)reserved;
    return OnKey(key, KEY_QUERY_VALUE, [&](const Target& target) -> LSTATUS {
        if (valueName == nullptr || valueNameLength == nullptr || (data != nullptr && dataSize == nullptr)) {
            return ERROR_INVALID_PARAMETER;
        }
        if (index >= target.key->values.size()) {
            return ERROR_NO_MORE_ITEMS;
        }
        const HiveValue& value = *target.key->values[index];
        DWORD size = static_cast<DWORD>(value.data.size());
        if (type != nullptr) {
            *type = value.type;
        }
        if (*valueNameLength <= value.name.size()) {
            if (dataSize != nullptr) {
                *dataSize = size;
            }
            return ERROR_MORE_DATA;
        }
        CopyTerminated(value.name, valueName);
        *valueNameLength = static_cast<DWORD>(value.name.size());
        if (data != nullptr) {
            if (*dataSize < size) {
                *dataSize = size;
                return ERROR_MORE_DATA;
            }
            std::copy(value.data.begin(), value.data.end(), data);
        }
        if (dataSize != nullptr) {
            *dataSize = size;
        }
        return ERROR_SUCCESS;
    });
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD dataSize) {
    (void)reserved;
    return OnKey(key, KEY_QUERY_VALUE, [&](const Target& target) -> LSTATUS {
        if (data != nullptr && dataSize == nullptr) {
            return ERROR_INVALID_PARAMETER;
        }
        const HiveValue* value = HiveKey_findValue(*target.key, ViewOf(valueName));
        if (value == nullptr) {
            if (data == nullptr && dataSize != nullptr) {
                *dataSize = 0;
            }
            return ERROR_FILE_NOT_FOUND;
        }
        DWORD size = static_cast<DWORD>(value->data.size());
        if (type != nullptr) {
            *type = value->type;
        }
        if (data == nullptr) {
            if (dataSize != nullptr) {
                *dataSize = size;
            }
            return ERROR_SUCCESS;
        }
        if (*dataSize < size) {
            *dataSize = size;
            return ERROR_MORE_DATA;
        }
        std::copy(value->data.begin(), value->data.end(), data);
        // A string stored without its terminator gets one in the caller's
        // buffer when there is room, not counted in the size (as Windows).
        if (IsStringType(value->type) && size >= 2 && *dataSize >= size + 2 &&
            (value->data[size - 2] != 0 || value->data[size - 1] != 0)) {
            data[size] = 0;
            data[size + 1] = 0;
        }
        *dataSize = size;
        return ERROR_SUCCESS;
    });
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize) {
    (void)reserved;
    return OnKey(key, KEY_SET_VALUE, [&](const Target& target) -> LSTATUS {
        std::u16string_view name = ViewOf(valueName);
        if (name.size() > kHiveMaxValueNameLength || !HiveName_isStorable(name)) {
            return ERROR_INVALID_PARAMETER;
        }
        if (data == nullptr && dataSize > 0) {
            return kErrorNoAccess;
        }
        std::span<const BYTE> bytes(data, data != nullptr ? dataSize : 0);
        Hive& hive = *target.hive;
        ApplyChange(hive, HiveChangeKind::SetValue, HiveJournal_keyOf(hive.journal, *target.key), name, type, bytes,
                    [&] { HiveKey_setValue(*target.key, name, type, bytes); });
        return ERROR_SUCCESS;
    });
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName) {
    return OnKey(key, KEY_SET_VALUE, [&](const Target& target) -> LSTATUS {
        std::u16string_view name = ViewOf(valueName);
        if (HiveKey_findValue(*target.key, name) == nullptr) {
            return ERROR_FILE_NOT_FOUND;
        }
        Hive& hive = *target.hive;
        ApplyChange(hive, HiveChangeKind::DeleteValue, HiveJournal_keyOf(hive.journal, *target.key), name, 0, {},
                    [&] { HiveKey_deleteValue(*target.key, name); });
        return ERROR_SUCCESS;
    });
}

LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
    if (subKey == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    // The access of the handle does not matter: only the key deleted.
    return OnNamedKey(key, subKey, [&](Registry&, const Target& target, HiveKey& doomed) -> LSTATUS {
        if (!target.hive->writable || doomed.parent == nullptr || !doomed.subkeys.empty()) {
            return ERROR_ACCESS_DENIED;  // a root, or a key with subkeys, cannot be deleted either
        }
        ApplyChange(*target.hive, HiveChangeKind::DeleteKey, doomed,
                    [&] { HiveKey_removeSubkey(*doomed.parent, doomed); });
        return ERROR_SUCCESS;
    });
}

LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, LPDWORD classLength, LPDWORD reserved, LPDWORD subKeys,
                         LPDWORD maxSubKeyLength, LPDWORD maxClassLength, LPDWORD values, LPDWORD maxValueNameLength,
                         LPDWORD maxValueLength, LPDWORD securityDescriptor, PFILETIME lastWriteTime) {
    (void)reserved;
    return OnKey(key, KEY_QUERY_VALUE, [&](const Target& target) -> LSTATUS {
        const HiveKey& info = *target.key;
        DWORD classSize = static_cast<DWORD>(info.className.size());
        if (keyClass != nullptr) {
            if (classLength == nullptr) {
                return ERROR_INVALID_PARAMETER;
            }
            if (*classLength <= classSize) {
                *classLength = classSize;
                return ERROR_INSUFFICIENT_BUFFER;
            }
            CopyTerminated(info.className, keyClass);
        }
        if (classLength != nullptr) *classLength = classSize;
        if (subKeys != nullptr) *subKeys = static_cast<DWORD>(info.subkeys.size());
        if (maxSubKeyLength != nullptr) *maxSubKeyLength = info.maxSubkeyNameLength;
        if (maxClassLength != nullptr) *maxClassLength = info.maxClassLength;
        if (values != nullptr) *values = static_cast<DWORD>(info.values.size());
        if (maxValueNameLength != nullptr) *maxValueNameLength = info.maxValueNameLength;
        if (maxValueLength != nullptr) *maxValueLength = info.maxValueDataSize;
        if (securityDescriptor != nullptr) *securityDescriptor = 0;
        if (lastWriteTime != nullptr) *lastWriteTime = info.lastWriteTime;
        return ERROR_SUCCESS;
    });
}

LSTATUS RegFlushKey(HKEY key) {
    // The changes of a command reach the files together, at
    // PlatformRegistry_commit; flushing one key earlier would break that.
    return OnKey(key, 0, [](const Target&) -> LSTATUS { return ERROR_SUCCESS; });
}

LSTATUS SHDeleteKeyW(HKEY key, LPCWSTR subKey) {
    return OnNamedKey(key, subKey, [&](Registry&, const Target& target, HiveKey& doomed) -> LSTATUS {
        if (!target.hive->writable) {
            return ERROR_ACCESS_DENIED;
        }
        // An empty name empties the key but keeps it.
        bool keep = subKey == nullptr || subKey[0] == 0 || doomed.parent == nullptr;
        ApplyChange(*target.hive, keep ? HiveChangeKind::EmptyKey : HiveChangeKind::DeleteTree, doomed, [&] {
            if (keep) {
                HiveKey_empty(doomed);
            } else {
                HiveKey_removeSubkey(*doomed.parent, doomed);
            }
        });
        return ERROR_SUCCESS;
    });
}

LONG PlatformRegistry_commit(void) {
    return Guarded([&](Registry& registry) -> LSTATUS {
        // The next command looks at the files again.
        for (Hive& hive : registry.hives) {
            hive.checked = false;
        }
        // Every changed hive's new file is written and synced before the
        // first is renamed into place: a failure until then changes no hive.
        HiveCommit commits[kHiveRootCount];
        for (int i = 0; i < kHiveRootCount; ++i) {
            LSTATUS status = HiveStore_prepareCommit(registry.hives[i], commits[i]);
            if (status != ERROR_SUCCESS) {
                return status;
            }
        }
        // A rename that fails after another hive was renamed cannot take
        // that one back: the rest are still renamed, and the hive that
        // failed keeps its journal for the next commit.
        LSTATUS first = ERROR_SUCCESS;
        bool saved = false;
        for (HiveCommit& commit : commits) {
            if (commit.hive == nullptr) {
                continue;
            }
            std::shared_ptr<HiveKey> previous;
            Hive& hive = *commit.hive;
            LSTATUS status = HiveStore_finishCommit(commit, saved, &previous);
            if (previous != nullptr) {
                Remap(registry, hive);
            }
            saved = saved || commit.temporary.empty();
            if (status != ERROR_SUCCESS && first == ERROR_SUCCESS) {
                first = status;
            }
        }
        return first;
    });
}

void PlatformSeam_resetRegistry(void) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.handles.forEach([](KeyHandle& handle) { handle.key = nullptr; });
    for (Hive& hive : registry.hives) {
        HiveStore_reset(hive);
    }
    registry.hint = SubkeyHint{};
}
