// The in-memory tree of one registry hive, and the journal of changes that a
// process records against it.
//
// A key keeps its subkeys in the registry's order (names compared code unit
// by code unit after upper-casing a-z, a prefix first) and its values in the
// order they were created, so that enumerating by index costs O(1) and a
// lookup by name O(log n) (subkeys) or O(1) (values; a few are searched). Names compare without
// regard to case and keep the spelling they were first created with.
//
// The journal lets a writer apply its changes to the hive file's current
// content instead of writing its own, possibly stale, copy: two processes
// that change the same hive both keep their changes.
//
// Everything here may throw std::bad_alloc; the registry functions catch it
// at their edge and report ERROR_NOT_ENOUGH_MEMORY.
#pragma once

#include "platform/api/types.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Longest key name component and value name, in UTF-16 code units.
constexpr size_t kHiveMaxKeyNameLength = 255;
constexpr size_t kHiveMaxValueNameLength = 16383;
// Deepest key below a root.
constexpr size_t kHiveMaxDepth = 512;

// Compares two names as the registry orders them: code unit by code unit
// after upper-casing a-z, a name that is a prefix of another first.
// Returns <0, 0 or >0.
int HiveName_compare(std::u16string_view left, std::u16string_view right);
bool HiveName_equal(std::u16string_view left, std::u16string_view right);
// Whether a name may be stored: no NUL, CR or LF (the hive file holds one
// entry a line) and no unpaired surrogate (the file is UTF-8).
bool HiveName_isStorable(std::u16string_view name);

struct HiveNameHash {
    size_t operator()(std::u16string_view name) const;
};

// A value holds its name and data in the same allocation as itself, or the
// same piece of a HiveRoom block (see HiveValue_create): one allocation a
// value at most instead of three, which is most of what reading a large
// hive costs. A value's name and data never change; setting a value anew
// replaces it with a new one.
struct HiveValue {
    std::u16string_view name;    // empty: the key's default value
    DWORD type = 0;
    // Bytes from the start of the HiveRoom block it lies in to the
    // value, or 0 for a value allocated alone.
    uint32_t blockOffset = 0;
    std::span<const BYTE> data;  // held by the value

    // Frees what HiveValue_create allocated: the value's own allocation, or
    // its share of a block, which goes with the last key or value in it.
    static void operator delete(HiveValue* value, std::destroying_delete_t);
};

// Blocks in which the reader of a hive file makes the keys and values it
// reads, many to an allocation instead of one each. A block lives until the
// room has moved on from it and the last key or value made in it is gone,
// so that they outlive the room and go one by one, as those allocated alone
// do; a block's count is atomic, as keys may be let go on different
// threads.
class HiveRoom {
public:
    HiveRoom() = default;
    ~HiveRoom();
    HiveRoom(const HiveRoom&) = delete;
    HiveRoom& operator=(const HiveRoom&) = delete;

    // Room for bytes (a key or a value with its name and data) in the
    // current block, or a new one, at a multiple of 8, and its offset there;
    // nullptr when something that large is better allocated alone. Throws
    // std::bad_alloc, the room then as it was.
    void* take(size_t bytes, uint32_t* offset);
    // Lets go of one hold on the block that starts at block.
    static void release(void* block);

private:
    struct Block;
    Block* block_ = nullptr;
    size_t used_ = 0;  // bytes of the block given out, its header included
};

// A new value holding copies of name and data; in room when it is given.
std::unique_ptr<HiveValue> HiveValue_create(std::u16string_view name, DWORD type, std::span<const BYTE> data,
                                            HiveRoom* room = nullptr);

struct HiveJournalKey;

// The values of a key of many values by name: a table of pointers to the
// values, whose names they hold, probed from a name's hash (HiveNameHash)
// on; one allocation for the whole table instead of one for every value.
class HiveValueIndex {
public:
    HiveValue* find(std::u16string_view name) const;
    // Adds value, no value of whose name is in the index. Throws
    // std::bad_alloc, the index then as it was.
    void insert(HiveValue* value);
    // Puts fresh, which has old's name, in old's place. Allocates nothing.
    void replace(const HiveValue* old, HiveValue* fresh);
    // Removes value, which is in the index. Allocates nothing.
    void erase(const HiveValue* value);
    // Room for count values, so that adding that many allocates nothing.
    // Throws std::bad_alloc, the index then as it was.
    void reserve(size_t count);

private:
    size_t slotOf(const HiveValue* value) const;
    void rebuild(size_t capacity);

    std::unique_ptr<HiveValue*[]> slots_;  // a value or none each
    size_t capacity_ = 0;                  // a power of two, or 0
    size_t count_ = 0;                     // at most half the capacity
};
// A key of up to this many values finds them by going through them in
// order: cheaper than an index for the few values most keys hold.
constexpr size_t kHiveUnindexedValues = 8;

