/*
 * Exercises the name table behind the parser: how a name becomes a hash, and how entries are
 * appended, sorted, indexed, found and destroyed. A test usually appends entries, sorts them and
 * then looks names up, because a lookup relies on the order that the sort sets up. Entries hold
 * pointers to names that the test owns, so the strings have to outlive the dictionary and must not
 * move once appended. Sorting and lookup are also compared with plain reference versions written
 * here. Memory failures are switched on through a seam shared by all calls, so a test turns it off
 * again before going on.
 */
#include "core/dictionary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "thread_message.h"

namespace {

using coretest::Narrow;
using coretest::Wide;
using coretest::WString;

// Lets unique_ptr free a dictionary when a test ends, even when a fatal assertion returns early.
// The destroy call takes the address of a pointer and nulls it; here that is only the parameter's
// own copy. unique_ptr does not run a deleter on null, so a failed create needs no check.
struct DictionaryDeleter {
    void operator()(Dictionary* dictionary) const { Dictionary_destroy(&dictionary); }
};
using DictionaryPtr = std::unique_ptr<Dictionary, DictionaryDeleter>;

// Builds a dictionary that is ready for lookups: each name is stored under its own hash and the
// sort comes last. The entry keeps the caller's pointer and not a copy of the text, so the names
// must outlive the result. The value is the name again, with const cast away only because the
// value field is not const. An empty list gives an empty, sorted dictionary.
DictionaryPtr MakeDictionary(const std::vector<const WCHAR*>& names) {
    DictionaryPtr dictionary(Dictionary_create());
    EXPECT_NE(dictionary, nullptr);
    for (const WCHAR* name : names) {
        EXPECT_EQ(Dictionary_append(dictionary.get(), DictEntry{NameHash(name), name, const_cast<WCHAR*>(name)}), 1);
    }
    Dictionary_sort(dictionary.get());
    return dictionary;
}

// A name and the hash expected for it. Shorter names give smaller numbers because each further
// character shifts the earlier ones up by eight bits.
struct HashCase {
    const WCHAR* name;
    uint32_t hash;
};

// Works through the packing: "ab" is 0x41 shifted left by 8 plus 0x42, giving 0x4142, and
// characters after the fourth do not count, so PassX and Password collide. Folding has to come
// before masking: a leading 0xE9 masks to 0x69, the code of 'i', and is expected to stay 0x69 and
// not become 0x49. Since the first character gives only 7 bits, the top bit of a hash is clear and
// the largest one is 0x7FFFFFFF.
TEST(NameHashTest, PacksTheFirstFourCharactersUpperCased) {
    const HashCase cases[] = {
        {WSTR(""), 0},
        {WSTR("A"), 0x41},
        {WSTR("a"), 0x41},
        {WSTR("ab"), 0x4142},
        {WSTR("abc"), 0x414243},
        {WSTR("Password"), 0x50415353},
        {WSTR("password"), 0x50415353},
        {WSTR("PASSWORD"), 0x50415353},
        {WSTR("PassX"), 0x50415353},
        {WSTR("Evidence"), 0x45564944},
        {WSTR("z_1"), 0x5A5F31},
        // Only a-z change case: other letters keep their code.
        {WSTR("\u00e9t\u00e9"), 0x6954E9},
        // The first character keeps its low 7 bits, later ones their low 8.
        {WSTR("\u00c1"), 0x41},
        {WSTR("\u0141"), 0x41},
        {WSTR("a\u0142"), 0x4142},
        {WSTR("\uffff\uffff\uffff\uffff"), 0x7FFFFFFF},
        {WSTR("abcd\u0001efgh"), 0x41424344},
    };
    for (const HashCase& c : cases) {
        SCOPED_TRACE(Narrow(c.name));
        EXPECT_EQ(NameHash(c.name), c.hash);
    }
}

// An empty dictionary must answer every query with null and not read its zero-filled slots as
// entries, so index 0 is already out of range here.
TEST(DictionaryTest, StartsEmptyWithCapacity64) {
    DictionaryPtr dictionary(Dictionary_create());
    ASSERT_NE(dictionary, nullptr);
    EXPECT_EQ(Dictionary_count(dictionary.get()), 0u);
    EXPECT_EQ(dictionary->capacity, 64u);
    EXPECT_EQ(Dictionary_at(dictionary.get(), 0), nullptr);
    EXPECT_EQ(Dictionary_find(dictionary.get(), NameHash(WSTR("x")), WSTR("x")), nullptr);
    EXPECT_EQ(Dictionary_findDuplicate(dictionary.get()), nullptr);
}

// Capacity doubles when an append finds the array full: the 65th entry moves it from 64 to 128 and
// the 129th to 256, where it stays for 200 entries. The hashes are the indexes themselves, so the
// entries can be checked in append order without sorting.
TEST(DictionaryTest, GrowsPastCapacityKeepingEntries) {
    DictionaryPtr dictionary(Dictionary_create());
    ASSERT_NE(dictionary, nullptr);
    // All strings are made before the first append. A later push_back could move the vector's
    // elements, and both the c_str() pointers and the &names[index] values stored in the entries
    // would then dangle.
    std::vector<WString> names;
    for (int index = 0; index < 200; ++index) {
        names.push_back(Wide("name" + std::to_string(index)));
    }
    for (int index = 0; index < 64; ++index) {
        ASSERT_EQ(Dictionary_append(dictionary.get(), DictEntry{static_cast<uint32_t>(index), names[index].c_str(),
                                                                &names[index]}),
                  1);
    }
    EXPECT_EQ(dictionary->capacity, 64u);
    ASSERT_EQ(Dictionary_append(dictionary.get(), DictEntry{64, names[64].c_str(), &names[64]}), 1);
    EXPECT_EQ(dictionary->capacity, 128u);
    for (int index = 65; index < 200; ++index) {
        ASSERT_EQ(Dictionary_append(dictionary.get(), DictEntry{static_cast<uint32_t>(index), names[index].c_str(),
                                                                &names[index]}),
                  1);
    }
    EXPECT_EQ(dictionary->capacity, 256u);
    ASSERT_EQ(Dictionary_count(dictionary.get()), 200u);
    // Names and values are compared as pointers, which shows that growing carries over the entries
    // themselves and leaves the strings where they are.
    for (uint32_t index = 0; index < 200; ++index) {
        const DictEntry* entry = Dictionary_at(dictionary.get(), index);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->hash, index);
        EXPECT_EQ(entry->name, names[index].c_str());
        EXPECT_EQ(entry->value, &names[index]);
    }
    EXPECT_EQ(Dictionary_at(dictionary.get(), 200), nullptr);
    // Zero-filled beyond the count.
    EXPECT_EQ(dictionary->entries[200].name, nullptr);
}

