// Registry helpers against a throw-away registry: string values and subkeys
// read into pooled Dictionaries (types, the 2048-character and 4096-byte
// limits), documents written back and refused whole, key creation, the
// walks (also one whose visitor deletes each subkey), single values, and
// running out of memory.
#include "core/registry_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/ini_parser.h"
#include "core/string_pool.h"
#include "support/test_env.h"

namespace {

using WString = std::basic_string<WCHAR>;

// The fixture creates this key under HKEY_CURRENT_USER and holds it in base_; the paths in the
// tests are relative to it.
const WCHAR* const kBase = WSTR("Software\\ZelTest");

// Switches the memory seam off on scope exit. EveryAllocationFailure needs this because a failed
// ASSERT returns from the middle of its loop.
struct MemorySeamReset {
    ~MemorySeamReset() { MemorySeam_failAfter(-1, false); }
};

// StringPool_destroy wants the address of the pointer, so it gets that of the deleter's own
// parameter.
struct PoolDeleter {
    void operator()(StringPool* pool) const { StringPool_destroy(&pool); }
};
using PoolPtr = std::unique_ptr<StringPool, PoolDeleter>;

// Characters from 0x80 up become '?', so two names that differ only there would become the same
// map key. The names compared here are ASCII.
std::string Narrow(const WString& wide)
{
    std::string narrow;
    for (WCHAR c : wide) {
        narrow += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return narrow;
}

// Widens char by char without decoding, which is right for ASCII only.
WString W(const char* text)
{
    return WString(text, text + std::strlen(text));
}

// An open key that closes itself.
class Key {
public:
    Key() = default;
    ~Key() { reset(); }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    // Closes the key held so far before handing out the address, so one Key can serve several
    // opens in a row. The handle from get() is still owned by the Key and ends with it or with the
    // next out().
    HKEY* out() { reset(); return &key_; }
    HKEY get() const { return key_; }

private:
    void reset()
    {
        // Clearing the pointer after the close keeps a later out() or the destructor from closing
        // the same handle twice.
        if (key_ != nullptr) {
            RegCloseKey(key_);
            key_ = nullptr;
        }
    }
    HKEY key_ = nullptr;
};

// Gives each test a fresh sandbox, pool and base key. A failed ASSERT in SetUp makes the framework
// skip the test body, so the tests use pool_ and base_ unchecked.
class RegistryHelpers : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(pool_, nullptr);
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kBase, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                  nullptr, base_.out(), nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override { MemorySeam_failAfter(-1, false); }

    // Creates (or opens) base\path with full access.
    HKEY Create(const WString& path, Key& key)
    {
        // RegCreateKeyExW also creates missing parents, so a test can name a deep path at once.
        // The handle returned is borrowed from key and is valid only while key holds it.
        EXPECT_EQ(RegCreateKeyExW(base_.get(), path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                  nullptr, key.out(), nullptr),
                  ERROR_SUCCESS);
        return key.get();
    }
    bool Exists(const WString& path)
    {
        Key key;
        // An error of whatever kind counts as not existing; the handle closes on return.
        return RegOpenKeyExW(base_.get(), path.c_str(), 0, KEY_READ, key.out()) == ERROR_SUCCESS;
    }
    static void SetRaw(HKEY key, const WString& name, DWORD type, const void* data, size_t bytes)
    {
        // The byte count goes to the registry as given, which lets tests store strings without a
        // terminator, odd lengths and DWORDs of the wrong size. A failed ASSERT leaves only this
        // helper; the test itself goes on.
        ASSERT_EQ(RegSetValueExW(key, name.c_str(), 0, type, static_cast<const BYTE*>(data),
                                 static_cast<DWORD>(bytes)),
                  ERROR_SUCCESS);
    }
    static void SetString(HKEY key, const WString& name, const WString& text, DWORD type = REG_SZ)
    {
        // The terminator is counted in: "text" is stored as (4 + 1) * 2 = 10 bytes, and an empty
        // text as 2.
        SetRaw(key, name, type, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
    }
    static void SetDword(HKEY key, const WString& name, DWORD number)
    {
        SetRaw(key, name, REG_DWORD, &number, sizeof(number));
    }

    // Members are destroyed in reverse order: base_ closes its handle first, then the pool goes,
    // and the sandbox ends last. Declaring sandbox_ later would end it while the key is still
    // open.
    zeltest::RegistrySandbox sandbox_;
    PoolPtr pool_{StringPool_create()};
    Key base_;
};

// The contents of a values Dictionary, by name.
std::map<std::string, WString> Contents(const Dictionary* values)
{
    std::map<std::string, WString> contents;
    for (uint32_t i = 0; i < Dictionary_count(values); ++i) {
        const DictEntry* entry = Dictionary_at(values, i);
        // Dictionary_find is given a hash along with the name, so an entry whose stored hash did
        // not belong to its name could be missed.
        EXPECT_EQ(entry->hash, NameHash(entry->name));
        // A second entry of the same name would overwrite the first here, so this map does not
        // reveal duplicates.
        contents[Narrow(entry->name)] = static_cast<const WCHAR*>(entry->value);
    }
    return contents;
}

// Equal neighbouring hashes count as sorted, since different names may share one. Starting at 1
// keeps i - 1 from wrapping, and a Dictionary of no or one entry passes.
bool SortedByHash(const Dictionary* dictionary)
{
    for (uint32_t i = 1; i < Dictionary_count(dictionary); ++i) {
        if (Dictionary_at(dictionary, i - 1)->hash > Dictionary_at(dictionary, i)->hash) {
            return false;
        }
    }
    return true;
}

// ---- Registry_readValues -------------------------------------------------

TEST_F(RegistryHelpers, ReadValuesOfAMissingKeyGives2AndNoDictionary)
{
    // The pointer starts out non-null, so the check below proves that the failed read itself wrote
    // null.
    Dictionary* values = reinterpret_cast<Dictionary*>(1);
    EXPECT_EQ(Registry_readValues(base_.get(), WSTR("Missing"), &values, pool_.get()), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(values, nullptr);
}

// Nine values of seven types go in, and only the three REG_SZ ones come out. The others are
// skipped without making the read fail, and an empty text is kept as an entry, not treated as
// absent.
TEST_F(RegistryHelpers, ReadValuesTakesRegSzOnly)
{
    Key key;
    HKEY k = Create(WSTR("Types"), key);
    const BYTE binary[] = {1, 2, 3, 4};
    const uint64_t qword = 7;
    // The literal adds a NUL of its own after the written one, so sizeof covers the double
    // terminator that ends a REG_MULTI_SZ.
    const WCHAR multi[] = WSTR("one\0two\0");
    SetString(k, WSTR("Sz"), WSTR("text"));
    SetString(k, WSTR("ExpandSz"), WSTR("%TEMP%"), REG_EXPAND_SZ);
    SetRaw(k, WSTR("MultiSz"), REG_MULTI_SZ, multi, sizeof(multi));
    SetRaw(k, WSTR("Binary"), REG_BINARY, binary, sizeof(binary));
    SetDword(k, WSTR("Dword"), 10);
    SetRaw(k, WSTR("Qword"), REG_QWORD, &qword, sizeof(qword));
    SetRaw(k, WSTR("None"), REG_NONE, binary, sizeof(binary));
    SetString(k, WSTR("Empty"), WSTR(""));
    // The empty name addresses the key's default value, which is read like a named one.
    SetString(k, WSTR(""), WSTR("default"));

    Dictionary* values = nullptr;
    ASSERT_EQ(Registry_readValues(base_.get(), WSTR("Types"), &values, pool_.get()), 0);
    ASSERT_NE(values, nullptr);
    const std::map<std::string, WString> expected = {{"Sz", WSTR("text")}, {"Empty", WSTR("")}, {"", WSTR("default")}};
    EXPECT_EQ(Contents(values), expected);
    EXPECT_TRUE(SortedByHash(values));
    Dictionary_destroy(&values);
}

// A key that exists but holds no string gives 0 and an empty Dictionary, which callers can tell
// from the null of a missing key.
TEST_F(RegistryHelpers, ReadValuesOfDwordsOnlyGivesAnEmptyDictionary)
{
    Key key;
    HKEY k = Create(WSTR("Dwords"), key);
    SetDword(k, WSTR("Version Minimum"), 14006);
    SetDword(k, WSTR("Version Maximum"), 14006);
    Dictionary* values = nullptr;
    ASSERT_EQ(Registry_readValues(base_.get(), WSTR("Dwords"), &values, pool_.get()), 0);
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(Dictionary_count(values), 0u);
    Dictionary_destroy(&values);
}

TEST_F(RegistryHelpers, ReadValuesFindsNamesWithoutRegardToCase)
{
    Key key;
    HKEY k = Create(WSTR("Case"), key);
    // Some names begin alike, such as Enabled and EnableRegion or Descr and Description. Each text
    // is its own name plus "!", so an entry found for the wrong name shows up.
    const char* names[] = {"EnableRegion", "Description", "LockdownProfile", "Enabled", "Descr", "Priority"};
    for (const char* name : names) {
        SetString(k, W(name), W(name) + WSTR("!"));
    }
    Dictionary* values = nullptr;
    ASSERT_EQ(Registry_readValues(base_.get(), WSTR("Case"), &values, pool_.get()), 0);
    for (const char* name : names) {
        SCOPED_TRACE(name);
        WString upper = W(name);
        for (WCHAR& c : upper) {
            c = towupper(c);
        }
        // The hash is taken from the upper-case spelling while the entry was hashed from the
        // stored one, so this works only if NameHash gives the same number for both.
        const DictEntry* entry = Dictionary_find(values, NameHash(upper.c_str()), upper.c_str());
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(WString(static_cast<const WCHAR*>(entry->value)), W(name) + WSTR("!"));
    }
    Dictionary_destroy(&values);
}

// Each case: one value (name length, its type and data size in bytes), and
// what reading its key gives.
struct LimitCase {
    const char* what;
    // In characters, without the terminator.
    size_t nameLength;
    DWORD type;
    size_t dataBytes;  // for strings: the characters and the terminator
    LSTATUS result;
};

// Both limits meet in strings: 2047 characters and a terminator are 2048 units or 4096 bytes and
// fit, while 2048 characters need 4098 bytes and fail. Values of skipped types are held to the
// same limits: a REG_BINARY value of 4097 bytes fails the read although its data would not be
// kept.
const LimitCase kLimitCases[] = {
    {"string of 2047 characters", 4, REG_SZ, 2048 * 2, 0},
    {"string of 2048 characters", 4, REG_SZ, 2049 * 2, ERROR_MORE_DATA},
    {"string of 5000 characters", 4, REG_SZ, 5001 * 2, ERROR_MORE_DATA},
    {"name of 2047 characters", 2047, REG_SZ, 6, 0},
    {"name of 2048 characters", 2048, REG_SZ, 6, ERROR_MORE_DATA},
    {"skipped type, data of 4096 bytes", 4, REG_BINARY, 4096, 0},
    {"skipped type, data of 4097 bytes", 4, REG_BINARY, 4097, ERROR_MORE_DATA},
    {"skipped type, name of 2048 characters", 2048, REG_DWORD, 4, ERROR_MORE_DATA},
};

// The value under test lies between two good ones. In a case that succeeds both must come back, so
// a skipped value does not end the read; in a case that fails neither does.
TEST_F(RegistryHelpers, ReadValuesAgainstTheBufferLimits)
{
    for (const LimitCase& c : kLimitCases) {
        SCOPED_TRACE(c.what);
        Key key;
        HKEY k = Create(WSTR("Limits"), key);
        SetString(k, WSTR("Before"), WSTR("kept"));
        WString name(c.nameLength, u'n');
        // One unit more than the data, so an odd size is covered too: 4097 bytes give 4097 / 2 + 1
        // = 2049 units, or 4098 bytes.
        std::vector<WCHAR> data(c.dataBytes / sizeof(WCHAR) + 1, u'd');
        // Puts a terminator in the last whole unit of the data. With 6 bytes the units are 'd',
        // 'd', 0, so the stored text is "dd".
        data[c.dataBytes / sizeof(WCHAR) - 1] = 0;
        SetRaw(k, name, c.type, data.data(), c.dataBytes);
        SetString(k, WSTR("After"), WSTR("kept"));

        Dictionary* values = reinterpret_cast<Dictionary*>(1);
        EXPECT_EQ(Registry_readValues(base_.get(), WSTR("Limits"), &values, pool_.get()), c.result);
        if (c.result != 0) {
            // The pointer started as 1, and Before could be read without trouble, yet a failed
            // read must hand out null and no partial result.
            EXPECT_EQ(values, nullptr);
        } else {
            ASSERT_NE(values, nullptr);
            std::map<std::string, WString> expected = {{"Before", WSTR("kept")}, {"After", WSTR("kept")}};
            if (c.type == REG_SZ) {
                expected[Narrow(name)] = WString(data.data());
            }
            EXPECT_EQ(Contents(values), expected);
            Dictionary_destroy(&values);
        }
        // The next case builds the key anew, so it must not find this one's values.
        ASSERT_EQ(SHDeleteKeyW(base_.get(), WSTR("Limits")), ERROR_SUCCESS);
    }
}

// REG_SZ data need not end in a NUL, so the read has to end the text by the stored size. If it did
// not, the long text read earlier could show through: "ab" over "a much longer text" would read
// "abmuch longer text".
TEST_F(RegistryHelpers, ReadValuesEndsUnterminatedStringsAtTheirOwnData)
{
    Key key;
    HKEY k = Create(WSTR("Unterminated"), key);
    SetString(k, WSTR("Long"), WSTR("a much longer text than the next"));
    const WCHAR shortText[] = WSTR("abX");  // stored as "ab" without a terminator
    SetRaw(k, WSTR("Short"), REG_SZ, shortText, 2 * sizeof(WCHAR));
    const WString full(2048, u'f');  // 4096 bytes without a terminator: cut to fit
    // 2048 * 2 = 4096 bytes are just within the data limit, so the read succeeds, unlike that of
    // 2048 characters stored with their terminator. One unit goes to the added terminator and 2047
    // characters remain.
    SetRaw(k, WSTR("Full"), REG_SZ, full.c_str(), 2048 * sizeof(WCHAR));
    // Five bytes: the odd one is the low byte of a last character.
    SetRaw(k, WSTR("Odd"), REG_SZ, WSTR("cdY"), 2 * sizeof(WCHAR) + 1);

    Dictionary* values = nullptr;
    ASSERT_EQ(Registry_readValues(base_.get(), WSTR("Unterminated"), &values, pool_.get()), 0);
    // The five bytes of Odd are 'c', 0, 'd', 0, 'Y'. With a zero as the missing high byte the last
    // one is a full 'Y', so it is kept and not dropped.
    const std::map<std::string, WString> expected = {{"Long", WSTR("a much longer text than the next")},
                                                     {"Short", WSTR("ab")},
                                                     {"Full", WString(2047, u'f')},
                                                     {"Odd", WSTR("cdY")}};
    EXPECT_EQ(Contents(values), expected);
    Dictionary_destroy(&values);
}

// Texts of every length up to twelve units, whole and with a NUL at each
// place, stored with their terminator, without it, and cut to an odd byte
// count: each reads up to its first NUL, its name whole.
TEST_F(RegistryHelpers, ReadValuesEndsEachTextAtItsFirstNul)
{
    Key key;
    HKEY k = Create(WSTR("Lengths"), key);
    std::map<std::string, WString> expected;
    for (size_t length = 0; length <= 12; ++length) {
        // Where nul equals length no NUL is put inside and the text stays whole. Lengths 0 to 12
        // make 1 + 2 + ... + 13 = 91 texts, or 273 values in the three forms.
        for (size_t nul = 0; nul <= length; ++nul) {
            WString text;
            for (size_t i = 0; i < length; ++i) {
                text += i == nul ? u'\0' : static_cast<WCHAR>(u'a' + i);
            }
            // With length 3 and nul 1 the units are 'a', 0, 'c', and the read must give "a".
            const WString read = text.substr(0, nul);
            // Terminated, unterminated, and cut in the low byte of its last
            // unit (of ASCII letters, so the same letters).
            const size_t forms[] = {(length + 1) * sizeof(WCHAR), length * sizeof(WCHAR),
                                    length > 0 ? length * sizeof(WCHAR) - 1 : 0};
            for (size_t form = 0; form < 3; ++form) {
                // The name encodes the case, so no value overwrites another: length 3, nul 1,
                // terminated gives "nnnn1t". The last letter is t, u or o for terminated,
                // unterminated or odd.
                const std::string name = std::string(length + 1, 'n') + std::to_string(nul) + "tuo"[form];
                // For length 3 the sizes are 8, 6 and 5 bytes. For length 0 they are 2, 0 and 0,
                // so a REG_SZ without data must read as an empty text.
                SetRaw(k, W(name.c_str()), REG_SZ, text.c_str(), forms[form]);
                expected[name] = read;
            }
        }
    }

    Dictionary* values = nullptr;
    ASSERT_EQ(Registry_readValues(base_.get(), WSTR("Lengths"), &values, pool_.get()), 0);
    EXPECT_EQ(Contents(values), expected);
    Dictionary_destroy(&values);
}

// Keys of every number of string values around the few a read keeps on
// the stack: each reads whole and sorted, and up to sixteen values their
// Dictionary is the read's one allocation besides the pool's.
TEST_F(RegistryHelpers, ReadValuesMakesItsDictionaryOnce)
{
    // The counts lie on both sides of 4 and of 16, with 0 and 40 as the far ends.
    for (int count : {0, 1, 4, 5, 15, 16, 17, 40}) {
        SCOPED_TRACE(count);
        Key key;
        HKEY k = Create(WSTR("Counted"), key);
        std::map<std::string, WString> expected;
        for (int i = count - 1; i >= 0; --i) {  // against the sorted order
            const std::string name = "v" + std::to_string(i);
            const std::string text = "text " + std::to_string(i);
            SetString(k, W(name.c_str()), W(text.c_str()));
            // As many DWORDs lie between the strings. They must neither become entries nor count
            // towards the sixteen.
            SetDword(k, W(("d" + std::to_string(i)).c_str()), static_cast<DWORD>(i));
            expected[name] = W(text.c_str());
        }
        // A new pool for each count: in a shared one, texts of earlier rounds could use up the
        // block and cause an allocation that has nothing to do with the Dictionary.
        PoolPtr pool{StringPool_create()};
        ASSERT_NE(StringPool_alloc(pool.get(), 2), nullptr);  // a block with room for every text
        Dictionary* values = nullptr;
        // Taken after the pool has its block, so the difference below counts the read alone.
        const unsigned long before = MemorySeam_allocationCount();
        ASSERT_EQ(Registry_readValues(base_.get(), WSTR("Counted"), &values, pool.get()), 0);
        const unsigned long allocations = MemorySeam_allocationCount() - before;
        ASSERT_NE(values, nullptr);
        EXPECT_EQ(Contents(values), expected);
        EXPECT_TRUE(SortedByHash(values));
        // Even a count of 0 costs one allocation, because the read hands out an empty Dictionary.
        // Above sixteen the number is left open, and only contents and order are checked.
        if (count <= 16) {
            EXPECT_EQ(allocations, 1u);
        }
        Dictionary_destroy(&values);
        ASSERT_EQ(SHDeleteKeyW(base_.get(), WSTR("Counted")), ERROR_SUCCESS);
    }
}

// ---- Registry_readSubkeys ------------------------------------------------

TEST_F(RegistryHelpers, ReadSubkeysReadsOneLevel)
{
    // Three things must stay out of the result: the DWORD Number, the key Evidence two levels
    // down, and the value TopLevel of the key Regions itself.
    Key a, b, deep, empty;
    SetString(Create(WSTR("Regions\\Region A"), a), WSTR("EnableRegion"), WSTR("1"));
    SetString(a.get(), WSTR("Description"), WSTR("first"));
    SetString(Create(WSTR("Regions\\Region B"), b), WSTR("EnableRegion"), WSTR("0"));
    SetDword(b.get(), WSTR("Number"), 3);
    SetString(Create(WSTR("Regions\\Region A\\Evidence"), deep), WSTR("Domain"), WSTR("corp"));
    Create(WSTR("Regions\\Empty"), empty);
    // This closes the handle on Region A and reuses the Key for Regions, which the earlier calls
    // created as a parent.
    SetString(Create(WSTR("Regions"), a), WSTR("TopLevel"), WSTR("ignored"));

    Dictionary* subkeys = nullptr;
    ASSERT_EQ(Registry_readSubkeys(base_.get(), WSTR("Regions"), &subkeys, pool_.get()), 0);
    ASSERT_NE(subkeys, nullptr);
    EXPECT_TRUE(SortedByHash(subkeys));
    std::map<std::string, std::map<std::string, WString>> contents;
    for (uint32_t i = 0; i < Dictionary_count(subkeys); ++i) {
        const DictEntry* entry = Dictionary_at(subkeys, i);
        EXPECT_EQ(entry->hash, NameHash(entry->name));
        // The inner Dictionaries are searched by hash as well, so their order matters just as that
        // of the outer one does.
        EXPECT_TRUE(SortedByHash(static_cast<const Dictionary*>(entry->value)));
        contents[Narrow(entry->name)] = Contents(static_cast<const Dictionary*>(entry->value));
    }
    const std::map<std::string, std::map<std::string, WString>> expected = {
        {"Region A", {{"EnableRegion", WSTR("1")}, {"Description", WSTR("first")}}},
        {"Region B", {{"EnableRegion", WSTR("0")}}},
        {"Empty", {}},
    };
    EXPECT_EQ(contents, expected);
    // The search ignores case, while the entry keeps the spelling stored in the registry.
    const DictEntry* found = Dictionary_find(subkeys, NameHash(WSTR("REGION b")), WSTR("REGION b"));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(WString(found->name), WSTR("Region B"));
    // The values of this Dictionary are Dictionaries themselves, so it is ended as an INI document
    // and not with Dictionary_destroy. The call also clears the caller's pointer.
    IniDocument_destroy(&subkeys);
    EXPECT_EQ(subkeys, nullptr);
}

TEST_F(RegistryHelpers, ReadSubkeysEndsUnterminatedStringsAtTheirOwnData)
{
    // The subkeys' values are read one key after the other: what an earlier
    // key's values left must not run on into a later unterminated string.
    struct Earlier {
        const char* name;
        DWORD type;
        WString data;  // its bytes, without a terminator
    };
    // The three kinds of leftovers are a text longer than the later one, data that fills all 4096
    // bytes, and data of a type the read skips.
    const Earlier cases[] = {
        {"LongString", REG_SZ, WSTR("a much longer text than the next")},
        {"FullString", REG_SZ, WString(2048, u'f')},
        {"Binary", REG_BINARY, WString(100, u'b')},
    };
    for (const Earlier& earlier : cases) {
        SCOPED_TRACE(earlier.name);
        Key a, b;
        HKEY first = Create(WSTR("Shared\\A"), a);
        // Only the characters are stored, so not even the earlier key leaves a terminator behind
        // that could end the later text by chance.
        SetRaw(first, WSTR("Before"), earlier.type, earlier.data.c_str(),
               static_cast<DWORD>(earlier.data.size() * sizeof(WCHAR)));
        const WCHAR shortText[] = WSTR("abX");  // stored as "ab" without a terminator
        SetRaw(Create(WSTR("Shared\\B"), b), WSTR("Short"), REG_SZ, shortText, 2 * sizeof(WCHAR));
        Dictionary* subkeys = nullptr;
        ASSERT_EQ(Registry_readSubkeys(base_.get(), WSTR("Shared"), &subkeys, pool_.get()), 0);
        // Found by name, so the check does not depend on where the hash order puts B.
        const DictEntry* second = Dictionary_find(subkeys, NameHash(WSTR("B")), WSTR("B"));
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(Contents(static_cast<const Dictionary*>(second->value)),
                  (std::map<std::string, WString>{{"Short", WSTR("ab")}}));
        IniDocument_destroy(&subkeys);
        ASSERT_EQ(SHDeleteKeyW(base_.get(), WSTR("Shared")), ERROR_SUCCESS);
    }
}

// An empty path means the open key itself: the subkeys of the handle are read and no further key
// is named.
TEST_F(RegistryHelpers, ReadSubkeysOfTheKeyItself)
{
    Key key, child;
    SetString(Create(WSTR("Self\\Section"), child), WSTR("Key"), WSTR("Value"));
    Create(WSTR("Self"), key);
    Dictionary* subkeys = nullptr;
    ASSERT_EQ(Registry_readSubkeys(key.get(), WSTR(""), &subkeys, pool_.get()), 0);
    ASSERT_EQ(Dictionary_count(subkeys), 1u);
    EXPECT_EQ(WString(Dictionary_at(subkeys, 0)->name), WSTR("Section"));
    IniDocument_destroy(&subkeys);
}

// When the key cannot be found the output is not written at all, unlike in Registry_readValues,
// which sets it to null. The address of a local object shows this; it must not be destroyed as a
// result.
TEST_F(RegistryHelpers, ReadSubkeysOfAMissingKeyLeavesTheOutputAlone)
{
    Dictionary sentinel{};
    Dictionary* subkeys = &sentinel;
    EXPECT_EQ(Registry_readSubkeys(base_.get(), WSTR("Missing"), &subkeys, pool_.get()), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(subkeys, &sentinel);
}

// A can be read, but B holds 2048 characters, one too many. The error of B decides the whole read,
// and A is not handed out alone.
TEST_F(RegistryHelpers, ReadSubkeysFailsWholeWhenOneSubkeyCannotBeRead)
{
    Key a, b;
    SetString(Create(WSTR("Broken\\A"), a), WSTR("Fine"), WSTR("1"));
    SetString(Create(WSTR("Broken\\B"), b), WSTR("TooLong"), WString(2048, u'x'));
    Dictionary* subkeys = nullptr;
    EXPECT_EQ(Registry_readSubkeys(base_.get(), WSTR("Broken"), &subkeys, pool_.get()), ERROR_MORE_DATA);
    EXPECT_EQ(subkeys, nullptr);
}

// What a visiting read saw: each subkey's name, and the subkeys read through
// the handle it was given; it stops at a name it is told to.
struct SubkeyVisits {
    StringPool* pool;
    // Null means that no name stops the read.
    const WCHAR* stopAt = nullptr;
    std::vector<WString> names;
    std::vector<size_t> nested;

    // A result other than 0 ends the visiting read and becomes its result. 42 stands for the stop
    // asked for and 99 for a failed inner read, so a test can tell which one happened.
    static int32_t visit(HKEY subkey, const WCHAR* name, void* context)
    {
        auto* visits = static_cast<SubkeyVisits*>(context);
        visits->names.emplace_back(name);
        Dictionary* inner = nullptr;
        // Reads through the handle while the outer read is still under way. The handle must
        // therefore be open with the right to enumerate, and the inner read must not disturb the
        // outer one's state.
        if (Registry_readSubkeys(subkey, WSTR(""), &inner, visits->pool) != 0) {
            return 99;
        }
        visits->nested.push_back(Dictionary_count(inner));
        IniDocument_destroy(&inner);
        return visits->stopAt != nullptr && WString(name) == visits->stopAt ? 42 : 0;
    }
};

// The visitor runs in addition to the normal read: the Dictionary must hold the same as without
// it. A second run then stops at the first subkey.
TEST_F(RegistryHelpers, VisitingReadHandsOnEachSubkeyOpenAndReadsTheSame)
{
    Key a, b, c, d;
    SetString(Create(WSTR("Tree\\A"), a), WSTR("V"), WSTR("1"));
    Create(WSTR("Tree\\A\\X"), b);
    Create(WSTR("Tree\\A\\Y"), c);
    Create(WSTR("Tree\\B"), d);
    SubkeyVisits visits{pool_.get(), nullptr, {}, {}};
    Dictionary* subkeys = nullptr;
    ASSERT_EQ(Registry_readSubkeysVisiting(base_.get(), WSTR("Tree"), &subkeys, pool_.get(), SubkeyVisits::visit,
                                           &visits),
              0);
    EXPECT_EQ(visits.names, (std::vector<WString>{WSTR("A"), WSTR("B")}));
    // A has the subkeys X and Y, B has none.
    EXPECT_EQ(visits.nested, (std::vector<size_t>{2, 0}));
    ASSERT_EQ(Dictionary_count(subkeys), 2u);
    const DictEntry* found = Dictionary_find(subkeys, NameHash(WSTR("a")), WSTR("a"));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(Dictionary_count(static_cast<const Dictionary*>(found->value)), 1u);
    // The name handed on is the one the Dictionary holds.
    EXPECT_EQ(WString(found->name), WSTR("A"));
    IniDocument_destroy(&subkeys);

    SubkeyVisits stopped{pool_.get(), WSTR("A"), {}, {}};
    EXPECT_EQ(Registry_readSubkeysVisiting(base_.get(), WSTR("Tree"), &subkeys, pool_.get(), SubkeyVisits::visit,
                                           &stopped),
              42);
    // Stopping counts as a failure for the output: A had been visited, but no partial Dictionary
    // is handed out.
    EXPECT_EQ(subkeys, nullptr);
    // The visitor notes the name before it decides to stop, so A is listed and B was not reached.
    EXPECT_EQ(stopped.names, std::vector<WString>{WSTR("A")});
}

// The same broken subkey as above, reached through an open handle and an empty path instead of a
// path below the base. Both ways must give the error and no Dictionary.
TEST_F(RegistryHelpers, ReadSubkeysOfAnOpenKeyFailsWhole)
{
    Key a, b, broken;
    SetString(Create(WSTR("Broken\\A"), a), WSTR("Fine"), WSTR("1"));
    SetString(Create(WSTR("Broken\\B"), b), WSTR("TooLong"), WString(2048, u'x'));
    ASSERT_EQ(RegOpenKeyExW(base_.get(), WSTR("Broken"), 0, KEY_READ, broken.out()), ERROR_SUCCESS);
    Dictionary* subkeys = nullptr;
    EXPECT_EQ(Registry_readSubkeys(broken.get(), WSTR(""), &subkeys, pool_.get()), ERROR_MORE_DATA);
    EXPECT_EQ(subkeys, nullptr);
}

TEST_F(RegistryHelpers, ReadSubkeyOfKeepsOneSubkeyAndFailsAsTheWholeReadFails)
{
    Key a, b, c, key;
    SetString(Create(WSTR("One\\Alpha"), a), WSTR("A"), WSTR("1"));
    SetString(Create(WSTR("One\\Beta"), b), WSTR("B"), WSTR("2"));
    SetString(b.get(), WSTR("C"), WSTR("3"));
    ASSERT_EQ(RegOpenKeyExW(base_.get(), WSTR("One"), 0, KEY_READ, key.out()), ERROR_SUCCESS);
    Dictionary* values = nullptr;
    // The name is matched without regard to case. The result is the values Dictionary of that one
    // subkey, so it is ended with Dictionary_destroy.
    ASSERT_EQ(Registry_readSubkeyOf(key.get(), WSTR("bETA"), &values, pool_.get()), 0);
    ASSERT_EQ(Dictionary_count(values), 2u);
    const DictEntry* found = Dictionary_find(values, NameHash(WSTR("C")), WSTR("C"));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(WString(static_cast<const WCHAR*>(found->value)), WSTR("3"));
    Dictionary_destroy(&values);
    Dictionary sentinel{};
    values = &sentinel;
    // A subkey that does not exist is no error here: the call gives 0 and overwrites the output
    // with null, so callers must check the pointer as well as the result.
    EXPECT_EQ(Registry_readSubkeyOf(key.get(), WSTR("Gamma"), &values, pool_.get()), 0);
    EXPECT_EQ(values, nullptr);

    // A value that cannot be read fails the read, in the kept subkey or in
    // another one before or after it.
    for (const WCHAR* kept : {WSTR("Alpha"), WSTR("Beta"), WSTR("Omega")}) {
        SCOPED_TRACE(Narrow(kept));
        SetString(Create(WSTR("One\\Beta"), c), WSTR("Long"), WString(2048, u'x'));
        // Omega names no subkey, which alone would give 0 and null as Gamma did. The unreadable
        // value in Beta still turns it into an error, so a broken neighbour is not hidden.
        EXPECT_EQ(Registry_readSubkeyOf(key.get(), kept, &values, pool_.get()), ERROR_MORE_DATA);
        EXPECT_EQ(values, nullptr);
    }
}

// ---- Registry_writeDocument ----------------------------------------------

// An INI-document-shaped Dictionary built from a table; it owns its texts.
class Document {
public:
    using Sections = std::vector<std::pair<WString, std::vector<std::pair<WString, WString>>>>;
    // Builds the shape Registry_writeDocument takes: sections by name, whose values are
    // Dictionaries of texts. Appending does not keep the order by hash, so each Dictionary is
    // sorted once it is full.
    explicit Document(const Sections& sections) : sections_(Dictionary_create())
    {
        for (const auto& [name, keys] : sections) {
            Dictionary* section = Dictionary_create();
            for (const auto& [key, value] : keys) {
                const WCHAR* k = keep(key);
                // The cast only satisfies the type of the entry's value; the texts stay in texts_.
                Dictionary_append(section, DictEntry{NameHash(k), k, const_cast<WCHAR*>(keep(value))});
            }
            Dictionary_sort(section);
            const WCHAR* n = keep(name);
            Dictionary_append(sections_, DictEntry{NameHash(n), n, section});
        }
        Dictionary_sort(sections_);
    }
    // This body runs before the members are destroyed, so the texts outlive the Dictionaries that
    // point to them.
    ~Document() { IniDocument_destroy(&sections_); }
    const Dictionary* get() const { return sections_; }

private:
    const WCHAR* keep(const WString& text) { return texts_.emplace_back(text).c_str(); }
    // A list, because the entries keep pointers into these strings. A growing vector would move
    // them, and a short text stored inside the string object would then change its address.
    std::list<WString> texts_;
    Dictionary* sections_;
};

// Covers a value with the INI characters '=' and ';', which mean nothing here, the unnamed default
// value, an empty text, a section without keys, which must still become a subkey, and names and
// values of the full 2047 characters.
TEST_F(RegistryHelpers, WriteDocumentReadsBackTheSame)
{
    const Document::Sections sections = {
        {WSTR("Region A"), {{WSTR("EnableRegion"), WSTR("1")}, {WSTR("Description"), WSTR("a=b ; c")}}},
        {WSTR("Region B"), {{WSTR(""), WSTR("default value")}, {WSTR("Empty"), WSTR("")}}},
        {WSTR("Lonely"), {}},
        {WSTR("Limits"), {{WString(2047, u'k'), WString(2047, u'v')}}},
    };
    Document document(sections);
    // Neither Written nor Below exists yet, so the write has to create the whole path.
    ASSERT_EQ(Registry_writeDocument(document.get(), base_.get(), WSTR("Written\\Below")), 0);

    Dictionary* subkeys = nullptr;
    ASSERT_EQ(Registry_readSubkeys(base_.get(), WSTR("Written\\Below"), &subkeys, pool_.get()), 0);
    std::map<std::string, std::map<std::string, WString>> read;
    for (uint32_t i = 0; i < Dictionary_count(subkeys); ++i) {
        const DictEntry* entry = Dictionary_at(subkeys, i);
        read[Narrow(entry->name)] = Contents(static_cast<const Dictionary*>(entry->value));
    }
    std::map<std::string, std::map<std::string, WString>> expected;
    for (const auto& [name, keys] : sections) {
        auto& section = expected[Narrow(name)];
        for (const auto& [key, value] : keys) {
            section[Narrow(key)] = value;
        }
    }
    EXPECT_EQ(read, expected);
    IniDocument_destroy(&subkeys);
}

// Writing merges: values and subkeys the document does not name stay as they are. SECTION and
// changed meet the existing Section and Changed without regard to case, and the existing spelling
// remains, as the expected name "Changed" shows.
TEST_F(RegistryHelpers, WriteDocumentLeavesWhatItDoesNotNameAlone)
{
    Key section, other;
    SetString(Create(WSTR("Merge\\Section"), section), WSTR("Old"), WSTR("kept"));
    SetString(section.get(), WSTR("Changed"), WSTR("before"));
    SetString(Create(WSTR("Merge\\Other"), other), WSTR("Untouched"), WSTR("yes"));
    Document document({{WSTR("SECTION"), {{WSTR("changed"), WSTR("after")}, {WSTR("New"), WSTR("added")}}}});
    ASSERT_EQ(Registry_writeDocument(document.get(), base_.get(), WSTR("Merge")), 0);

    Dictionary* values = nullptr;
    ASSERT_EQ(Registry_readValues(base_.get(), WSTR("Merge\\Section"), &values, pool_.get()), 0);
    const std::map<std::string, WString> expected = {
        {"Old", WSTR("kept")}, {"Changed", WSTR("after")}, {"New", WSTR("added")}};
    EXPECT_EQ(Contents(values), expected);
    Dictionary_destroy(&values);
    ASSERT_EQ(Registry_readValues(base_.get(), WSTR("Merge\\Other"), &values, pool_.get()), 0);
    EXPECT_EQ(Contents(values), (std::map<std::string, WString>{{"Untouched", WSTR("yes")}}));
    Dictionary_destroy(&values);
}

// A document that the readers could not read back whole is refused before
// anything is written: no key is created and no value changed.
TEST_F(RegistryHelpers, WriteDocumentRefusesWhatCannotBeReadBack)
{
    const struct {
        const char* what;
        Document::Sections sections;
        LSTATUS refusal;
    } cases[] = {
        {"value of 2048 characters", {{WSTR("S"), {{WSTR("Long"), WString(2048, u'v')}}}}, ERROR_MORE_DATA},
        {"value of 10000 characters", {{WSTR("S"), {{WSTR("Long"), WString(10000, u'v')}}}}, ERROR_MORE_DATA},
        {"key of 2048 characters", {{WSTR("S"), {{WString(2048, u'k'), WSTR("v")}}}}, ERROR_MORE_DATA},
        {"section name of 2048 characters", {{WString(2048, u's'), {{WSTR("k"), WSTR("v")}}}}, ERROR_MORE_DATA},
        // A key name the registry refuses would stop the write halfway.
        {"section path with a key name of 256 characters",
         {{WString(WSTR("S\\")) + WString(256, u's'), {{WSTR("k"), WSTR("v")}}}}, ERROR_INVALID_PARAMETER},
    };
    // Each document is tried twice, on a key that exists, where the value First must keep its
    // text, and on one that does not, which must not appear.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Key existing;
        SetString(Create(WSTR("Refused\\A"), existing), WSTR("First"), WSTR("before"));
        // The offending entry comes after entries that could be written.
        Document::Sections sections = {{WSTR("A"), {{WSTR("First"), WSTR("after")}}}};
        sections.insert(sections.end(), c.sections.begin(), c.sections.end());
        Document document(sections);
        EXPECT_EQ(Registry_writeDocument(document.get(), base_.get(), WSTR("Refused")), c.refusal);
        EXPECT_EQ(Registry_writeDocument(document.get(), base_.get(), WSTR("NotCreated")), c.refusal);
        EXPECT_FALSE(Exists(WSTR("NotCreated")));
        // Matters most for the section path S\sss...: the registry would accept S and refuse only
        // the 256-character part below it, so a write without a check beforehand would leave S
        // behind.
        EXPECT_FALSE(Exists(WSTR("Refused\\S")));

        Dictionary* values = nullptr;
        ASSERT_EQ(Registry_readValues(base_.get(), WSTR("Refused\\A"), &values, pool_.get()), 0);
        EXPECT_EQ(Contents(values), (std::map<std::string, WString>{{"First", WSTR("before")}}));
        Dictionary_destroy(&values);
        ASSERT_EQ(SHDeleteKeyW(base_.get(), WSTR("Refused")), ERROR_SUCCESS);
    }
}

// Errors of the registry itself come back unchanged, not turned into a code of the helper's own.
TEST_F(RegistryHelpers, WriteDocumentPassesRegistryErrorsOn)
{
    Document document({{WSTR("S"), {{WSTR("k"), WSTR("v")}}}});
    EXPECT_EQ(Registry_writeDocument(document.get(), base_.get(), WSTR("\\Leading")), ERROR_BAD_PATHNAME);
    // A section name longer than the registry allows for a key.
    Document tooLong({{WString(300, u's'), {{WSTR("k"), WSTR("v")}}}});
    // 300 characters are well within the readers' limit of 2047, so it is the limit of 255
    // characters for one key name that refuses this section.
    EXPECT_EQ(Registry_writeDocument(tooLong.get(), base_.get(), WSTR("TooLong")), ERROR_INVALID_PARAMETER);
}

// ---- Registry_ensureKey --------------------------------------------------

TEST_F(RegistryHelpers, EnsureKeyCreatesMissingParentsAndKeepsExistingKeys)
{
    Key existing;
    SetString(Create(WSTR("Ensure\\Existing"), existing), WSTR("Value"), WSTR("kept"));
    // New and Deeper are both missing, and one call creates them.
    EXPECT_EQ(Registry_ensureKey(base_.get(), WSTR("Ensure\\New\\Deeper")), 0);
    EXPECT_TRUE(Exists(WSTR("Ensure\\New\\Deeper")));
    // A key that exists under another spelling counts as present. The result is 0 and its value
    // stays, as the count of 1 below shows.
    EXPECT_EQ(Registry_ensureKey(base_.get(), WSTR("ensure\\EXISTING")), 0);
    Dictionary* values = nullptr;
    ASSERT_EQ(Registry_readValues(base_.get(), WSTR("Ensure\\Existing"), &values, pool_.get()), 0);
    EXPECT_EQ(Dictionary_count(values), 1u);
    Dictionary_destroy(&values);
    EXPECT_EQ(Registry_ensureKey(base_.get(), WSTR("\\Leading")), ERROR_BAD_PATHNAME);
}

// ---- Registry_forEachSubkey ----------------------------------------------

struct SubkeyWalk {
    // Needed only with deleteEach, where the visitor deletes the subkey by name from this key.
    HKEY parent = nullptr;
    bool deleteEach = false;
    // Counts visits from 1, so 2 stops in the second one. SIZE_MAX is never reached.
    size_t stopAt = SIZE_MAX;
    std::vector<std::string> visited;
    std::vector<LSTATUS> readable;
};

int32_t VisitSubkey(HKEY subkey, const WCHAR* name, void* context)
{
    auto* walk = static_cast<SubkeyWalk*>(context);
    walk->visited.push_back(Narrow(name));
    DWORD type = 0;
    // Without a data buffer this only asks whether Marker exists, through the handle the walk
    // passed in. It has to come before the deletion, after which the handle is of no use.
    walk->readable.push_back(RegQueryValueExW(subkey, WSTR("Marker"), nullptr, &type, nullptr, nullptr));
    if (walk->deleteEach) {
        // Deletes the subkey with everything below it while the walk still holds its handle. A
        // failure ends the walk with that status.
        const LSTATUS status = SHDeleteKeyW(walk->parent, name);
        if (status != ERROR_SUCCESS) {
            return status;
        }
    }
    return walk->visited.size() == walk->stopAt ? 42 : 0;
}

// Deleting during a walk shifts the subkeys that remain. With an index that rises on each step, k2
// would move to place 0 after k1 is gone, and place 1 would give k3, so every second subkey would
// be left. The walk must still reach all six, in order.
TEST_F(RegistryHelpers, SubkeyWalkWhoseVisitorDeletesEachSubkeyDeletesThemAll)
{
    Key walk;
    Create(WSTR("Walk"), walk);
    const char* names[] = {"k1", "k2", "k3", "k4", "k5", "k6"};
    for (const char* name : names) {
        // Declared inside the loop, so the handles on the children are closed before the walk
        // deletes them.
        Key child, grandchild;
        SetString(Create(WSTR("Walk\\") + W(name), child), WSTR("Marker"), W(name));
        Create(WSTR("Walk\\") + W(name) + WSTR("\\Inner"), grandchild);
    }
    SubkeyWalk visit;
    visit.parent = walk.get();
    visit.deleteEach = true;
    ASSERT_EQ(Registry_forEachSubkey(walk.get(), VisitSubkey, &visit), 0);
    EXPECT_EQ(visit.visited, (std::vector<std::string>(std::begin(names), std::end(names))));
    EXPECT_EQ(visit.readable, std::vector<LSTATUS>(6, ERROR_SUCCESS));
    // Starts at 99, so the 0 below must come from the query.
    DWORD subkeys = 99;
    ASSERT_EQ(RegQueryInfoKeyW(walk.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subkeys, 0u);
}

TEST_F(RegistryHelpers, SubkeyWalkEndsWithTheVisitorsResult)
{
    Key walk;
    Create(WSTR("Stop"), walk);
    for (const char* name : {"a", "b", "c"}) {
        Key child;
        Create(WSTR("Stop\\") + W(name), child);
    }
    SubkeyWalk visit;
    visit.stopAt = 2;
    // The visitor's 42 comes back unchanged, and c is not visited.
    EXPECT_EQ(Registry_forEachSubkey(walk.get(), VisitSubkey, &visit), 42);
    EXPECT_EQ(visit.visited, (std::vector<std::string>{"a", "b"}));

    SubkeyWalk none;
    Key empty;
    // A key without subkeys is a success with no visits, so the end of the enumeration is not
    // passed on as an error.
    EXPECT_EQ(Registry_forEachSubkey(Create(WSTR("NoSubkeys"), empty), VisitSubkey, &none), 0);
    EXPECT_TRUE(none.visited.empty());
}

// The handle carries only the right to query values, not to list subkeys, so the enumeration
// itself is refused. That must not look like a key without subkeys.
TEST_F(RegistryHelpers, SubkeyWalkPassesEnumerationErrorsOn)
{
    Key child, valuesOnly;
    Create(WSTR("Rights\\Child"), child);
    ASSERT_EQ(RegOpenKeyExW(base_.get(), WSTR("Rights"), 0, KEY_QUERY_VALUE, valuesOnly.out()), ERROR_SUCCESS);
    SubkeyWalk visit;
    EXPECT_EQ(Registry_forEachSubkey(valuesOnly.get(), VisitSubkey, &visit), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(visit.visited.empty());
}

// ---- Registry_forEachValue -----------------------------------------------

struct ValueWalk {
    size_t stopAt = SIZE_MAX;
    std::vector<std::string> names;
    std::vector<DWORD> types;
    std::vector<WString> texts;
    // Stays true only while the four bytes behind the data buffer were 0 on every visit.
    bool tailsZero = true;
};

int32_t VisitValue(HKEY, DWORD type, const WCHAR* name, const BYTE* data, void* context)
{
    auto* walk = static_cast<ValueWalk*>(context);
    walk->names.push_back(Narrow(name));
    walk->types.push_back(type);
    // Reads the data as text whatever its type. This relies on the zeros behind the data, since
    // neither binary data nor an unterminated string ends itself.
    walk->texts.emplace_back(reinterpret_cast<const WCHAR*>(data));
    // These four bytes lie beyond the largest data the walk accepts, so even a value of the full
    // 4096 bytes is followed by zeros.
    for (size_t i = REGISTRY_DATA_BYTES; i < REGISTRY_DATA_BYTES + 4; ++i) {
        walk->tailsZero = walk->tailsZero && data[i] == 0;
    }
    return walk->names.size() == walk->stopAt ? 7 : 0;
}

TEST_F(RegistryHelpers, ValueWalkVisitsEveryValueWithItsTypeAndData)
{
    Key key;
    HKEY k = Create(WSTR("Values"), key);
    SetString(k, WSTR("Text"), WSTR("hello"));
    // Stored low byte first as 42 00 41 00, so read as text it is the two units 0x0042 and 0x0041.
    SetDword(k, WSTR("Number"), 0x00410042);
    // 4096 bytes of 0x41 are 2048 units of 0x4141 and leave no room for a NUL, so the text can end
    // only in the zeros behind the buffer.
    const std::vector<BYTE> full(4096, 0x41);
    SetRaw(k, WSTR("Full"), REG_BINARY, full.data(), full.size());
    const WCHAR shortText[] = WSTR("hiX");
    // Follows the full value on purpose: leftover 0x4141 units would show behind "hi" if the walk
    // did not end each value anew.
    SetRaw(k, WSTR("Unterminated"), REG_SZ, shortText, 2 * sizeof(WCHAR));
    SetString(k, WSTR("Longest"), WString(2047, u'L'));

    ValueWalk walk;
    ASSERT_EQ(Registry_forEachValue(k, VisitValue, &walk), 0);
    // The values arrive in the order in which they were set.
    EXPECT_EQ(walk.names, (std::vector<std::string>{"Text", "Number", "Full", "Unterminated", "Longest"}));
    EXPECT_EQ(walk.types, (std::vector<DWORD>{REG_SZ, REG_DWORD, REG_BINARY, REG_SZ, REG_SZ}));
    EXPECT_EQ(walk.texts[0], WSTR("hello"));
    EXPECT_EQ(walk.texts[1], WString(1, 0x0042) + WString(1, 0x0041));
    EXPECT_EQ(walk.texts[2], WString(2048, 0x4141));
    EXPECT_EQ(walk.texts[3], WSTR("hi"));
    EXPECT_EQ(walk.texts[4], WString(2047, u'L')) << "the longest string that fits arrives whole";
    EXPECT_TRUE(walk.tailsZero);

    ValueWalk stopped;
    stopped.stopAt = 2;
    // The second visit returns 7, which ends the walk and becomes its result; the name of that
    // visit is already noted.
    EXPECT_EQ(Registry_forEachValue(k, VisitValue, &stopped), 7);
    EXPECT_EQ(stopped.names.size(), 2u);
}

// 4097 bytes are one too many. The visitor is not called for that value, but its call for First
// has taken place, so a failed walk may already have had effects.
TEST_F(RegistryHelpers, ValueWalkEndsAtDataTooLargeForItsBuffer)
{
    Key key;
    HKEY k = Create(WSTR("Large"), key);
    SetString(k, WSTR("First"), WSTR("x"));
    const std::vector<BYTE> large(4097, 1);
    SetRaw(k, WSTR("Large"), REG_BINARY, large.data(), large.size());
    ValueWalk walk;
    EXPECT_EQ(Registry_forEachValue(k, VisitValue, &walk), ERROR_MORE_DATA);
    EXPECT_EQ(walk.names, std::vector<std::string>{"First"});
}

// ---- Registry_queryDword and Registry_queryString ------------------------

TEST_F(RegistryHelpers, QueryDword)
{
    Key key;
    HKEY k = Create(WSTR("Query"), key);
    SetDword(k, WSTR("Number"), 14006);
    SetString(k, WSTR("Text"), WSTR("14006"));
    // Four bytes, just as a DWORD has, but the type decides and not the size.
    const BYTE binary[] = {1, 0, 0, 0};
    SetRaw(k, WSTR("Binary"), REG_BINARY, binary, sizeof(binary));
    // DWORDs stored shorter or longer than four bytes, and data too large.
    const BYTE eight[] = {0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF};
    SetRaw(k, WSTR("Short"), REG_DWORD, eight, 2);
    SetRaw(k, WSTR("Long"), REG_DWORD, eight, sizeof(eight));
    const std::vector<BYTE> large(4097, 0x11);
    SetRaw(k, WSTR("LargeDword"), REG_DWORD, large.data(), large.size());
    // Gives ERROR_MORE_DATA and not the wrong-type error: data over the limit is reported before
    // the type is judged.
    SetRaw(k, WSTR("LargeBinary"), REG_BINARY, large.data(), large.size());
    const struct {
        const WCHAR* name;
        int32_t result;
        DWORD number;
    } cases[] = {
        {WSTR("Short"), 0, 0x5678},
        {WSTR("Long"), 0, 0x12345678},
        {WSTR("LargeDword"), ERROR_MORE_DATA, 0xDEAD},
        {WSTR("LargeBinary"), ERROR_MORE_DATA, 0xDEAD},
        {WSTR("Number"), 0, 14006},
        {WSTR("NUMBER"), 0, 14006},
        {WSTR("Text"), REGISTRY_ERROR_WRONG_TYPE, 0xDEAD},
        {WSTR("Binary"), REGISTRY_ERROR_WRONG_TYPE, 0xDEAD},
        {WSTR("Missing"), ERROR_FILE_NOT_FOUND, 0xDEAD},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.name));
        // A failed query must leave the caller's number alone, so a default set beforehand
        // survives. 0xDEAD stands for that default.
        DWORD number = 0xDEAD;
        EXPECT_EQ(Registry_queryDword(&number, k, c.name), c.result);
        EXPECT_EQ(number, c.number);
    }
}

// There are three outcomes: a text with present set to 1, an empty value that gives 0 and a null
// text but leaves present alone, and an error that leaves both text and present alone.
TEST_F(RegistryHelpers, QueryString)
{
    Key key;
    HKEY k = Create(WSTR("Query"), key);
    const WCHAR multi[] = WSTR("one\0two\0");
    // An empty literal is a single NUL, so it serves both as a value of no bytes and as a
    // REG_MULTI_SZ that holds nothing but its terminator.
    const WCHAR lone[] = WSTR("");
    SetString(k, WSTR("Text"), WSTR("grouppolicy_*,user"));
    SetString(k, WSTR("Empty"), WSTR(""));
    SetRaw(k, WSTR("NoData"), REG_SZ, lone, 0);
    SetString(k, WSTR("Expand"), WSTR("%TEMP%"), REG_EXPAND_SZ);
    // An empty REG_MULTI_SZ passes as an empty value, while the one with contents below is of the
    // wrong type.
    SetRaw(k, WSTR("MultiEmpty"), REG_MULTI_SZ, lone, sizeof(WCHAR));
    SetRaw(k, WSTR("Multi"), REG_MULTI_SZ, multi, sizeof(multi));
    SetDword(k, WSTR("Number"), 1);
    SetString(k, WSTR("Long"), WString(2047, u'l'));
    SetString(k, WSTR("TooLong"), WString(2048, u'l'));
    const struct {
        const WCHAR* name;
        int32_t result;
        const WCHAR* text;  // none: no text handed out
        // -1 is the starting value, so it means that the query did not write present.
        int32_t present;
        DWORD type;
    } cases[] = {
        {WSTR("Text"), 0, WSTR("grouppolicy_*,user"), 1, REG_SZ},
        {WSTR("Long"), 0, nullptr, 1, REG_SZ},
        {WSTR("Empty"), 0, nullptr, -1, REG_SZ},
        {WSTR("NoData"), 0, nullptr, -1, REG_SZ},
        {WSTR("MultiEmpty"), 0, nullptr, -1, REG_MULTI_SZ},
        {WSTR("Expand"), REGISTRY_ERROR_WRONG_TYPE, nullptr, -1, REG_EXPAND_SZ},
        {WSTR("Multi"), REGISTRY_ERROR_WRONG_TYPE, nullptr, -1, REG_MULTI_SZ},
        {WSTR("Number"), REGISTRY_ERROR_WRONG_TYPE, nullptr, -1, REG_DWORD},
        {WSTR("TooLong"), ERROR_MORE_DATA, nullptr, -1, REG_SZ},
        {WSTR("Missing"), ERROR_FILE_NOT_FOUND, nullptr, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.name));
        WCHAR untouched[] = WSTR("untouched");
        // Points at a local array, so an output left alone can be told from one set to null.
        WCHAR* text = untouched;
        int32_t present = -1;
        DWORD type = 0xDEAD;
        EXPECT_EQ(Registry_queryString(k, c.name, pool_.get(), &text, &present, &type), c.result);
        EXPECT_EQ(present, c.present);
        if (c.result == 0 && c.present == 1) {
            ASSERT_NE(text, nullptr);
            // Long is the row that succeeds with a text but has none in the table; its 2047
            // letters are built here.
            EXPECT_EQ(WString(text), c.text != nullptr ? WString(c.text) : WString(2047, u'l'));
        } else if (c.result == 0) {
            EXPECT_EQ(text, nullptr);
        } else {
            EXPECT_EQ(text, untouched);
        }
        if (c.result != ERROR_FILE_NOT_FOUND) {
            // The type is reported even with the wrong-type and too-much-data errors, so a caller
            // can say what it found.
            EXPECT_EQ(type, c.type);
        } else {
            // For a missing value the query still writes the type, as 0 in place of 0xDEAD.
            EXPECT_EQ(type, 0u);
        }
    }
}

// ---- Running out of memory -----------------------------------------------

// Runs operation with the n-th allocation failing (and every one after it),
// for n = 0, 1, 2, ... until it succeeds; every failure must be 8.
template <typename Operation>
void EveryAllocationFailure(Operation operation)
{
    MemorySeamReset reset;
    for (long n = 0;; ++n) {
        SCOPED_TRACE(n);
        MemorySeam_failAfter(n, true);
        const int32_t result = operation();
        // Switched off before the result is judged, so the checks do not run under failing
        // allocations.
        MemorySeam_failAfter(-1, false);
        // Success means that n allocations were enough, so each earlier point of failure has been
        // tried.
        if (result == 0) {
            break;
        }
        ASSERT_EQ(result, ERROR_NOT_ENOUGH_MEMORY);
        // Ends the loop for an operation that would never succeed.
        ASSERT_LT(n, 10000);
    }
}

TEST_F(RegistryHelpers, OutOfMemoryGives8AndNoPartialDictionary)
{
    Key a, b;
    // Forty values are more than the sixteen for which one allocation is promised, so failures can
    // also strike while a read is well under way. Create reopens the same key on each round.
    for (int i = 0; i < 40; ++i) {
        SetString(Create(WSTR("Oom\\A"), a), W(("Value" + std::to_string(i)).c_str()), WString(100, u'a'));
    }
    SetString(Create(WSTR("Oom\\B"), b), WSTR("Only"), WSTR("b"));
    // Load the hive before the seam starts counting.
    Dictionary* warm = nullptr;
    ASSERT_EQ(Registry_readSubkeys(base_.get(), WSTR("Oom"), &warm, pool_.get()), 0);
    IniDocument_destroy(&warm);

    EveryAllocationFailure([&] {
        // A non-null start, so a failure must write null. The comparison below then ties success
        // to a Dictionary in both directions.
        Dictionary* values = reinterpret_cast<Dictionary*>(1);
        const int32_t result = Registry_readValues(base_.get(), WSTR("Oom\\A"), &values, pool_.get());
        EXPECT_EQ(result == 0, values != nullptr);
        if (values != nullptr) {
            EXPECT_EQ(Dictionary_count(values), 40u);
        }
        // Also runs after a failure, with a null pointer inside.
        Dictionary_destroy(&values);
        return result;
    });
    EveryAllocationFailure([&] {
        Dictionary* subkeys = reinterpret_cast<Dictionary*>(1);
        const int32_t result = Registry_readSubkeys(base_.get(), WSTR("Oom"), &subkeys, pool_.get());
        EXPECT_EQ(result == 0, subkeys != nullptr);
        if (subkeys != nullptr) {
            EXPECT_EQ(Dictionary_count(subkeys), 2u);
            IniDocument_destroy(&subkeys);
        }
        return result;
    });
    EveryAllocationFailure([&] {
        SubkeyWalk walk;
        const int32_t result = Registry_forEachSubkey(base_.get(), VisitSubkey, &walk);
        // Oom is the only subkey of the base key, so success means one visit. A failure must come
        // before the visitor is called.
        EXPECT_EQ(result == 0, walk.visited.size() == 1);
        return result;
    });
    EveryAllocationFailure([&] {
        Key key;
        // Runs with the seam already armed and must still succeed, so that a failure is the walk's
        // own.
        EXPECT_EQ(RegOpenKeyExW(base_.get(), WSTR("Oom\\B"), 0, KEY_READ, key.out()), ERROR_SUCCESS);
        ValueWalk walk;
        return Registry_forEachValue(key.get(), VisitValue, &walk);
    });
    EveryAllocationFailure([&] {
        Key key;
        EXPECT_EQ(RegOpenKeyExW(base_.get(), WSTR("Oom\\B"), 0, KEY_READ, key.out()), ERROR_SUCCESS);
        // Made inside the operation, so the failing allocations strike the pool's creation as well
        // as the query.
        PoolPtr pool(StringPool_create());
        if (pool == nullptr) {
            // Turns the null pool into the code the loop expects; the cast gives both returns of
            // the lambda the same type.
            return static_cast<int32_t>(ERROR_NOT_ENOUGH_MEMORY);
        }
        WCHAR* text = nullptr;
        int32_t present = 0;
        DWORD type = 0;
        const int32_t result = Registry_queryString(key.get(), WSTR("Only"), pool.get(), &text, &present, &type);
        // present may be 1 only on success, so a text that could not be stored is not announced.
        EXPECT_EQ(result == 0, present == 1);
        return result;
    });
}

}  // namespace