struct HiveKey : std::enable_shared_from_this<HiveKey> {
    HiveKey() = default;
    // A key's name lies in its own allocation (see HiveKey_addSubkey): a
    // copy would not have one.
    HiveKey(const HiveKey&) = delete;
    HiveKey& operator=(const HiveKey&) = delete;

    std::u16string_view name;   // empty for the root; held by the key
    HiveKey* parent = nullptr;  // none for the root and for a deleted key
    bool deleted = false;       // removed from its hive; open handles see ERROR_KEY_DELETED
    std::vector<std::shared_ptr<HiveKey>> subkeys;   // registry order
    std::vector<std::unique_ptr<HiveValue>> values;  // creation order
    std::unique_ptr<HiveValueIndex> valueIndex;  // only for keys of many values
    std::u16string className;  // kept in memory only: the file format has no place for it
    FILETIME lastWriteTime{};
    // What RegQueryInfoKeyW reports. Windows keeps these as high-water
    // marks that drop to 0 only when the last subkey or value goes.
    DWORD maxSubkeyNameLength = 0;
    DWORD maxClassLength = 0;
    DWORD maxValueNameLength = 0;
    DWORD maxValueDataSize = 0;
    // The journal's name for this key, valid while journalGeneration is the
    // journal's (see HiveJournal_keyOf).
    const HiveJournalKey* journalKey = nullptr;
    uint64_t journalGeneration = 0;
};

// A new, empty root key.
std::shared_ptr<HiveKey> HiveKey_createRoot(void);

// The subkey of that name, or none.
HiveKey* HiveKey_findSubkey(const HiveKey& key, std::u16string_view name);
// The subkey of that name, created (with this spelling, in room when it is
// given) when it is missing. *created tells which.
HiveKey* HiveKey_addSubkey(HiveKey& key, std::u16string_view name, bool* created, HiveRoom* room = nullptr);
// Removes child and everything below it from key; the removed keys are
// marked deleted. child must be a subkey of key. Allocates nothing.
void HiveKey_removeSubkey(HiveKey& key, HiveKey& child);
// Removes every subkey and every value of key, which stays. Allocates
// nothing.
void HiveKey_empty(HiveKey& key);

HiveValue* HiveKey_findValue(const HiveKey& key, std::u16string_view name);
// Sets the value; a new one goes to the end, an existing one (any case)
// keeps its place and spelling. On failure the key is as it was. The new
// value is made in room when it is given.
void HiveKey_setValue(HiveKey& key, std::u16string_view name, DWORD type, std::span<const BYTE> data,
                      HiveRoom* room = nullptr);
// Returns whether a value of that name existed (and is now gone).
// Allocates nothing.
bool HiveKey_deleteValue(HiveKey& key, std::u16string_view name);

// Stored spellings of the key's path below its root (empty for the root).
std::vector<std::u16string> HiveKey_path(const HiveKey& key);
// The key at that path below key (key itself for an empty path), or none.
HiveKey* HiveKey_findPath(HiveKey& key, std::span<const std::u16string> path);
HiveKey* HiveKey_findPath(HiveKey& key, std::span<const std::u16string_view> path);
// Depth below its root (0 for the root).
size_t HiveKey_depth(const HiveKey& key);

// The current time as a FILETIME (100 ns since 1601), or the time of the
// load under way on this thread (see HiveTimeFreeze).
FILETIME HiveTime_now(void);

// While one lives, HiveTime_now on this thread gives the time it was made
// (the outermost one's, when they nest): the keys and values of a hive
// being read all get the time of the read, without a clock reading for
// each.
class HiveTimeFreeze {
public:
    HiveTimeFreeze();
    ~HiveTimeFreeze();
    HiveTimeFreeze(const HiveTimeFreeze&) = delete;
    HiveTimeFreeze& operator=(const HiveTimeFreeze&) = delete;

private:
    bool outermost_;
};

enum class HiveChangeKind : unsigned char {
    CreateKey,    // path (and its parents) exists
    SetValue,     // path/name = type, data
    DeleteValue,  // path/name is gone
    DeleteKey,    // path is gone when it has no subkeys
    DeleteTree,   // path and everything below it are gone
    EmptyKey,     // path keeps neither subkeys nor values
};

// A key that the journal names: its name and the key above it (none for a
// key right below the root). The journal's keys form a tree of their own, so
// that a change names its key with one pointer rather than a copy of its
// path, and the path survives the key's deletion from the hive.
struct HiveJournalKey {
    const HiveJournalKey* parent = nullptr;
    std::u16string_view name;  // held by the journal
};