// Fills the dictionary exactly to 64, so that the next append has to allocate. When that fails,
// count, capacity and the array pointer must all be unchanged, and the same append must work once
// memory is back.
TEST(DictionaryTest, FailedGrowthLeavesTheDictionaryAsItWas) {
    DictionaryPtr dictionary(Dictionary_create());
    ASSERT_NE(dictionary, nullptr);
    const WCHAR* name = WSTR("key");
    for (int index = 0; index < 64; ++index) {
        ASSERT_EQ(Dictionary_append(dictionary.get(), DictEntry{NameHash(name), name, nullptr}), 1);
    }
    DictEntry* const entriesBefore = dictionary->entries;
    // Zero successes means that the very next allocation fails; -1 switches the failure off. It
    // has to be off before the append is tried again below.
    MemorySeam_failAfter(0, false);
    EXPECT_EQ(Dictionary_append(dictionary.get(), DictEntry{1, name, nullptr}), 0);
    MemorySeam_failAfter(-1, false);
    EXPECT_EQ(Dictionary_count(dictionary.get()), 64u);
    EXPECT_EQ(dictionary->capacity, 64u);
    EXPECT_EQ(dictionary->entries, entriesBefore);
    EXPECT_EQ(Dictionary_append(dictionary.get(), DictEntry{1, name, nullptr}), 1);
    EXPECT_EQ(dictionary->capacity, 128u);
}

// Failing after zero and after one success must both give null, so creating a dictionary takes at
// least two allocations. The raw pointer is enough here because null is the expected result and
// there is nothing to free.
TEST(DictionaryTest, CreateGivesNoneWhenMemoryRunsOut) {
    for (long successes = 0; successes < 2; ++successes) {
        SCOPED_TRACE(successes);
        MemorySeam_failAfter(successes, false);
        Dictionary* dictionary = Dictionary_create();
        MemorySeam_failAfter(-1, false);
        EXPECT_EQ(dictionary, nullptr);
    }
}

