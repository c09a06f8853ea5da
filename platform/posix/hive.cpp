// The in-memory hive tree and its change journal.
#include "platform/posix/hive.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <new>
#include <utility>

#include "platform/posix/large_block.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

inline char16_t FoldUnit(char16_t unit) {
    return (unit >= u'a' && unit <= u'z') ? static_cast<char16_t>(unit - (u'a' - u'A')) : unit;
}

inline bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
inline bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

DWORD Length(std::u16string_view name) { return static_cast<DWORD>(name.size()); }

// Room for bytes in room's current block when room is given and they fit
// there, else allocated alone; *offset is where the room lies in its block,
// or 0 alone. Throws std::bad_alloc.
void* AllocateIn(HiveRoom* room, size_t bytes, uint32_t* offset) {
    *offset = 0;
    void* place = room != nullptr ? room->take(bytes, offset) : nullptr;
    return place != nullptr ? place : ::operator new(bytes);
}

// Frees room of AllocateIn, at offset in its block.
void FreeAllocated(void* place, uint32_t offset) {
    if (offset == 0) {
        ::operator delete(place);
    } else {
        HiveRoom::release(static_cast<std::byte*>(place) - offset);
    }
}

// Where a key being made goes: its name's length and the room it may lie
// in, and, once made, where its name's units go.
struct KeyPlacement {
    size_t nameUnits;
    HiveRoom* room;
    char16_t* name = nullptr;
};

// The allocator of a key made with its name: the key, the count of its
// holders and the name's units in one allocation instead of two (or in a
// block of a HiveRoom), the name after the others. A word before them tells
// where they lie, for deallocate. The count of holders keeps a copy of the
// allocator: one pointer, to a placement used only while the key is made.
template <typename T>
struct KeyAllocator {
    using value_type = T;
    static constexpr size_t kPrefix = 8;

    explicit KeyAllocator(KeyPlacement* where) : placement(where) {}
    template <typename Other>
    KeyAllocator(const KeyAllocator<Other>& other) : placement(other.placement) {}

    T* allocate(size_t count) {
        static_assert(sizeof(T) % alignof(char16_t) == 0 && alignof(T) <= kPrefix);
        const size_t bytes = kPrefix + count * sizeof(T) + placement->nameUnits * sizeof(char16_t);
        uint32_t offset = 0;
        void* place = AllocateIn(placement->room, bytes, &offset);
        std::memcpy(place, &offset, sizeof offset);
        auto* object = reinterpret_cast<T*>(static_cast<std::byte*>(place) + kPrefix);
        placement->name = reinterpret_cast<char16_t*>(reinterpret_cast<std::byte*>(object) + count * sizeof(T));
        return object;
    }
    void deallocate(T* object, size_t) {
        std::byte* place = reinterpret_cast<std::byte*>(object) - kPrefix;
        uint32_t offset = 0;
        std::memcpy(&offset, place, sizeof offset);
        FreeAllocated(place, offset);
    }
    template <typename Other>
    bool operator==(const KeyAllocator<Other>&) const {
        return true;
    }

    KeyPlacement* placement;
};

// Index of the first subkey not ordered before name.
size_t LowerBound(const HiveKey& key, std::u16string_view name) {
    auto position = std::lower_bound(
        key.subkeys.begin(), key.subkeys.end(), name,
        [](const std::shared_ptr<HiveKey>& subkey, std::u16string_view wanted) {
            return HiveName_compare(subkey->name, wanted) < 0;
        });
    return static_cast<size_t>(position - key.subkeys.begin());
}

// Marks a removed subtree deleted and cuts its parent links: handles may
// keep single keys of it alive after the rest is freed. Recursion is
// bounded by kHiveMaxDepth, and nothing here allocates, so removing a key
// cannot fail halfway.
void MarkDeleted(HiveKey& key) {
    key.deleted = true;
    key.parent = nullptr;
    for (const std::shared_ptr<HiveKey>& subkey : key.subkeys) {
        MarkDeleted(*subkey);
    }
}

void Touch(HiveKey& key) { key.lastWriteTime = HiveTime_now(); }

// HiveKey_findPath for paths of stored names and of names still in a
// caller's text.
template <typename Name>
HiveKey* FindPath(HiveKey& key, std::span<const Name> path) {
    HiveKey* current = &key;
    for (const Name& component : path) {
        current = HiveKey_findSubkey(*current, component);
        if (current == nullptr) {
            return nullptr;
        }
    }
    return current;
}

}  // namespace