// One change as the journal hands it back; name and data lie in the
// journal.
struct HiveChange {
    HiveChangeKind kind = HiveChangeKind::CreateKey;
    DWORD type = 0;
    const HiveJournalKey* key = nullptr;  // none: the root
    std::u16string_view name;
    std::span<const BYTE> data;
};

// Room for the journal's keys and their names: blocks freed together, a few
// large allocations instead of two for every key.
class HiveJournalStorage {
public:
    HiveJournalStorage() = default;
    HiveJournalStorage(HiveJournalStorage&& other) noexcept;
    HiveJournalStorage& operator=(HiveJournalStorage&& other) noexcept;

    // Room for bytes at the given alignment (a power of two, at most 8).
    // Throws std::bad_alloc, the storage then as it was.
    void* allocate(size_t bytes, size_t alignment);
    std::u16string_view copy(std::u16string_view text);
    // Frees every block.
    void clear();

private:
    std::vector<std::unique_ptr<std::byte[]>> blocks_;
    std::byte* free_ = nullptr;  // unused room of the current block
    size_t left_ = 0;
};

// The changes in the order they were recorded, each one record of its
// kind, key, name and data, one after the other in large blocks: a fraction
// of the room and of the allocations that a structure and copies of its
// own for each take, over an installation's hundreds of thousands.
class HiveChangeLog {
public:
    HiveChangeLog() = default;
    HiveChangeLog(HiveChangeLog&& other) noexcept;
    HiveChangeLog& operator=(HiveChangeLog&& other) noexcept;

    bool empty() const { return count_ == 0; }
    // Writes a change into the room after the last one, not yet part of the
    // log, so that recording it later cannot fail. A change prepared and
    // not recorded is written over by the next. Throws std::bad_alloc, the
    // log then as it was.
    void prepare(HiveChangeKind kind, const HiveJournalKey* key, std::u16string_view name, DWORD type,
                 std::span<const BYTE> data);
    // Makes the prepared change the last of the log. Allocates nothing.
    void record();
    void clear();
    // Calls visit(const HiveChange&) for every change, in order.
    template <typename Visit>
    void forEach(Visit visit) const;

private:
    struct Record {
        const HiveJournalKey* key;
        uint32_t nameLength;  // units of the name that follows the record
        uint32_t dataSize;    // bytes of the data that follows the name
        DWORD type;
        HiveChangeKind kind;
    };
    struct Block {
        std::unique_ptr<std::byte[]> bytes;
        size_t size = 0;
        size_t used = 0;  // bytes of recorded changes
    };
    static size_t RecordSize(size_t nameLength, size_t dataSize);

    std::vector<Block> blocks_;
    size_t prepared_ = 0;  // bytes of the prepared change after the last block's used ones; 0 for none
    size_t count_ = 0;     // changes recorded
};

template <typename Visit>
void HiveChangeLog::forEach(Visit visit) const {
    for (const Block& block : blocks_) {
        for (size_t at = 0; at < block.used;) {
            Record record;
            std::memcpy(&record, block.bytes.get() + at, sizeof record);
            const auto* name = reinterpret_cast<const char16_t*>(block.bytes.get() + at + sizeof record);
            const auto* data = reinterpret_cast<const BYTE*>(name + record.nameLength);
            HiveChange change;
            change.kind = record.kind;
            change.type = record.type;
            change.key = record.key;
            change.name = std::u16string_view(name, record.nameLength);
            change.data = std::span<const BYTE>(data, record.dataSize);
            visit(change);
            at += RecordSize(record.nameLength, record.dataSize);
        }
    }
}

struct HiveJournal {
    HiveJournalStorage storage;  // the keys
    HiveChangeLog changes;
    uint64_t generation;         // no other journal (or clearing) has it

    HiveJournal();
    HiveJournal(HiveJournal&& other) noexcept;
    HiveJournal& operator=(HiveJournal&& other) noexcept;
    bool empty() const { return changes.empty(); }
    // Forgets every change and key; HiveKey caches of the old keys lapse.
    void clear();
};

// The journal's key for key, a key of a hive tree (none for its root): made
// on first use and remembered in the HiveKey, so that each key is named
// once however many changes refer to it.
const HiveJournalKey* HiveJournal_keyOf(HiveJournal& journal, HiveKey& key);
// The journal's key of the name below parent (none: the root), for a key
// that does not exist yet.
const HiveJournalKey* HiveJournal_child(HiveJournal& journal, const HiveJournalKey* parent, std::u16string_view name);

// Applies the recorded changes, in order, to the tree below root. A change
// whose key is missing creates it (a set) or does nothing (a delete); a key
// recorded as deleted that has gained subkeys meanwhile is kept.
void HiveJournal_replay(const HiveJournal& journal, HiveKey& root);
