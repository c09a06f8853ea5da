// Registry helpers: string values and one level of subkeys read into
// Dictionaries whose strings live in a StringPool, documents written back,
// key creation, visitor walks over subkeys and values, single-value reads.
//
// Sections: guards; reading values and subkeys; writing; walks; single
// values.
#include "core/registry_helpers.h"

#include <cstring>

#include "core/dictionary.h"
#include "core/ini_parser.h"
#include "core/progress.h"
#include "core/registry_key.h"
#include "core/string_pool.h"

namespace {

// ---- Guards ---------------------------------------------------------------

// Data buffers of the walk and of string queries keep four zero bytes behind
// the 4096 the registry may fill, so that the longest string that fits
// (2047 characters and its terminator) arrives whole and string data still
// ends in two NUL characters.
constexpr size_t TERMINATED_DATA_BYTES = REGISTRY_DATA_BYTES + 4;

// A buffer of bytes from the heap, not zeroed. The data of registry values
// may be secrets: what the registry may have written into the buffer (its
// high-water mark, kept through filled()) is wiped when the buffer goes.
// Names are no secrets, and a name buffer is never marked filled.
class Buffer {
public:
    explicit Buffer(size_t bytes) : bytes_(bytes), data_(Memory_allocate(bytes)), owned_(true) {}
    // A buffer over the caller's storage (which outlives it), wiped the
    // same way but not freed: for readers and queries whose buffers may
    // live on the stack, as they call out to no visitor or only to one that
    // reads a level further through buffers of its own.
    template <size_t N>
    explicit Buffer(BYTE (&storage)[N]) : bytes_(N), data_(storage), owned_(false)
    {
    }
    ~Buffer()
    {
        if (data_ != nullptr) {
            Memory_secureZero(data_, dirty_);
            if (owned_) {
                Memory_free(data_);
            }
        }
    }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    bool ok() const { return data_ != nullptr; }
    BYTE* bytes() const { return static_cast<BYTE*>(data_); }
    WCHAR* text() const { return static_cast<WCHAR*>(data_); }
    // Notes that the first bytes (at most the whole buffer) may hold data.
    void filled(size_t bytes) { dirty_ = bytes > dirty_ ? (bytes < bytes_ ? bytes : bytes_) : dirty_; }
    // Zeroes the bytes from offset to the end (none when there are none).
    void zeroFrom(size_t offset)
    {
        if (offset < bytes_) {
            std::memset(bytes() + offset, 0, bytes_ - offset);
        }
    }
    // After a read of size bytes: the bytes up to four beyond them (those
    // the buffer has) are zeroed, so that string data, stored with its
    // terminator or not, ends there in two NUL characters.
    void terminate(size_t size)
    {
        filled(size + 4);
        for (size_t i = size; i < size + 4 && i < bytes_; ++i) {
            bytes()[i] = 0;
        }
    }

private:
    size_t bytes_;
    void* data_;
    bool owned_;
    size_t dirty_ = 0;
};

// Notes what a registry read that returned status may have written into
// data: nothing at the end of an enumeration, size bytes on success (four
// zero bytes follow them), perhaps all of it on any other result.
void NoteRead(Buffer& data, LSTATUS status, DWORD size)
{
    if (status == ERROR_NO_MORE_ITEMS) {
        return;
    }
    if (status != ERROR_SUCCESS || size > REGISTRY_DATA_BYTES) {
        data.filled(SIZE_MAX);
    }
    if (status == ERROR_SUCCESS) {
        data.terminate(size < REGISTRY_DATA_BYTES ? size : REGISTRY_DATA_BYTES);
    }
}

constexpr DWORD NAME_BUFFER_BYTES = REGISTRY_NAME_CHARACTERS * sizeof(WCHAR);

// Length of text counted up to limit characters.
size_t BoundedLength(const WCHAR* text, size_t limit)
{
    size_t length = 0;
    while (length < limit && text[length] != 0) {
        ++length;
    }
    return length;
}

// Units of a text that fit the readers with a terminator.
constexpr size_t TEXT_UNITS_LIMIT = REGISTRY_NAME_CHARACTERS - 1;

// The units of text before its first NUL, counted up to limit: as
// BoundedLength counts them, four units at a time. Reads only text[0, limit).
size_t TextLength(const WCHAR* text, size_t limit)
{
    static_assert(sizeof(WCHAR) == 2, "four units to a word");
    constexpr uint64_t ones = 0x0001000100010001u;
    constexpr uint64_t highs = 0x8000800080008000u;
    size_t length = 0;
    for (; length + 4 <= limit; length += 4) {
        uint64_t word;
        std::memcpy(&word, text + length, sizeof word);
        // Set for some unit when one of the four is zero, and never else.
        if (((word - ones) & ~word & highs) != 0) {
            break;
        }
    }
    while (length < limit && text[length] != 0) {
        ++length;
    }
    return length;
}

// ---- Reading --------------------------------------------------------------

// The entries of a key's values while they are read: on the stack for the
// handful that most keys hold, so that their Dictionary is made once, with
// room for their number, when the read ends.
class ValueEntries {
public:
    ValueEntries() = default;
    ~ValueEntries() { Dictionary_destroy(&spilled_); }
    ValueEntries(const ValueEntries&) = delete;
    ValueEntries& operator=(const ValueEntries&) = delete;