int HiveName_compare(std::u16string_view left, std::u16string_view right) {
    size_t common = std::min(left.size(), right.size());
    for (size_t i = 0; i < common; ++i) {
        if (left[i] == right[i]) {
            continue;  // most names share long runs of the same spelling
        }
        char16_t a = FoldUnit(left[i]);
        char16_t b = FoldUnit(right[i]);
        if (a != b) {
            return a < b ? -1 : 1;
        }
    }
    if (left.size() == right.size()) {
        return 0;
    }
    return left.size() < right.size() ? -1 : 1;
}

bool HiveName_equal(std::u16string_view left, std::u16string_view right) {
    return left.size() == right.size() && HiveName_compare(left, right) == 0;
}

bool HiveName_isStorable(std::u16string_view name) {
    for (size_t i = 0; i < name.size(); ++i) {
#if defined(__SSE2__)
        // Eight units at a time past those that cannot be at fault: most
        // names hold neither a line end, a NUL nor a surrogate.
        constexpr size_t kLanes = sizeof(__m128i) / sizeof(char16_t);
        while (name.size() - i >= kLanes) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(name.data() + i));
            const __m128i surrogate = _mm_cmpeq_epi16(_mm_and_si128(block, _mm_set1_epi16(static_cast<short>(0xF800))),
                                                      _mm_set1_epi16(static_cast<short>(0xD800)));
            const __m128i special = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi16(block, _mm_setzero_si128()), surrogate),
                _mm_or_si128(_mm_cmpeq_epi16(block, _mm_set1_epi16(u'\r')), _mm_cmpeq_epi16(block, _mm_set1_epi16(u'\n'))));
            if (_mm_movemask_epi8(special) != 0) {
                break;
            }
            i += kLanes;
        }
        if (i >= name.size()) {
            break;
        }
#endif
        char16_t unit = name[i];
        if (unit == 0 || unit == u'\r' || unit == u'\n' || IsLowSurrogate(unit)) {
            return false;
        }
        if (IsHighSurrogate(unit)) {
            if (i + 1 >= name.size() || !IsLowSurrogate(name[i + 1])) {
                return false;
            }
            ++i;
        }
    }
    return true;
}

size_t HiveNameHash::operator()(std::u16string_view name) const {
    // FNV-1a over the folded code units.
    size_t hash = 1469598103934665603ull;
    for (char16_t unit : name) {
        hash ^= FoldUnit(unit);
        hash *= 1099511628211ull;
    }
    return hash;
}

std::shared_ptr<HiveKey> HiveKey_createRoot(void) {
    auto root = std::make_shared<HiveKey>();
    Touch(*root);
    return root;
}

HiveKey* HiveKey_findSubkey(const HiveKey& key, std::u16string_view name) {
    size_t index = LowerBound(key, name);
    if (index < key.subkeys.size() && HiveName_equal(key.subkeys[index]->name, name)) {
        return key.subkeys[index].get();
    }
    return nullptr;
}

HiveKey* HiveKey_addSubkey(HiveKey& key, std::u16string_view name, bool* created, HiveRoom* room) {
    // Hive files list keys in order, so loading appends: check the end first.
    // A key line names every key above it, which is then the last subkey.
    size_t index = key.subkeys.size();
    int last = key.subkeys.empty() ? -1 : HiveName_compare(key.subkeys.back()->name, name);
    if (last == 0) {
        *created = false;
        return key.subkeys.back().get();
    }
    if (last > 0) {
        index = LowerBound(key, name);
        if (index < key.subkeys.size() && HiveName_equal(key.subkeys[index]->name, name)) {
            *created = false;
            return key.subkeys[index].get();
        }
    }
    KeyPlacement placement{name.size(), room};
    auto subkey = std::allocate_shared<HiveKey>(KeyAllocator<HiveKey>(&placement));
    std::copy(name.begin(), name.end(), placement.name);
    subkey->name = std::u16string_view(placement.name, name.size());
    subkey->parent = &key;
    Touch(*subkey);
    key.subkeys.insert(key.subkeys.begin() + static_cast<std::ptrdiff_t>(index), std::move(subkey));
    key.maxSubkeyNameLength = std::max(key.maxSubkeyNameLength, Length(name));
    Touch(key);
    *created = true;
    return key.subkeys[index].get();
}