TEST(DictionaryTest, SortOrdersByHashThenByNameWithoutCase) {
    // The input is out of order both between hashes and inside the runs that share PROX and REGI,
    // so neither comparison alone would give the expected list. In the REGI run the seventh
    // characters decide first: blank 0x20, then '_' 0x5F, then 'z' 0x7A. Folded to upper case, 'Z'
    // would be 0x5A and come before '_'.
    DictionaryPtr dictionary = MakeDictionary({WSTR("RegionZ"), WSTR("Region B"), WSTR("b"), WSTR("region a"), WSTR("Region_c"),
                                               WSTR("REGION C"), WSTR("a"), WSTR("ProxyPort"), WSTR("ProxyHost")});
    std::vector<std::string> order;
    for (uint32_t index = 0; index < Dictionary_count(dictionary.get()); ++index) {
        order.push_back(Narrow(Dictionary_at(dictionary.get(), index)->name));
    }
    // 'a' < 'b' by hash; "PROX" < "REGI"; within a hash the names compare
    // with A-Z folded to lower case and everything else by code unit.
    // ('_' sorts before 'Z', as it would not with folding to upper case.)
    const std::vector<std::string> expected = {"a",        "b",        "ProxyHost", "ProxyPort", "region a",
                                               "Region B", "REGION C", "Region_c",  "RegionZ"};
    EXPECT_EQ(order, expected);
}

// A lookup by hash alone cannot succeed here: all 300 region names share the hash of REGI, so the
// name has to be compared inside a long run. The R names add short runs on other hashes around it.
TEST(DictionaryTest, FindsEveryNameInRunsOfEqualHashes) {
    // Many names share their first four characters, as regions do.
    std::vector<WString> names;
    for (int index = 0; index < 300; ++index) {
        names.push_back(Wide("Region " + std::to_string(index)));
        if (index % 7 == 0) {
            names.push_back(Wide("Prox" + std::to_string(index)));
        }
        if (index % 11 == 0) {
            names.push_back(Wide("R" + std::to_string(index)));
        }
    }
    // The entries point into this shuffled copy, which is not changed afterwards, while the names
    // in their first order drive the checks. The fixed seed gives the same order on each run with
    // the same library.
    std::vector<WString> shuffled = names;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(42));
    DictionaryPtr dictionary(Dictionary_create());
    ASSERT_NE(dictionary, nullptr);
    for (const WString& name : shuffled) {
        ASSERT_EQ(Dictionary_append(dictionary.get(),
                                    DictEntry{NameHash(name.c_str()), name.c_str(), const_cast<WString*>(&name)}),
                  1);
    }
    Dictionary_sort(dictionary.get());
    EXPECT_EQ(Dictionary_findDuplicate(dictionary.get()), nullptr);
    for (const WString& name : names) {
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        // Look up in another letter case.
        WString upper = name;
        for (WCHAR& character : upper) {
            character = towupper(character);
        }
        const DictEntry* entry = Dictionary_find(dictionary.get(), NameHash(upper.c_str()), upper.c_str());
        ASSERT_NE(entry, nullptr);
        // The value leads back to the stored string, so this confirms that the right entry was
        // found, and with its first spelling, not just some entry with an equal hash.
        EXPECT_EQ(*static_cast<const WString*>(entry->value), name);
    }
    // Misses of different kinds: past the end of a run, a shorter or longer neighbour inside one,
    // and hashes that nothing has. The empty name hashes to 0, below every stored hash, "Zzzz"
    // lies above them all, and "AAAA" falls in between.
    const WCHAR* absent[] = {WSTR("Region 300"), WSTR("Region"), WSTR("Region 1x"), WSTR("Prox1"), WSTR("R"),
                             WSTR(""),           WSTR("Zzzz"),   WSTR("AAAA")};
    for (const WCHAR* name : absent) {
        SCOPED_TRACE(Narrow(name));
        EXPECT_EQ(Dictionary_find(dictionary.get(), NameHash(name), name), nullptr);
    }
}

// The accented pair must stay apart twice over. 0xE9 and 0xC9 mask to 0x69 and 0x49, so their
// hashes differ, and the names differ too because only ASCII letters fold.
TEST(DictionaryTest, FindComparesWithoutCaseForAsciiLettersOnly) {
    DictionaryPtr dictionary =
        MakeDictionary({WSTR("module"), WSTR("Password"), WSTR("\u00e9cole"), WSTR("Keys"), WSTR("A"), WSTR("B")});
    struct LookupCase {
        const WCHAR* name;
        const WCHAR* found;  // none: not found
    };
    const LookupCase cases[] = {
        {WSTR("MODULE"), WSTR("module")},
        {WSTR("module"), WSTR("module")},
        {WSTR("modules"), nullptr},
        {WSTR("modul"), nullptr},
        {WSTR("PassX"), nullptr},  // same hash as Password, another name
        {WSTR("password"), WSTR("Password")},
        {WSTR("\u00e9COLE"), WSTR("\u00e9cole")},
        {WSTR("\u00c9cole"), nullptr},  // only a-z fold
        {WSTR("Keyx"), nullptr},
        {WSTR("a"), WSTR("A")},
        {WSTR("b"), WSTR("B")},
        {WSTR("c"), nullptr},
    };
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(Narrow(c.name));
        const DictEntry* entry = Dictionary_find(dictionary.get(), NameHash(c.name), c.name);
        if (c.found == nullptr) {
            EXPECT_EQ(entry, nullptr);
        } else {
            ASSERT_NE(entry, nullptr);
            // Comparing the text with its case shows which stored spelling came back: a search for
            // "password" has to give "Password".
            EXPECT_EQ(WString(entry->name), WString(c.found));
        }
    }
}