    // false when memory runs out.
    bool add(const DictEntry& entry)
    {
        if (spilled_ == nullptr && count_ < ON_STACK) {
            onStack_[count_++] = entry;
            return true;
        }
        if (spilled_ == nullptr) {
            spilled_ = Dictionary_createFrom(onStack_, count_);
            if (spilled_ == nullptr) {
                return false;
            }
        }
        return Dictionary_append(spilled_, entry) != 0;
    }
    // The sorted Dictionary of every entry added, or none when memory runs
    // out.
    Dictionary* take()
    {
        Dictionary* made = spilled_ != nullptr ? spilled_ : Dictionary_createFrom(onStack_, count_);
        spilled_ = nullptr;
        Dictionary_sort(made);
        return made;
    }

private:
    static constexpr uint32_t ON_STACK = 16;
    DictEntry onStack_[ON_STACK];
    uint32_t count_ = 0;
    Dictionary* spilled_ = nullptr;  // all of them once there are more than the stack holds
};

// Enumerates the REG_SZ values of an open key into a new Dictionary
// *values, set only on success; with none for values, reads them all the
// same but keeps none.
int32_t ReadStringValues(HKEY key, Dictionary** values, StringPool* pool, Buffer& name, Buffer& data)
{
    ValueEntries entries;
    for (DWORD index = 0;; ++index) {
        DWORD nameLength = REGISTRY_NAME_CHARACTERS;
        DWORD dataSize = REGISTRY_DATA_BYTES;
        DWORD type = REG_NONE;
        const LSTATUS status =
            RegEnumValueW(key, index, name.text(), &nameLength, nullptr, &type, data.bytes(), &dataSize);
        // A string stored without its terminator must not run on into the
        // bytes of the value before it.
        NoteRead(data, status, dataSize);
        if (status == ERROR_NO_MORE_ITEMS) {
            if (values != nullptr) {
                *values = entries.take();
                if (*values == nullptr) {
                    return ERROR_NOT_ENOUGH_MEMORY;
                }
            }
            return 0;
        }
        if (status != ERROR_SUCCESS) {
            return status;
        }
        if (type != REG_SZ || values == nullptr) {
            continue;
        }
        name.text()[REGISTRY_NAME_CHARACTERS - 1] = 0;
        data.text()[REGISTRY_DATA_BYTES / sizeof(WCHAR) - 1] = 0;
        // The name and the text up to their first NUL, found within what
        // the read wrote: the name's terminator follows its nameLength
        // units, and the zeros behind the data's size bytes hold a NUL
        // by unit (size + 1) / 2.
        const size_t nameUnits = TextLength(name.text(), nameLength < TEXT_UNITS_LIMIT ? nameLength : TEXT_UNITS_LIMIT);
        const size_t dataLimit = (static_cast<size_t>(dataSize) + 1) / sizeof(WCHAR);
        const size_t textUnits = TextLength(data.text(), dataLimit < TEXT_UNITS_LIMIT ? dataLimit : TEXT_UNITS_LIMIT);
        // Both copies in one piece of the pool, the name first.
        auto* nameCopy =
            static_cast<WCHAR*>(StringPool_alloc(pool, (nameUnits + 1 + textUnits + 1) * sizeof(WCHAR)));
        if (nameCopy == nullptr) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        std::memcpy(nameCopy, name.text(), nameUnits * sizeof(WCHAR));
        nameCopy[nameUnits] = 0;
        WCHAR* textCopy = nameCopy + nameUnits + 1;
        std::memcpy(textCopy, data.text(), textUnits * sizeof(WCHAR));
        textCopy[textUnits] = 0;
        if (!entries.add(DictEntry{NameHash(nameCopy), nameCopy, textCopy})) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
    }
}

// Reads the string values of parent\name into a new Dictionary *values
// (none on failure) through the caller's buffers, leaving the key open in
// *key.
int32_t ReadValues(HKEY parent, const WCHAR* name, Dictionary** values, StringPool* pool, Buffer& nameBuffer,
                   Buffer& data, RegistryKey& key)
{
    *values = nullptr;
    const int32_t result = RegOpenKeyExW(parent, name, 0, KEY_READ, key.out());
    return result == ERROR_SUCCESS ? ReadStringValues(key.get(), values, pool, nameBuffer, data) : result;
}

// Calls each(name) for every subkey of key in enumeration order, the name in
// the name buffer; stops at the first failure, of the enumeration or of each.
template <typename Each>
int32_t ForEachSubkeyName(HKEY key, Buffer& name, Each each)
{
    for (DWORD index = 0;; ++index) {
        DWORD nameLength = REGISTRY_NAME_CHARACTERS;
        const LSTATUS status =
            RegEnumKeyExW(key, index, name.text(), &nameLength, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) {
            return 0;
        }
        if (status != ERROR_SUCCESS) {
            return status;
        }
        name.text()[REGISTRY_NAME_CHARACTERS - 1] = 0;
        const int32_t result = each(name.text());
        if (result != 0) {
            return result;
        }
    }
}

// Enumerates the subkeys of an open key, each with its string values, into
// subkeys, through one pair of value buffers for all (each reader has its
// own, so a visitor may read further keys), calling visitor, if any, with
// each subkey read.
int32_t ReadSubkeyValues(HKEY key, Dictionary* subkeys, StringPool* pool, Buffer& name,
                         RegistrySubkeyVisitor visitor, void* context)
{
    alignas(WCHAR) BYTE valueNameStorage[NAME_BUFFER_BYTES];
    alignas(WCHAR) BYTE dataStorage[REGISTRY_DATA_BYTES];
    Buffer valueName(valueNameStorage);
    Buffer data(dataStorage);
    const int32_t result = ForEachSubkeyName(key, name, [&](const WCHAR* subkeyName) -> int32_t {
        Dictionary* values = nullptr;
        RegistryKey subkey;
        const int32_t read = ReadValues(key, subkeyName, &values, pool, valueName, data, subkey);
        if (read != 0) {
            return read;
        }
        WCHAR* nameCopy = StringPool_copyString(subkeyName, pool);
        if (nameCopy == nullptr || !Dictionary_append(subkeys, DictEntry{NameHash(nameCopy), nameCopy, values})) {
            Dictionary_destroy(&values);
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        return visitor != nullptr ? visitor(subkey.get(), nameCopy, context) : 0;
    });
    if (result != 0) {
        return result;
    }
    // A key may hold thousands of subkeys whose names share their first
    // characters (every "Region ..." key).
    return Dictionary_sortKeyed(subkeys) != 0 ? 0 : ERROR_NOT_ENOUGH_MEMORY;
}

// Reads the subkeys of the open key into a new Dictionary *subkeys (none on
// failure).
int32_t ReadOpenSubkeys(HKEY key, Dictionary** subkeys, StringPool* pool, RegistrySubkeyVisitor visitor,
                        void* context)
{
    *subkeys = Dictionary_createLazy();
    if (*subkeys == nullptr) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    alignas(WCHAR) BYTE nameStorage[NAME_BUFFER_BYTES];
    Buffer nameBuffer(nameStorage);
    const int32_t result = ReadSubkeyValues(key, *subkeys, pool, nameBuffer, visitor, context);
    if (result != 0) {
        IniDocument_destroy(subkeys);
    }
    return result;
}

// ---- Writing --------------------------------------------------------------

// True when a name or text can be read back whole through the readers'
// buffers: at most 2047 characters, so that the name with its terminator
// fits 2048 characters and string data with its terminator 4096 bytes.
bool FitsReaders(const WCHAR* text)
{
    return text == nullptr || BoundedLength(text, REGISTRY_NAME_CHARACTERS) < REGISTRY_NAME_CHARACTERS;
}

static_assert(REGISTRY_DATA_BYTES / sizeof(WCHAR) == REGISTRY_NAME_CHARACTERS,
              "a name and a text share one length limit");

// The first section name, key or value of document that does not fit the
// readers, or none.
const WCHAR* FirstUnreadable(const Dictionary* document)
{
    for (uint32_t s = 0; s < Dictionary_count(document); ++s) {
        const DictEntry* section = Dictionary_at(document, s);
        if (!FitsReaders(section->name)) {
            return section->name;
        }
        const auto* keys = static_cast<const Dictionary*>(section->value);
        for (uint32_t k = 0; k < Dictionary_count(keys); ++k) {
            const DictEntry* entry = Dictionary_at(keys, k);
            if (!FitsReaders(entry->name)) {
                return entry->name;
            }
            const auto* text = static_cast<const WCHAR*>(entry->value);
            if (!FitsReaders(text)) {
                return text;
            }
        }
    }
    return nullptr;
}

// Longest name of one key; a section name is a key path whose every
// component must fit.
constexpr size_t KEY_NAME_CHARACTERS = 255;

// The first section name of document that is not a key path the registry
// takes, or none: the write must not stop halfway at a name it refuses.
const WCHAR* FirstRefusedSection(const Dictionary* document)
{
    for (uint32_t s = 0; s < Dictionary_count(document); ++s) {
        const WCHAR* name = Dictionary_at(document, s)->name;
        if (Registry_checkKeyPath(name) != 0) {
            return name;
        }
    }
    return nullptr;
}

int32_t WriteSection(HKEY parent, const DictEntry* section)
{
    RegistryKey key;
    LSTATUS status = RegCreateKeyExW(parent, section->name, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                                     nullptr, key.out(), nullptr);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    const auto* keys = static_cast<const Dictionary*>(section->value);
    for (uint32_t k = 0; k < Dictionary_count(keys); ++k) {
        const DictEntry* entry = Dictionary_at(keys, k);
        const auto* text = static_cast<const WCHAR*>(entry->value);
        if (text == nullptr) {
            text = WSTR("");
        }
        const size_t bytes = (BoundedLength(text, REGISTRY_NAME_CHARACTERS) + 1) * sizeof(WCHAR);
        status = RegSetValueExW(key.get(), entry->name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                                static_cast<DWORD>(bytes));
        if (status != ERROR_SUCCESS) {
            return status;
        }
    }
    return 0;
}

// ---- Walks ----------------------------------------------------------------

// The names of a key's subkeys as they were when it was taken, in
// enumeration order; the texts live in a pool of its own.
class SubkeyNames {
public:
    SubkeyNames() : pool_(StringPool_create()) {}
    ~SubkeyNames()
    {
        Memory_free(names_);
        StringPool_destroy(&pool_);
    }
    SubkeyNames(const SubkeyNames&) = delete;
    SubkeyNames& operator=(const SubkeyNames&) = delete;

    // Enumerates the subkeys of key. Returns 0 or an error number.
    int32_t take(HKEY key)
    {
        Buffer name(NAME_BUFFER_BYTES);
        if (pool_ == nullptr || !name.ok()) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        return ForEachSubkeyName(key, name, [this](const WCHAR* subkeyName) -> int32_t {
            return append(subkeyName) ? 0 : ERROR_NOT_ENOUGH_MEMORY;
        });
    }
    size_t count() const { return count_; }
    const WCHAR* at(size_t index) const { return names_[index]; }

private:
    bool append(const WCHAR* name)
    {
        if (count_ == capacity_) {
            const size_t capacity = capacity_ == 0 ? 16 : capacity_ * 2;
            if (capacity > SIZE_MAX / sizeof(WCHAR*)) {
                return false;
            }
            auto* grown = static_cast<WCHAR**>(Memory_reallocate(names_, capacity * sizeof(WCHAR*)));
            if (grown == nullptr) {
                return false;
            }
            names_ = grown;
            capacity_ = capacity;
        }
        WCHAR* copy = StringPool_copyString(name, pool_);
        if (copy == nullptr) {
            return false;
        }
        names_[count_++] = copy;
        return true;
    }

    StringPool* pool_;
    WCHAR** names_ = nullptr;
    size_t count_ = 0;
    size_t capacity_ = 0;
};

}  // namespace

int32_t Registry_readValues(HKEY parent, const WCHAR* name, Dictionary** values, StringPool* pool)
{
    if (values == nullptr || pool == nullptr) {
        return -1;
    }
    alignas(WCHAR) BYTE nameStorage[NAME_BUFFER_BYTES];
    alignas(WCHAR) BYTE dataStorage[REGISTRY_DATA_BYTES];
    Buffer nameBuffer(nameStorage);
    Buffer data(dataStorage);
    RegistryKey key;
    return ReadValues(parent, name, values, pool, nameBuffer, data, key);
}

int32_t Registry_readSubkeys(HKEY parent, const WCHAR* name, Dictionary** subkeys, StringPool* pool)
{
    return Registry_readSubkeysVisiting(parent, name, subkeys, pool, nullptr, nullptr);
}

int32_t Registry_readSubkeysVisiting(HKEY parent, const WCHAR* name, Dictionary** subkeys, StringPool* pool,
                                     RegistrySubkeyVisitor visitor, void* context)
{
    if (subkeys == nullptr || pool == nullptr) {
        return -1;
    }
    RegistryKey key;
    const LSTATUS status = RegOpenKeyExW(parent, name, 0, KEY_ENUMERATE_SUB_KEYS, key.out());
    if (status != ERROR_SUCCESS) {
        return status;
    }
    return ReadOpenSubkeys(key.get(), subkeys, pool, visitor, context);
}

int32_t Registry_readSubkeyOf(HKEY key, const WCHAR* keep, Dictionary** values, StringPool* pool)
{
    if (keep == nullptr || values == nullptr || pool == nullptr) {
        return -1;
    }
    *values = nullptr;
    alignas(WCHAR) BYTE nameStorage[NAME_BUFFER_BYTES];
    alignas(WCHAR) BYTE valueNameStorage[NAME_BUFFER_BYTES];
    alignas(WCHAR) BYTE dataStorage[REGISTRY_DATA_BYTES];
    Buffer name(nameStorage);
    Buffer valueName(valueNameStorage);
    Buffer data(dataStorage);
    const int32_t result = ForEachSubkeyName(key, name, [&](const WCHAR* subkeyName) -> int32_t {
        RegistryKey subkey;
        if (*values == nullptr && _wcsicmp(subkeyName, keep) == 0) {
            return ReadValues(key, subkeyName, values, pool, valueName, data, subkey);
        }
        // Read as Registry_readSubkeys reads it, so that it fails alike, but
        // not kept.
        const LSTATUS opened = RegOpenKeyExW(key, subkeyName, 0, KEY_READ, subkey.out());
        return opened == ERROR_SUCCESS ? ReadStringValues(subkey.get(), nullptr, pool, valueName, data) : opened;
    });
    if (result != 0) {
        Dictionary_destroy(values);
    }
    return result;
}

int32_t Registry_ensureKey(HKEY parent, const WCHAR* path)
{
    RegistryKey key;
    return RegCreateKeyExW(parent, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ, nullptr, key.out(),
                           nullptr);
}

int32_t Registry_checkKeyPath(const WCHAR* path)
{
    if (path == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    if (path[0] == '\\') {
        return ERROR_BAD_PATHNAME;
    }
    size_t component = 0;
    for (const WCHAR* c = path; *c != 0; ++c) {
        component = *c == '\\' ? 0 : component + 1;
        if (component > KEY_NAME_CHARACTERS) {
            return ERROR_INVALID_PARAMETER;
        }
    }
    return 0;
}

int32_t Registry_checkDocument(const Dictionary* document, const WCHAR** offender)
{
    if (document == nullptr) {
        return -1;
    }
    // A text cut to fit, or a name the readers cannot take, would make every
    // later read of the key fail or lose data; a name the registry refuses
    // would stop the write halfway.
    const WCHAR* fault = FirstUnreadable(document);
    int32_t result = fault != nullptr ? ERROR_MORE_DATA : 0;
    if (fault == nullptr) {
        fault = FirstRefusedSection(document);
        result = fault != nullptr ? Registry_checkKeyPath(fault) : 0;
    }
    if (offender != nullptr) {
        *offender = fault;
    }
    return result;
}

int32_t Registry_writeDocument(const Dictionary* document, HKEY parent, const WCHAR* path)
{
    const int32_t checked = Registry_checkDocument(document, nullptr);
    if (checked != 0) {
        return checked;
    }
    RegistryKey base;
    const LSTATUS status =
        RegCreateKeyExW(parent, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, base.out(), nullptr);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    for (uint32_t s = 0; s < Dictionary_count(document); ++s) {
        const int32_t result = WriteSection(base.get(), Dictionary_at(document, s));
        if (result != 0) {
            return result;
        }
        Progress_advance(s + 1);
    }
    return 0;
}

int32_t Registry_forEachSubkey(HKEY key, RegistrySubkeyVisitor visitor, void* context)
{
    if (visitor == nullptr) {
        return -1;
    }
    // The visitor may delete the subkey it gets, which shifts the indexes of
    // the ones after it: visit the names as they were at the start.
    SubkeyNames names;
    const int32_t taken = names.take(key);
    if (taken != 0) {
        return taken;
    }
    for (size_t i = 0; i < names.count(); ++i) {
        RegistryKey subkey;
        const LSTATUS status = RegOpenKeyExW(key, names.at(i), 0, KEY_READ, subkey.out());
        if (status != ERROR_SUCCESS) {
            return status;
        }
        const int32_t result = visitor(subkey.get(), names.at(i), context);
        if (result != 0) {
            return result;
        }
    }
    return 0;
}

int32_t Registry_forEachValue(HKEY key, RegistryValueVisitor visitor, void* context)
{
    if (visitor == nullptr) {
        return -1;
    }
    Buffer name(NAME_BUFFER_BYTES);
    Buffer data(TERMINATED_DATA_BYTES);
    if (!name.ok() || !data.ok()) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    data.zeroFrom(REGISTRY_DATA_BYTES);  // the four bytes the registry never fills
    for (DWORD index = 0;; ++index) {
        DWORD nameLength = REGISTRY_NAME_CHARACTERS;
        DWORD dataSize = REGISTRY_DATA_BYTES;
        DWORD type = REG_NONE;
        const LSTATUS status =
            RegEnumValueW(key, index, name.text(), &nameLength, nullptr, &type, data.bytes(), &dataSize);
        // The visitor gets no size: zero bytes must follow the value's.
        NoteRead(data, status, dataSize);
        if (status == ERROR_NO_MORE_ITEMS) {
            return 0;
        }
        if (status != ERROR_SUCCESS) {
            return status;
        }
        name.text()[REGISTRY_NAME_CHARACTERS - 1] = 0;
        const int32_t result = visitor(key, type, name.text(), data.bytes(), context);
        if (result != 0) {
            return result;
        }
    }
}

namespace {

// Registry_queryDword of a REG_DWORD whose data is longer than a DWORD: the
// first four bytes, read through a buffer of the largest data.
int32_t QueryLongDword(DWORD* number, HKEY key, const WCHAR* name)
{
    alignas(WCHAR) BYTE storage[REGISTRY_DATA_BYTES];
    Buffer data(storage);
    DWORD size = REGISTRY_DATA_BYTES;
    DWORD type = REG_NONE;
    const LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, data.bytes(), &size);
    NoteRead(data, status, size);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    if (type != REG_DWORD) {
        return REGISTRY_ERROR_WRONG_TYPE;
    }
    std::memcpy(number, data.bytes(), sizeof(DWORD));
    return 0;
}

}  // namespace

int32_t Registry_queryDword(DWORD* number, HKEY key, const WCHAR* name)
{
    if (number == nullptr) {
        return -1;
    }
    // Most calls find a DWORD of four bytes: its type and size are asked
    // first, and such a value is read without a buffer of the largest data.
    DWORD size = 0;
    DWORD type = REG_NONE;
    LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    if (size > REGISTRY_DATA_BYTES) {
        return ERROR_MORE_DATA;
    }
    if (type != REG_DWORD) {
        return REGISTRY_ERROR_WRONG_TYPE;
    }
    if (size <= sizeof(DWORD)) {
        BYTE small[sizeof(DWORD)] = {};
        size = sizeof small;
        status = RegQueryValueExW(key, name, nullptr, &type, small, &size);
        if (status == ERROR_SUCCESS && type == REG_DWORD) {
            std::memcpy(number, small, sizeof(DWORD));
        }
        Memory_secureZero(small, sizeof small);
        if (status != ERROR_SUCCESS) {
            return status;
        }
        return type == REG_DWORD ? 0 : REGISTRY_ERROR_WRONG_TYPE;
    }
    return QueryLongDword(number, key, name);
}

int32_t Registry_queryString(HKEY key, const WCHAR* name, StringPool* pool, WCHAR** text, int32_t* present,
                             DWORD* type)
{
    if (pool == nullptr || text == nullptr || present == nullptr || type == nullptr) {
        return -1;
    }
    *type = 0;
    alignas(WCHAR) BYTE storage[TERMINATED_DATA_BYTES];
    Buffer data(storage);
    data.zeroFrom(REGISTRY_DATA_BYTES);  // the four bytes the registry never fills
    DWORD size = REGISTRY_DATA_BYTES;
    const LSTATUS status = RegQueryValueExW(key, name, nullptr, type, data.bytes(), &size);
    NoteRead(data, status, size);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    if (size == 0 || (size == sizeof(WCHAR) && (*type == REG_SZ || *type == REG_MULTI_SZ))) {
        *text = nullptr;
        return 0;
    }
    if (*type != REG_SZ) {
        return REGISTRY_ERROR_WRONG_TYPE;
    }
    WCHAR* copy = StringPool_copyString(data.text(), pool);
    if (copy == nullptr) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    *text = copy;
    *present = 1;
    return 0;
}