void HiveKey_removeSubkey(HiveKey& key, HiveKey& child) {
    size_t index = LowerBound(key, child.name);
    if (index >= key.subkeys.size() || key.subkeys[index].get() != &child) {
        return;
    }
    std::shared_ptr<HiveKey> removed = std::move(key.subkeys[index]);
    key.subkeys.erase(key.subkeys.begin() + static_cast<std::ptrdiff_t>(index));
    MarkDeleted(*removed);
    if (key.subkeys.empty()) {
        key.maxSubkeyNameLength = 0;
        key.maxClassLength = 0;
    }
    Touch(key);
}

void HiveKey_empty(HiveKey& key) {
    for (const std::shared_ptr<HiveKey>& subkey : key.subkeys) {
        MarkDeleted(*subkey);
    }
    key.subkeys.clear();
    key.valueIndex.reset();
    key.values.clear();
    key.maxSubkeyNameLength = 0;
    key.maxClassLength = 0;
    key.maxValueNameLength = 0;
    key.maxValueDataSize = 0;
    Touch(key);
}

namespace {

// The blocks of a HiveRoom: the first large enough for a hundred or more of
// a hive's usual keys and short values, each next one twice the size of the
// one before up to a huge page, so that a small hive takes little room and
// the keys and values of a large one lie in blocks that the kernel can back
// with huge pages (see large_block.h). Anything larger than an eighth of
// the first block is allocated alone. What a block holds starts at
// multiples of 8, as keys and values want.
constexpr size_t kRoomFirstBlockBytes = 16 * 1024;
constexpr size_t kRoomHugeBlockBytes = kLargeBlockHugePage;
constexpr size_t kRoomAlignment = 8;
static_assert(alignof(HiveValue) <= kRoomAlignment);

}  // namespace

struct HiveRoom::Block {
    // The keys and values made in the block, and one for the room while it
    // makes them there.
    std::atomic<uint32_t> holders{1};
    uint32_t bytes = 0;  // of the whole block, this header included
};

HiveRoom::~HiveRoom() {
    if (block_ != nullptr) {
        release(block_);
    }
}

void HiveRoom::release(void* block) {
    auto* held = static_cast<Block*>(block);
    if (held->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        const size_t bytes = held->bytes;
        held->~Block();
        LargeBlock_free(block, bytes);
    }
}

void* HiveRoom::take(size_t bytes, uint32_t* offset) {
    static_assert(sizeof(Block) <= kRoomAlignment && alignof(Block) <= kRoomAlignment);
    static_assert(kRoomHugeBlockBytes <= UINT32_MAX);
    // Measured before it is rounded up, which a size near SIZE_MAX would
    // wrap to nothing; the limit is a multiple of the alignment, so the
    // rounded size fits it just when the size does.
    static_assert((kRoomFirstBlockBytes / 8) % kRoomAlignment == 0);
    if (bytes > kRoomFirstBlockBytes / 8) {
        return nullptr;
    }
    const size_t size = (bytes + kRoomAlignment - 1) & ~(kRoomAlignment - 1);
    if (block_ == nullptr || block_->bytes - used_ < size) {
        const size_t blockBytes =
            block_ == nullptr ? kRoomFirstBlockBytes : std::min<size_t>(2 * block_->bytes, kRoomHugeBlockBytes);
        Block* fresh = new (LargeBlock_allocate(blockBytes)) Block;
        fresh->bytes = static_cast<uint32_t>(blockBytes);
        if (block_ != nullptr) {
            release(block_);
        }
        block_ = fresh;
        used_ = kRoomAlignment;  // the header
    }
    void* place = reinterpret_cast<std::byte*>(block_) + used_;
    *offset = static_cast<uint32_t>(used_);
    used_ += size;
    block_->holders.fetch_add(1, std::memory_order_relaxed);
    return place;
}

void HiveValue::operator delete(HiveValue* value, std::destroying_delete_t) {
    const uint32_t offset = value->blockOffset;
    value->~HiveValue();
    FreeAllocated(value, offset);
}