// Appends without sorting again. ZULU hashes above ALPH and BETA, so the new entry already stands
// where a sort would put it, and the lookup must reach the last slot.
TEST(DictionaryTest, FindsTheEntryAppendedLastWithTheHighestHash) {
    DictionaryPtr dictionary = MakeDictionary({WSTR("alpha"), WSTR("beta")});
    const WCHAR* last = WSTR("zulu");
    ASSERT_EQ(Dictionary_append(dictionary.get(), DictEntry{NameHash(last), last, nullptr}), 1);
    const DictEntry* entry = Dictionary_find(dictionary.get(), NameHash(WSTR("ZULU")), WSTR("ZULU"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->name, last);
}

// Names that are equal without case also have equal hashes, so after the sort in MakeDictionary
// they lie side by side. Either spelling is accepted here; which one is reported is checked more
// strictly in the test of the sorts. Keys and Keyx differ in the fourth character and so are not
// even in one run.
TEST(DictionaryTest, FindDuplicateReportsNamesEqualWithoutCase) {
    struct DuplicateCase {
        std::vector<const WCHAR*> names;
        std::vector<std::string> accepted;  // empty: no duplicate
    };
    const DuplicateCase cases[] = {
        {{}, {}},
        {{WSTR("Key")}, {}},
        {{WSTR("Key"), WSTR("KEY")}, {"Key", "KEY"}},
        {{WSTR("Keys"), WSTR("Keyx")}, {}},
        {{WSTR("Keys"), WSTR("a"), WSTR("Keyx"), WSTR("b"), WSTR("KEYX")}, {"Keyx", "KEYX"}},
        {{WSTR("x"), WSTR("y"), WSTR("z"), WSTR("Y")}, {"y", "Y"}},
        {{WSTR("\u00e9"), WSTR("\u00c9")}, {}},
    };
    for (const DuplicateCase& c : cases) {
        DictionaryPtr dictionary = MakeDictionary(c.names);
        const WCHAR* duplicate = Dictionary_findDuplicate(dictionary.get());
        SCOPED_TRACE(c.names.size());
        if (c.accepted.empty()) {
            EXPECT_EQ(duplicate, nullptr);
        } else {
            ASSERT_NE(duplicate, nullptr);
            EXPECT_NE(std::find(c.accepted.begin(), c.accepted.end(), Narrow(duplicate)), c.accepted.end())
                << Narrow(duplicate);
        }
    }
}

// What a lookup must give: the first entry in index order whose hash is the
// one asked for and whose name equals the name with a-z folded.
const DictEntry* FirstMatch(const Dictionary* dictionary, uint32_t hash, const WCHAR* name) {
    // A scan from the start needs neither order nor index, which makes it an independent check on
    // the quick lookups. Hash and name both have to match, so an entry stored under a foreign hash
    // is found only through that hash.
    for (uint32_t index = 0; index < Dictionary_count(dictionary); ++index) {
        const DictEntry* entry = Dictionary_at(dictionary, index);
        if (entry->hash == hash && _wcsicmp(entry->name, name) == 0) {
            return entry;
        }
    }
    return nullptr;
}

// Runs the same lookups twice, once on 12 entries without an index and once with enough entries
// for one. Both ways must return the same entry as the scan, including null for a miss and the
// first of several equal names.
TEST(DictionaryTest, IndexedAndBisectedLookupsFindTheSameEntries) {
    // Names equal without case, one of them stored under a hash that is not
    // its own (a caller's mistake the lookup must answer as before), names
    // of one hash, and names outside ASCII.
    struct Stored {
        const WCHAR* name;
        uint32_t hash;  // 0: the name's own
    };
    const Stored stored[] = {{WSTR("Key"), 0},          {WSTR("KEY"), 0},          {WSTR("dup"), 0},
                             {WSTR("DUP"), 7},          {WSTR("Region 1"), 0},     {WSTR("Region 2"), 0},
                             {WSTR("REGION 10"), 0},    {WSTR("\u00e9cole"), 0},   {WSTR("\u00c9cole"), 0},
                             {WSTR(""), 0},             {WSTR("Password"), 0},     {WSTR("PassX"), 0}};
    struct Lookup {
        const WCHAR* name;
        uint32_t hash;  // 0: the name's own
    };
    const Lookup lookups[] = {{WSTR("key"), 0},       {WSTR("dup"), 0},         {WSTR("dup"), 7},
                              {WSTR("DUP"), 99},      {WSTR("region 10"), 0},   {WSTR("Region 3"), 0},
                              {WSTR("\u00e9COLE"), 0}, {WSTR("\u00c9COLE"), 0}, {WSTR("\u00c9cole"), 0},
                              {WSTR(""), 0},          {WSTR("passx"), 0},       {WSTR("Passwor"), 0}};
    // Fewer entries than the index needs, and as many again with fillers.
    for (const uint32_t fillers : {0u, DICTIONARY_INDEX_THRESHOLD}) {
        SCOPED_TRACE(fillers);
        std::vector<WString> names;
        // The fillers all hash to FILL, which no stored or looked-up name shares. They raise the
        // count without changing any answer.
        for (uint32_t index = 0; index < fillers; ++index) {
            names.push_back(Wide("Filler " + std::to_string(index)));
        }
        DictionaryPtr dictionary(Dictionary_create());
        ASSERT_NE(dictionary, nullptr);
        for (const Stored& entry : stored) {
            // Zero can stand for "use the name's own hash" without harm to the empty name, because
            // its own hash is 0 as well. "DUP" goes in under 7, so looking up "dup" gives another
            // entry under 7 than under its real hash.
            const uint32_t hash = entry.hash != 0 ? entry.hash : NameHash(entry.name);
            ASSERT_EQ(Dictionary_append(dictionary.get(), DictEntry{hash, entry.name, nullptr}), 1);
        }
        for (const WString& name : names) {
            ASSERT_EQ(Dictionary_append(dictionary.get(), DictEntry{NameHash(name.c_str()), name.c_str(), nullptr}), 1);
        }
        Dictionary_sort(dictionary.get());
        EXPECT_EQ(dictionary->index != nullptr, fillers != 0);
        for (const Lookup& lookup : lookups) {
            SCOPED_TRACE(Narrow(lookup.name) + " " + std::to_string(lookup.hash));
            const uint32_t hash = lookup.hash != 0 ? lookup.hash : NameHash(lookup.name);
            // Pointers are compared, not names: with both "Key" and "KEY" stored, an equal name
            // would not show that the first of the two was returned.
            EXPECT_EQ(Dictionary_find(dictionary.get(), hash, lookup.name), FirstMatch(dictionary.get(), hash, lookup.name));
        }
        for (const WString& name : names) {
            const DictEntry* entry = Dictionary_find(dictionary.get(), NameHash(name.c_str()), name.c_str());
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->name, name.c_str());
        }
    }
}