std::unique_ptr<HiveValue> HiveValue_create(std::u16string_view name, DWORD type, std::span<const BYTE> data,
                                            HiveRoom* room) {
    // The name's units follow the value (whose size keeps them aligned),
    // the data bytes follow the name.
    static_assert(sizeof(HiveValue) % alignof(char16_t) == 0);
    size_t nameBytes = name.size() * sizeof(char16_t);
    size_t bytes = sizeof(HiveValue) + nameBytes + data.size();
    uint32_t offset = 0;
    void* block = AllocateIn(room, bytes, &offset);
    std::unique_ptr<HiveValue> value(new (block) HiveValue);
    value->blockOffset = offset;
    auto* units = reinterpret_cast<char16_t*>(static_cast<unsigned char*>(block) + sizeof(HiveValue));
    BYTE* copy = reinterpret_cast<BYTE*>(units) + nameBytes;
    if (!name.empty()) {
        std::memcpy(units, name.data(), nameBytes);
    }
    if (!data.empty()) {
        std::memcpy(copy, data.data(), data.size());
    }
    value->name = std::u16string_view(units, name.size());
    value->type = type;
    value->data = std::span<const BYTE>(copy, data.size());
    return value;
}

namespace {

// The first free slot of a table of mask + 1 slots from name's own on.
size_t FreeSlot(HiveValue* const* slots, size_t mask, std::u16string_view name) {
    size_t slot = HiveNameHash()(name) & mask;
    while (slots[slot] != nullptr) {
        slot = (slot + 1) & mask;
    }
    return slot;
}

}  // namespace

HiveValue* HiveValueIndex::find(std::u16string_view name) const {
    if (capacity_ == 0) {
        return nullptr;
    }
    const size_t mask = capacity_ - 1;
    for (size_t slot = HiveNameHash()(name) & mask; slots_[slot] != nullptr; slot = (slot + 1) & mask) {
        if (HiveName_equal(slots_[slot]->name, name)) {
            return slots_[slot];
        }
    }
    return nullptr;
}

size_t HiveValueIndex::slotOf(const HiveValue* value) const {
    const size_t mask = capacity_ - 1;
    size_t slot = HiveNameHash()(value->name) & mask;
    while (slots_[slot] != value) {
        slot = (slot + 1) & mask;
    }
    return slot;
}

void HiveValueIndex::rebuild(size_t capacity) {
    std::unique_ptr<HiveValue*[]> slots(new HiveValue*[capacity]());
    const size_t mask = capacity - 1;
    for (size_t i = 0; i < capacity_; ++i) {
        if (HiveValue* value = slots_[i]) {
            slots[FreeSlot(slots.get(), mask, value->name)] = value;
        }
    }
    slots_ = std::move(slots);
    capacity_ = capacity;
}

void HiveValueIndex::reserve(size_t count) {
    size_t capacity = std::max<size_t>(capacity_, 16);
    while (capacity / 2 < count) {
        capacity *= 2;
    }
    if (capacity != capacity_) {
        rebuild(capacity);
    }
}

void HiveValueIndex::insert(HiveValue* value) {
    reserve(count_ + 1);
    slots_[FreeSlot(slots_.get(), capacity_ - 1, value->name)] = value;
    ++count_;
}

void HiveValueIndex::replace(const HiveValue* old, HiveValue* fresh) { slots_[slotOf(old)] = fresh; }

void HiveValueIndex::erase(const HiveValue* value) {
    // The values after it in its run move back into the hole when their
    // own slot does not lie between the hole and them, so that every value
    // stays reachable from its slot without marks for removed ones.
    const size_t mask = capacity_ - 1;
    size_t hole = slotOf(value);
    for (size_t next = (hole + 1) & mask; slots_[next] != nullptr; next = (next + 1) & mask) {
        const size_t home = HiveNameHash()(slots_[next]->name) & mask;
        const bool stays = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
        if (!stays) {
            slots_[hole] = slots_[next];
            hole = next;
        }
    }
    slots_[hole] = nullptr;
    --count_;
}

HiveValue* HiveKey_findValue(const HiveKey& key, std::u16string_view name) {
    if (key.valueIndex != nullptr) {
        return key.valueIndex->find(name);
    }
    for (const std::unique_ptr<HiveValue>& value : key.values) {
        // Names of another length differ, without a call to compare them.
        if (value->name.size() == name.size() && HiveName_compare(value->name, name) == 0) {
            return value.get();
        }
    }
    return nullptr;
}

void HiveKey_setValue(HiveKey& key, std::u16string_view name, DWORD type, std::span<const BYTE> data,
                      HiveRoom* room) {
    if (HiveValue* existing = HiveKey_findValue(key, name)) {
        // The new value keeps the stored spelling and the old one's place.
        std::unique_ptr<HiveValue> fresh = HiveValue_create(existing->name, type, data, room);
        auto position = std::find_if(key.values.begin(), key.values.end(),
                                     [existing](const std::unique_ptr<HiveValue>& entry) {
                                         return entry.get() == existing;
                                     });
        if (key.valueIndex != nullptr) {
            key.valueIndex->replace(existing, fresh.get());
        }
        position->swap(fresh);
    } else {
        std::unique_ptr<HiveValue> fresh = HiveValue_create(name, type, data, room);
        if (key.values.size() == key.values.capacity()) {
            key.values.reserve(std::max<size_t>(4, key.values.capacity() * 2));
        }
        // The index refers to the names held by the values themselves. It
        // is made whole before anything changes, so that running out of
        // memory leaves the key as it was.
        if (key.valueIndex == nullptr && key.values.size() + 1 > kHiveUnindexedValues) {
            auto index = std::make_unique<HiveValueIndex>();
            index->reserve(key.values.size() + 1);
            for (const std::unique_ptr<HiveValue>& value : key.values) {
                index->insert(value.get());
            }
            index->insert(fresh.get());
            key.valueIndex = std::move(index);
        } else if (key.valueIndex != nullptr) {
            key.valueIndex->insert(fresh.get());
        }
        key.values.push_back(std::move(fresh));
    }
    key.maxValueNameLength = std::max(key.maxValueNameLength, Length(name));
    key.maxValueDataSize = std::max(key.maxValueDataSize, static_cast<DWORD>(data.size()));
    Touch(key);
}

bool HiveKey_deleteValue(HiveKey& key, std::u16string_view name) {
    HiveValue* value = HiveKey_findValue(key, name);
    if (value == nullptr) {
        return false;
    }
    if (key.valueIndex != nullptr) {
        key.valueIndex->erase(value);
    }
    auto position = std::find_if(key.values.begin(), key.values.end(),
                                 [value](const std::unique_ptr<HiveValue>& entry) { return entry.get() == value; });
    key.values.erase(position);
    if (key.values.empty()) {
        key.maxValueNameLength = 0;
        key.maxValueDataSize = 0;
    }
    Touch(key);
    return true;
}

std::vector<std::u16string> HiveKey_path(const HiveKey& key) {
    std::vector<std::u16string> path;
    for (const HiveKey* current = &key; current->parent != nullptr; current = current->parent) {
        path.emplace_back(current->name);
    }
    std::reverse(path.begin(), path.end());
    return path;
}

HiveKey* HiveKey_findPath(HiveKey& key, std::span<const std::u16string> path) { return FindPath(key, path); }

HiveKey* HiveKey_findPath(HiveKey& key, std::span<const std::u16string_view> path) { return FindPath(key, path); }

size_t HiveKey_depth(const HiveKey& key) {
    size_t depth = 0;
    for (const HiveKey* current = &key; current->parent != nullptr; current = current->parent) {
        ++depth;
    }
    return depth;
}

namespace {

// The time HiveTime_now gives while a HiveTimeFreeze lives on the thread;
// one thread-local object, as each is found by a call in a shared library.
struct FrozenTime {
    bool frozen = false;
    FILETIME time{};
};
thread_local FrozenTime tFrozen;

}  // namespace

HiveTimeFreeze::HiveTimeFreeze() : outermost_(!tFrozen.frozen) {
    if (outermost_) {
        tFrozen.time = HiveTime_now();
        tFrozen.frozen = true;
    }
}

HiveTimeFreeze::~HiveTimeFreeze() {
    if (outermost_) {
        tFrozen.frozen = false;
    }
}