// The order every sort must give: by hash, then by name with A-Z folded
// (as _wcsicmp compares), and entries of equal names in the order they
// were appended.
std::vector<DictEntry> ReferenceOrder(std::vector<DictEntry> entries) {
    // stable_sort is what keeps equal names in append order; std::sort would be free to swap them.
    // A null name ranks as an empty one. The entries come in by value, so the caller's list keeps
    // its append order for filling the dictionaries.
    std::stable_sort(entries.begin(), entries.end(), [](const DictEntry& left, const DictEntry& right) {
        if (left.hash != right.hash) {
            return left.hash < right.hash;
        }
        return _wcsicmp(left.name != nullptr ? left.name : WSTR(""), right.name != nullptr ? right.name : WSTR("")) <
               0;
    });
    return entries;
}

// Names that share long beginnings, differ in case only, end after fewer
// or more than 12 units, hold units whose low byte is a letter's (so that
// they hash alike), or are empty; some stored under a hash that is not
// their own.
std::vector<WString> SortCaseNames(std::mt19937& random, size_t count) {
    // 0x141 has the low byte 0x41, so it can hash like 'A' and yet differs as a name. No unit is
    // zero, so c_str() shows the whole of each name.
    const WCHAR units[] = {u'a', u'A', u'b', u'Z', u'_', u' ', u'\\', u'0', u'9', 0xE9, 0xC9, 0x141, 0x80, 0xFFFF};
    std::vector<WString> names;
    for (size_t index = 0; index < count; ++index) {
        // About one name in three starts with "Region ", which puts it into the REGI run and moves
        // the first difference beyond the characters that the hash covers.
        WString name = random() % 3 == 0 ? WString(u"Region ") : WString();
        const size_t length = random() % 20;
        for (size_t unit = 0; unit < length; ++unit) {
            name += units[random() % (sizeof units / sizeof units[0])];
        }
        names.push_back(name);
        if (random() % 5 == 0 && !names.empty()) {
            // Copies an element of the vector into the same vector; push_back copes with this even
            // when it has to reallocate. The list can therefore end up longer than count.
            names.push_back(names[random() % names.size()]);  // a duplicate
        }
    }
    return names;
}