FILETIME HiveTime_now(void) {
    FrozenTime& frozen = tFrozen;
    if (frozen.frozen) {
        return frozen.time;
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // 100 ns intervals between 1601-01-01 and 1970-01-01.
    constexpr uint64_t kEpochOffset = 116444736000000000ull;
    uint64_t ticks = kEpochOffset + static_cast<uint64_t>(now.tv_sec) * 10000000ull +
                     static_cast<uint64_t>(now.tv_nsec) / 100u;
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(ticks);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return time;
}

namespace {

uint64_t NextJournalGeneration() {
    static uint64_t last = 0;
    return ++last;
}

// The journal keys from the root down to key.
void JournalPath(const HiveJournalKey* key, std::vector<const HiveJournalKey*>& path) {
    path.clear();
    for (; key != nullptr; key = key->parent) {
        path.push_back(key);
    }
    std::reverse(path.begin(), path.end());
}

HiveKey* FindJournalPath(HiveKey& root, const std::vector<const HiveJournalKey*>& path) {
    HiveKey* current = &root;
    for (const HiveJournalKey* component : path) {
        current = HiveKey_findSubkey(*current, component->name);
        if (current == nullptr) {
            return nullptr;
        }
    }
    return current;
}

}  // namespace

namespace {

// Blocks of the journal's storage; a larger piece gets a block of its own.
constexpr size_t kJournalBlockBytes = 64 * 1024;

}  // namespace

HiveJournalStorage::HiveJournalStorage(HiveJournalStorage&& other) noexcept
    : blocks_(std::move(other.blocks_)),
      free_(std::exchange(other.free_, nullptr)),
      left_(std::exchange(other.left_, 0)) {}

HiveJournalStorage& HiveJournalStorage::operator=(HiveJournalStorage&& other) noexcept {
    blocks_ = std::move(other.blocks_);
    other.blocks_.clear();
    free_ = std::exchange(other.free_, nullptr);
    left_ = std::exchange(other.left_, 0);
    return *this;
}

void* HiveJournalStorage::allocate(size_t bytes, size_t alignment) {
    size_t padding = (alignment - reinterpret_cast<uintptr_t>(free_) % alignment) % alignment;
    if (free_ != nullptr && padding + bytes <= left_) {
        std::byte* place = free_ + padding;
        free_ = place + bytes;
        left_ -= padding + bytes;
        return place;
    }
    // new[] gives room aligned for any fundamental type.
    if (bytes > kJournalBlockBytes / 4) {
        blocks_.reserve(blocks_.size() + 1);
        std::unique_ptr<std::byte[]> block(new std::byte[bytes]);
        std::byte* place = block.get();
        // Kept before the current block, which goes on giving room.
        blocks_.insert(blocks_.empty() ? blocks_.end() : blocks_.end() - 1, std::move(block));
        return place;
    }
    blocks_.reserve(blocks_.size() + 1);
    blocks_.push_back(std::unique_ptr<std::byte[]>(new std::byte[kJournalBlockBytes]));
    std::byte* place = blocks_.back().get();
    free_ = place + bytes;
    left_ = kJournalBlockBytes - bytes;
    return place;
}

std::u16string_view HiveJournalStorage::copy(std::u16string_view text) {
    if (text.empty()) {
        return {};
    }
    auto* units = static_cast<char16_t*>(allocate(text.size() * sizeof(char16_t), alignof(char16_t)));
    std::copy(text.begin(), text.end(), units);
    return {units, text.size()};
}

void HiveJournalStorage::clear() {
    blocks_.clear();
    blocks_.shrink_to_fit();
    free_ = nullptr;
    left_ = 0;
}

HiveChangeLog::HiveChangeLog(HiveChangeLog&& other) noexcept
    : blocks_(std::move(other.blocks_)),
      prepared_(std::exchange(other.prepared_, 0)),
      count_(std::exchange(other.count_, 0)) {
    other.blocks_.clear();
}

HiveChangeLog& HiveChangeLog::operator=(HiveChangeLog&& other) noexcept {
    blocks_ = std::move(other.blocks_);
    other.blocks_.clear();
    prepared_ = std::exchange(other.prepared_, 0);
    count_ = std::exchange(other.count_, 0);
    return *this;
}

size_t HiveChangeLog::RecordSize(size_t nameLength, size_t dataSize) {
    // Records start at multiples of 8, as their pointers want.
    size_t size = sizeof(Record) + nameLength * sizeof(char16_t) + dataSize;
    return (size + 7) & ~size_t{7};
}

void HiveChangeLog::prepare(HiveChangeKind kind, const HiveJournalKey* key, std::u16string_view name, DWORD type,
                            std::span<const BYTE> data) {
    prepared_ = 0;
    const size_t size = RecordSize(name.size(), data.size());
    if (blocks_.empty() || blocks_.back().size - blocks_.back().used < size) {
        // A new block; the last one keeps the room it did not use.
        blocks_.reserve(blocks_.size() + 1);
        Block block;
        block.size = std::max(kJournalBlockBytes, size);
        block.bytes.reset(new std::byte[block.size]);
        blocks_.push_back(std::move(block));
    }
    Block& block = blocks_.back();
    std::byte* at = block.bytes.get() + block.used;
    const Record record{key, static_cast<uint32_t>(name.size()), static_cast<uint32_t>(data.size()), type, kind};
    std::memcpy(at, &record, sizeof record);
    auto* units = reinterpret_cast<char16_t*>(at + sizeof record);
    std::copy(name.begin(), name.end(), units);
    auto* bytes = reinterpret_cast<BYTE*>(units + name.size());
    std::copy(data.begin(), data.end(), bytes);
    prepared_ = size;
}

void HiveChangeLog::record() {
    if (prepared_ != 0) {
        blocks_.back().used += prepared_;
        prepared_ = 0;
        ++count_;
    }
}

void HiveChangeLog::clear() {
    blocks_.clear();
    blocks_.shrink_to_fit();
    prepared_ = 0;
    count_ = 0;
}

HiveJournal::HiveJournal() : generation(NextJournalGeneration()) {}

HiveJournal::HiveJournal(HiveJournal&& other) noexcept
    : storage(std::move(other.storage)), changes(std::move(other.changes)), generation(other.generation) {
    other.generation = NextJournalGeneration();
}

HiveJournal& HiveJournal::operator=(HiveJournal&& other) noexcept {
    storage = std::move(other.storage);
    changes = std::move(other.changes);
    generation = other.generation;
    other.generation = NextJournalGeneration();
    return *this;
}

void HiveJournal::clear() {
    changes.clear();
    storage.clear();
    generation = NextJournalGeneration();
}

const HiveJournalKey* HiveJournal_keyOf(HiveJournal& journal, HiveKey& key) {
    if (key.parent == nullptr) {
        return nullptr;
    }
    if (key.journalGeneration == journal.generation) {
        return key.journalKey;
    }
    const HiveJournalKey* parent = HiveJournal_keyOf(journal, *key.parent);
    const HiveJournalKey* made = HiveJournal_child(journal, parent, key.name);
    key.journalKey = made;
    key.journalGeneration = journal.generation;
    return made;
}

const HiveJournalKey* HiveJournal_child(HiveJournal& journal, const HiveJournalKey* parent, std::u16string_view name) {
    std::u16string_view stored = journal.storage.copy(name);
    auto* made = new (journal.storage.allocate(sizeof(HiveJournalKey), alignof(HiveJournalKey))) HiveJournalKey;
    made->parent = parent;
    made->name = stored;
    return made;
}

void HiveJournal_replay(const HiveJournal& journal, HiveKey& root) {
    // Every key the replay touches gets its time, read once.
    HiveTimeFreeze time;
    std::vector<const HiveJournalKey*> path;
    journal.changes.forEach([&](const HiveChange& change) {
        JournalPath(change.key, path);
        switch (change.kind) {
            case HiveChangeKind::CreateKey:
            case HiveChangeKind::SetValue: {
                HiveKey* key = &root;
                for (const HiveJournalKey* component : path) {
                    bool created = false;
                    key = HiveKey_addSubkey(*key, component->name, &created);
                }
                if (change.kind == HiveChangeKind::SetValue) {
                    HiveKey_setValue(*key, change.name, change.type, change.data);
                }
                break;
            }
            case HiveChangeKind::DeleteValue: {
                HiveKey* key = FindJournalPath(root, path);
                if (key != nullptr) {
                    HiveKey_deleteValue(*key, change.name);
                }
                break;
            }
            case HiveChangeKind::DeleteKey:
            case HiveChangeKind::DeleteTree: {
                HiveKey* key = FindJournalPath(root, path);
                if (key == nullptr || key->parent == nullptr) {
                    break;
                }
                if (change.kind == HiveChangeKind::DeleteKey && !key->subkeys.empty()) {
                    break;
                }
                HiveKey_removeSubkey(*key->parent, *key);
                break;
            }
            case HiveChangeKind::EmptyKey: {
                HiveKey* key = FindJournalPath(root, path);
                if (key != nullptr) {
                    HiveKey_empty(*key);
                }
                break;
            }
        }
    });
}