// Puts the same entries through all three ways of sorting and expects one result from each, from
// an empty list up to more than a thousand names. The generator has a fixed seed, so a failure
// comes back with the count and round shown in its trace.
TEST(DictionaryTest, EverySortGivesTheReferenceOrder) {
    std::mt19937 random(7);
    enum class Sort { plain, keyed, byKeys };
    for (const size_t count : {0, 1, 2, 15, 16, 17, 40, 300, 1200}) {
        for (int round = 0; round < 4; ++round) {
            std::vector<WString> names = SortCaseNames(random, count);
            std::vector<DictEntry> appended;
            for (size_t index = 0; index < names.size(); ++index) {
                const WCHAR* name = names[index].c_str();
                // About one entry in twenty gets a random hash below 0x7FFFFFFF, so that equal
                // names can stand under different hashes and must then not count as duplicates.
                const uint32_t hash = random() % 20 == 0 ? static_cast<uint32_t>(random() % 0x7FFFFFFF) : NameHash(name);
                appended.push_back(DictEntry{hash, name, &names[index]});
            }
            if (round == 3) {
                appended = ReferenceOrder(appended);  // in order already
            }
            const std::vector<DictEntry> expected = ReferenceOrder(appended);
            for (const Sort sort : {Sort::plain, Sort::keyed, Sort::byKeys}) {
                SCOPED_TRACE(testing::Message() << "count " << names.size() << ", round " << round << ", sort "
                                                << static_cast<int>(sort));
                DictionaryPtr dictionary(Dictionary_create());
                ASSERT_NE(dictionary, nullptr);
                for (const DictEntry& entry : appended) {
                    ASSERT_EQ(Dictionary_append(dictionary.get(), entry), 1);
                }
                const WCHAR* duplicate = nullptr;
                if (sort == Sort::plain) {
                    Dictionary_sort(dictionary.get());
                    duplicate = Dictionary_findDuplicate(dictionary.get());
                } else if (sort == Sort::keyed) {
                    ASSERT_EQ(Dictionary_sortKeyed(dictionary.get()), 1);
                    duplicate = Dictionary_findDuplicate(dictionary.get());
                } else {
                    std::vector<DictionaryKey> keys;
                    // Keys are made only after the last append, and each carries the position its
                    // entry has at that moment. For an empty dictionary the vector stays empty and
                    // data() may be null, so the sort has to accept that with a count of zero.
                    for (uint32_t index = 0; index < Dictionary_count(dictionary.get()); ++index) {
                        keys.push_back(DictionaryKey_make(Dictionary_at(dictionary.get(), index), index));
                    }
                    duplicate = Dictionary_sortByKeys(dictionary.get(), keys.data());
                    // This sort reports the duplicate itself, so its answer must agree with a
                    // separate search over the sorted entries.
                    EXPECT_EQ(duplicate, Dictionary_findDuplicate(dictionary.get()));
                }
                ASSERT_EQ(Dictionary_count(dictionary.get()), expected.size());
                // Of two equal names the one appended first is named (none
                // when that entry has no name).
                const WCHAR* firstDuplicate = nullptr;
                for (uint32_t index = 0; index < expected.size(); ++index) {
                    const DictEntry* entry = Dictionary_at(dictionary.get(), index);
                    // The value points to the string an entry was made from, so it tells entries
                    // with equal names apart. A sort that swapped two duplicates would fail here.
                    ASSERT_EQ(entry->value, expected[index].value) << "at " << index;
                    ASSERT_EQ(entry->name, expected[index].name) << "at " << index;
                }
                // In the reference order equal names under one hash are neighbours, so comparing
                // pairs is enough. The earlier of the first such pair is the one appended first,
                // and even in a run of three the loop stops at the first pair.
                for (uint32_t index = 1; index < expected.size(); ++index) {
                    const WCHAR* previous = expected[index - 1].name != nullptr ? expected[index - 1].name : WSTR("");
                    const WCHAR* current = expected[index].name != nullptr ? expected[index].name : WSTR("");
                    if (expected[index].hash == expected[index - 1].hash && _wcsicmp(previous, current) == 0) {
                        firstDuplicate = expected[index - 1].name;
                        break;
                    }
                }
                EXPECT_EQ(duplicate, firstDuplicate);
                for (const DictEntry& entry : appended) {
                    const WCHAR* name = entry.name != nullptr ? entry.name : WSTR("");
                    EXPECT_EQ(Dictionary_find(dictionary.get(), entry.hash, name),
                              FirstMatch(dictionary.get(), entry.hash, name));
                }
            }
        }
    }
}

// The names go in from "Region 40" down to "Region 1", while sorted order would start with "Region
// 1". Any entry moved before the failure would therefore show up as a wrong name.
TEST(DictionaryTest, AKeyedSortWithoutMemoryLeavesTheEntriesAsTheyWere) {
    std::vector<WString> names;
    for (int index = 40; index > 0; --index) {
        names.push_back(Wide("Region " + std::to_string(index)));
    }
    DictionaryPtr dictionary(Dictionary_create());
    ASSERT_NE(dictionary, nullptr);
    for (const WString& name : names) {
        ASSERT_EQ(Dictionary_append(dictionary.get(), DictEntry{NameHash(name.c_str()), name.c_str(), nullptr}), 1);
    }
    MemorySeam_failAfter(0, false);
    EXPECT_EQ(Dictionary_sortKeyed(dictionary.get()), 0);
    MemorySeam_failAfter(-1, false);
    for (uint32_t index = 0; index < names.size(); ++index) {
        EXPECT_EQ(Dictionary_at(dictionary.get(), index)->name, names[index].c_str());
    }
    EXPECT_EQ(dictionary->index, nullptr);
}

// The capacity is the smallest power of two that holds the count, but at least 4: 5 entries give
// 8, 17 give 32. For a count of 0 the first slots must be null although the source array has names
// there, so the dictionary cannot simply be using that array.
TEST(DictionaryTest, CreateFromHoldsTheEntriesInItsOwnAllocation) {
    std::vector<WString> names;
    for (int index = 0; index < 40; ++index) {
        names.push_back(Wide("name" + std::to_string(index)));
    }
    std::vector<DictEntry> entries;
    for (const WString& name : names) {
        entries.push_back(DictEntry{NameHash(name.c_str()), name.c_str(), nullptr});
    }
    struct Case {
        uint32_t count;
        uint32_t capacity;
    } const cases[] = {{0, 4}, {1, 4}, {4, 4}, {5, 8}, {8, 8}, {9, 16}, {16, 16}, {17, 32}, {33, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        DictionaryPtr dictionary(Dictionary_createFrom(entries.data(), c.count));
        ASSERT_NE(dictionary, nullptr);
        EXPECT_EQ(Dictionary_count(dictionary.get()), c.count);
        EXPECT_EQ(dictionary->capacity, c.capacity);
        EXPECT_EQ(dictionary->inlineEntries, 1u);
        for (uint32_t index = 0; index < c.count; ++index) {
            EXPECT_EQ(Dictionary_at(dictionary.get(), index)->name, entries[index].name);
        }
        for (uint32_t index = c.count; index < c.capacity; ++index) {
            EXPECT_EQ(dictionary->entries[index].name, nullptr);  // zero-filled beyond the count
        }
        // It sorts, indexes and grows as any Dictionary does.
        Dictionary_sort(dictionary.get());
        EXPECT_EQ(dictionary->index != nullptr, c.count >= DICTIONARY_INDEX_THRESHOLD);
        // Appends the remaining names so that every case ends with all 40. Except for the start at
        // 33, whose capacity is already 64, this makes the dictionary outgrow the room it was
        // created with.
        for (uint32_t index = c.count; index < entries.size(); ++index) {
            ASSERT_EQ(Dictionary_append(dictionary.get(), entries[index]), 1);
        }
        // Sorts again because the appended entries ended the earlier order, and the lookups below
        // need it.
        Dictionary_sort(dictionary.get());
        for (const WString& name : names) {
            const DictEntry* found = Dictionary_find(dictionary.get(), NameHash(name.c_str()), name.c_str());
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->name, name.c_str());
        }
    }
    MemorySeam_failAfter(0, false);
    EXPECT_EQ(Dictionary_createFrom(entries.data(), 3), nullptr);
    MemorySeam_failAfter(-1, false);
}

// An index built by a sort knows nothing of an entry added later, so the append has to discard it.
// The loop makes one name more than the threshold: all but the last are enough for an index, and
// the last one makes it go away.
TEST(DictionaryTest, AppendAfterSortDropsTheIndexUntilTheNextSort) {
    std::vector<WString> names;
    for (uint32_t index = 0; index <= DICTIONARY_INDEX_THRESHOLD; ++index) {
        names.push_back(Wide("Name " + std::to_string(index)));
    }
    DictionaryPtr dictionary(Dictionary_create());
    ASSERT_NE(dictionary, nullptr);
    for (size_t index = 0; index + 1 < names.size(); ++index) {
        ASSERT_EQ(Dictionary_append(dictionary.get(), DictEntry{NameHash(names[index].c_str()), names[index].c_str(), nullptr}), 1);
    }
    Dictionary_sort(dictionary.get());
    ASSERT_NE(dictionary->index, nullptr);
    const WCHAR* last = names.back().c_str();
    ASSERT_EQ(Dictionary_append(dictionary.get(), DictEntry{NameHash(last), last, nullptr}), 1);
    EXPECT_EQ(dictionary->index, nullptr);
    Dictionary_sort(dictionary.get());
    ASSERT_NE(dictionary->index, nullptr);
    const DictEntry* entry = Dictionary_find(dictionary.get(), NameHash(last), last);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->name, last);
}

// The capacity runs from 4 to 8, 16 and 32. With four entries in place, the next four fit into 8,
// the eight after them into 16, and the 17th entry needs 32.
TEST(DictionaryTest, SmallDictionaryHoldsFourEntriesInItselfAndThenDoubles) {
    DictionaryPtr dictionary(Dictionary_createLazy());
    ASSERT_NE(dictionary, nullptr);
    EXPECT_EQ(dictionary->capacity, 4u);
    EXPECT_EQ(Dictionary_find(dictionary.get(), NameHash(WSTR("x")), WSTR("x")), nullptr);
    const WCHAR* name = WSTR("key");
    // The first four need no allocation.
    MemorySeam_failAfter(0, true);
    for (int index = 0; index < 4; ++index) {
        EXPECT_EQ(Dictionary_append(dictionary.get(), DictEntry{NameHash(name), name, nullptr}), 1);
    }
    // The fifth needs an array: without one nothing changes.
    EXPECT_EQ(Dictionary_append(dictionary.get(), DictEntry{NameHash(name), name, nullptr}), 0);
    MemorySeam_failAfter(-1, false);
    EXPECT_EQ(dictionary->capacity, 4u);
    EXPECT_EQ(Dictionary_count(dictionary.get()), 4u);
    std::vector<WString> names;
    for (int index = 0; index < 13; ++index) {
        names.push_back(Wide("name" + std::to_string(index)));
    }
    const uint32_t expected[] = {8, 8, 8, 8, 16, 16, 16, 16, 16, 16, 16, 16, 32};
    for (size_t index = 0; index < names.size(); ++index) {
        ASSERT_EQ(Dictionary_append(dictionary.get(), DictEntry{NameHash(names[index].c_str()), names[index].c_str(),
                                                                &names[index]}),
                  1);
        EXPECT_EQ(dictionary->capacity, expected[index]);
    }
    ASSERT_EQ(Dictionary_count(dictionary.get()), 17u);
    // The first four entries began inside the dictionary and have been through three growths by
    // now. They must still come first, with the 13 later names at positions 4 to 16.
    for (uint32_t index = 0; index < 4; ++index) {
        EXPECT_EQ(Dictionary_at(dictionary.get(), index)->name, name);
    }
    for (uint32_t index = 4; index < 17; ++index) {
        EXPECT_EQ(Dictionary_at(dictionary.get(), index)->value, &names[index - 4]);
    }
    EXPECT_EQ(dictionary->entries[17].name, nullptr);  // zero-filled beyond the count
    Dictionary_sort(dictionary.get());
    // All 13 names hash to NAME, so finding the last one depends on comparing the names
    // themselves.
    const DictEntry* found = Dictionary_find(dictionary.get(), NameHash(WSTR("NAME12")), WSTR("NAME12"));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->value, &names[12]);
    MemorySeam_failAfter(0, false);
    EXPECT_EQ(Dictionary_createLazy(), nullptr);
    MemorySeam_failAfter(-1, false);
}

// The nulled pointer makes a second destroy harmless, which is why the test calls it twice on the
// same variable.
TEST(DictionaryTest, DestroySetsTheReferenceToNone) {
    Dictionary* dictionary = Dictionary_create();
    ASSERT_NE(dictionary, nullptr);
    Dictionary_destroy(&dictionary);
    EXPECT_EQ(dictionary, nullptr);
    Dictionary_destroy(&dictionary);  // a none reference is left alone
    EXPECT_EQ(dictionary, nullptr);
}

}  // namespace
