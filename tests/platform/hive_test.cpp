// The hive tree's values: a value set anew keeps its place and spelling and
// is found with its new data whether its key finds values by going through
// them or through its index; values made in a room outlive it and go one by
// one; which names may be stored; the time a load gives its keys.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/posix/hive.h"
#include "platform/zel_platform.h"

namespace {

std::vector<BYTE> Bytes(std::span<const BYTE> data) { return std::vector<BYTE>(data.begin(), data.end()); }

std::u16string Name(int index) { return u"Value" + std::u16string(1, static_cast<char16_t>(u'A' + index)); }

TEST(HiveValues, ASetAgainKeepsItsPlaceAndSpellingWithOrWithoutTheIndex) {
    for (int count : {3, static_cast<int>(kHiveUnindexedValues) + 4}) {
        SCOPED_TRACE(count);
        auto root = HiveKey_createRoot();
        for (int i = 0; i < count; ++i) {
            BYTE data[] = {static_cast<BYTE>(i)};
            HiveKey_setValue(*root, Name(i), REG_BINARY, data);
        }
        EXPECT_EQ(count > static_cast<int>(kHiveUnindexedValues), root->valueIndex != nullptr);
        // Set again under another case, longer and then shorter.
        const std::vector<BYTE> longer(300, 0xAB);
        HiveKey_setValue(*root, u"VALUEB", REG_SZ, longer);
        HiveValue* value = HiveKey_findValue(*root, u"valueb");
        ASSERT_NE(nullptr, value);
        EXPECT_EQ(u"ValueB", value->name);
        EXPECT_EQ(static_cast<DWORD>(REG_SZ), value->type);
        EXPECT_EQ(longer, Bytes(value->data));
        EXPECT_EQ(value, root->values[1].get());
        const BYTE shorter[] = {7};
        HiveKey_setValue(*root, u"ValueB", REG_DWORD, shorter);
        EXPECT_EQ(std::vector<BYTE>{7}, Bytes(HiveKey_findValue(*root, u"ValueB")->data));
        EXPECT_EQ(300u, root->maxValueDataSize);
        // The others are untouched and still found; a deletion finds the
        // new value.
        ASSERT_EQ(static_cast<size_t>(count), root->values.size());
        for (int i = 0; i < count; ++i) {
            HiveValue* other = HiveKey_findValue(*root, Name(i));
            ASSERT_NE(nullptr, other);
            EXPECT_EQ(Name(i), other->name);
            EXPECT_EQ(other, root->values[i].get());
            if (i != 1) {
                EXPECT_EQ(std::vector<BYTE>{static_cast<BYTE>(i)}, Bytes(other->data));
            }
        }
        EXPECT_TRUE(HiveKey_deleteValue(*root, u"VALUEB"));
        EXPECT_EQ(nullptr, HiveKey_findValue(*root, u"ValueB"));
        EXPECT_EQ(static_cast<size_t>(count - 1), root->values.size());
    }
}

// A key of many values finds them through its index after every kind of
// change: values deleted from the middle of runs of the index and set anew
// in another case (keeping their first spelling and place), new ones added
// after deletions, and names that differ only in case found as one.
TEST(HiveValues, ManyValuesAreFoundThroughTheIndexAfterSetsAndDeletions) {
    auto nameOf = [](int i) { return u"v" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) +
                                     std::u16string(static_cast<size_t>(i / 26 % 4), u'x') +
                                     static_cast<char16_t>(0x100 + i); };
    auto upper = [](std::u16string name) {
        for (char16_t& unit : name) unit = unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - 32) : unit;
        return name;
    };
    // Sizes and steps of deletion, so that deletions meet runs of every
    // kind, also those that wrap around the end of the table.
    for (int count : {9, 40, 250, 600, 1500, 3000}) {
        for (int step : {2, 3, 5}) {
            SCOPED_TRACE(std::to_string(count) + " values, every " + std::to_string(step) + "th deleted");
            auto root = HiveKey_createRoot();
            struct Expected {
                std::u16string name;  // as stored
                BYTE data;
            };
            std::vector<Expected> expected;  // in the key's order
            auto check = [&](const char* phase) {
                SCOPED_TRACE(phase);
                ASSERT_NE(nullptr, root->valueIndex);
                ASSERT_EQ(expected.size(), root->values.size());
                for (size_t i = 0; i < expected.size(); ++i) {
                    ASSERT_EQ(expected[i].name, root->values[i]->name) << i;
                    const HiveValue* found = HiveKey_findValue(*root, upper(expected[i].name));
                    ASSERT_EQ(root->values[i].get(), found) << i;
                    ASSERT_EQ(std::vector<BYTE>{expected[i].data}, Bytes(found->data)) << i;
                }
            };
            for (int i = 0; i < count; ++i) {
                const BYTE data[] = {static_cast<BYTE>(i)};
                HiveKey_setValue(*root, nameOf(i), REG_BINARY, data);
                expected.push_back({nameOf(i), data[0]});
            }
            check("made");
            for (int i = 0; i < count; i += step) {
                ASSERT_TRUE(HiveKey_deleteValue(*root, upper(nameOf(i))));
                ASSERT_FALSE(HiveKey_deleteValue(*root, nameOf(i)));
            }
            std::erase_if(expected, [&](const Expected& e) { return (e.name.back() - 0x100) % step == 0; });
            check("deleted");
            for (int i = 1; i < count; i += step) {
                const BYTE data[] = {static_cast<BYTE>(200 - i)};
                HiveKey_setValue(*root, upper(nameOf(i)), REG_BINARY, data);
                for (Expected& e : expected) {
                    if (e.name == nameOf(i)) e.data = data[0];
                }
            }
            check("set again");
            for (int i = 0; i < count; i += step) {
                EXPECT_EQ(nullptr, HiveKey_findValue(*root, nameOf(i)));
                const BYTE data[] = {static_cast<BYTE>(i + 7)};
                HiveKey_setValue(*root, upper(nameOf(i)), REG_BINARY, data);
                expected.push_back({upper(nameOf(i)), data[0]});
            }
            check("added again");
        }
    }
}

// Names whose probe starts at the table's last slot (for any table of up to
// 4096 slots) fill a run that wraps around to its start: removing one of
// them leaves the others found.
TEST(HiveValues, TheIndexFindsValuesWhoseRunWrapsAroundItsEnd) {
    std::vector<std::u16string> names;
    for (int i = 0; names.size() < 4; ++i) {
        std::u16string name = u"w" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) +
                              std::u16string(1, static_cast<char16_t>(0x100 + i / 26));
        if ((HiveNameHash()(name) & 0xFFF) == 0xFFF) names.push_back(name);
    }
    for (size_t removed = 0; removed < names.size(); ++removed) {
        SCOPED_TRACE(removed);
        std::vector<std::unique_ptr<HiveValue>> values;
        HiveValueIndex index;
        for (const std::u16string& name : names) {
            values.push_back(HiveValue_create(name, REG_NONE, {}));
            index.insert(values.back().get());
        }
        index.erase(values[removed].get());
        for (size_t i = 0; i < names.size(); ++i) {
            EXPECT_EQ(i == removed ? nullptr : values[i].get(), index.find(names[i])) << i;
        }
        auto fresh = HiveValue_create(names[(removed + 1) % names.size()], REG_NONE, {});
        index.replace(values[(removed + 1) % names.size()].get(), fresh.get());
        EXPECT_EQ(fresh.get(), index.find(names[(removed + 1) % names.size()]));
    }
}

TEST(HiveValues, TheDefaultValueAndEmptyDataAreStoredToo) {
    auto root = HiveKey_createRoot();
    HiveKey_setValue(*root, u"", REG_SZ, {});
    HiveValue* value = HiveKey_findValue(*root, u"");
    ASSERT_NE(nullptr, value);
    EXPECT_TRUE(value->name.empty());
    EXPECT_TRUE(value->data.empty());
}

// Values of many sizes made in one room, some too large for its blocks:
// each keeps its own data after the room is gone, while others around it
// are set anew or deleted, and while a key outlives the tree it was in.
TEST(HiveValues, ValuesMadeInARoomOutliveItAndGoOneByOne) {
    auto root = HiveKey_createRoot();
    auto data = [](int key, int value) {
        return std::vector<BYTE>(static_cast<size_t>((key * 7 + value * 13) % 300 + (value == 3 ? 5000 : 0)),
                                 static_cast<BYTE>(key + value));
    };
    constexpr int kKeys = 200;
    constexpr int kValues = 6;
    {
        HiveRoom room;
        for (int k = 0; k < kKeys; ++k) {
            bool created = false;
            // Names in the registry's order, so that subkeys[k] is key k.
            HiveKey* key = HiveKey_addSubkey(*root, u"K" + std::u16string(1, static_cast<char16_t>(0x100 + k)), &created);
            ASSERT_TRUE(created);
            for (int v = 0; v < kValues; ++v) {
                HiveKey_setValue(*key, Name(v), REG_BINARY, data(k, v), &room);
            }
            // Set again in the room: the first one goes while its block stays.
            HiveKey_setValue(*key, Name(1), REG_BINARY, data(k, 1), &room);
        }
    }
    for (int k = 0; k < kKeys; k += 2) {
        HiveKey& key = *root->subkeys[static_cast<size_t>(k)];
        const BYTE fresh[] = {1, 2, 3};
        HiveKey_setValue(key, Name(0), REG_BINARY, fresh);
        EXPECT_TRUE(HiveKey_deleteValue(key, Name(2)));
    }
    std::shared_ptr<HiveKey> kept = root->subkeys[1];
    for (int k = 0; k < kKeys; ++k) {
        SCOPED_TRACE(k);
        const HiveKey& key = *root->subkeys[static_cast<size_t>(k)];
        for (int v = 0; v < kValues; ++v) {
            const HiveValue* value = HiveKey_findValue(key, Name(v));
            if (k % 2 == 0 && v == 2) {
                EXPECT_EQ(nullptr, value);
                continue;
            }
            ASSERT_NE(nullptr, value);
            EXPECT_EQ(Name(v), value->name);
            const std::vector<BYTE> expected = k % 2 == 0 && v == 0 ? std::vector<BYTE>{1, 2, 3} : data(k, v);
            EXPECT_EQ(expected, Bytes(value->data));
        }
    }
    root.reset();
    for (int v = 0; v < kValues; ++v) {
        EXPECT_EQ(data(1, v), Bytes(HiveKey_findValue(*kept, Name(v))->data));
    }
}

// A room for a large hive grows its blocks to huge pages: keys and values
// made in every size of block keep their data while the rest goes, and the
// blocks go with the last of what they hold, whatever their size.
TEST(HiveValues, ALargeRoomsKeysAndValuesOutliveItInBlocksOfEverySize) {
    auto root = HiveKey_createRoot();
    const std::vector<BYTE> data(1000, 0x3c);
    constexpr int kKeys = 2000;  // about 10 MB of values
    std::vector<std::shared_ptr<HiveKey>> kept;
    {
        HiveRoom room;
        for (int k = 0; k < kKeys; ++k) {
            bool created = false;
            HiveKey* key = HiveKey_addSubkey(*root, u"K" + std::u16string(1, static_cast<char16_t>(0x100 + k)),
                                             &created, &room);
            ASSERT_TRUE(created);
            for (int v = 0; v < 5; ++v) {
                HiveKey_setValue(*key, Name(v), REG_BINARY, data, &room);
            }
            if (k % 199 == 0) {
                kept.push_back(key->shared_from_this());
            }
        }
    }
    root.reset();
    for (const std::shared_ptr<HiveKey>& key : kept) {
        for (int v = 0; v < 5; ++v) {
            const HiveValue* value = HiveKey_findValue(*key, Name(v));
            ASSERT_NE(nullptr, value);
            EXPECT_EQ(data, Bytes(value->data));
        }
    }
}

// A room gives room in its block for what fits an eighth of its first
// block, at a multiple of 8 past the block's header, and none for anything
// larger, however near the largest size it is.
TEST(HiveValues, ARoomGivesRoomOnlyForWhatFitsItsBlocks) {
    const struct {
        size_t bytes;
        bool given;
    } cases[] = {
        {1, true}, {8, true}, {2047, true}, {2048, true}, {2049, false}, {SIZE_MAX - 6, false}, {SIZE_MAX, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        HiveRoom room;
        uint32_t offset = 0;
        void* place = room.take(c.bytes, &offset);
        EXPECT_EQ(c.given, place != nullptr);
        if (place != nullptr) {
            EXPECT_GE(offset, 8u);
            EXPECT_EQ(0u, offset % 8);
            HiveRoom::release(static_cast<std::byte*>(place) - offset);
        }
    }
}

// A key's name lies with the key, alone or in a room's block: names of
// every length a key name may have are kept as given, and a key held after
// its removal and after the rest of its tree (and the room) is gone keeps
// its name and its own subkeys' names.
TEST(HiveKeys, AKeyKeepsItsNameOfAnyLengthWhileHeld) {
    for (bool inRoom : {false, true}) {
        SCOPED_TRACE(inRoom ? "in a room" : "alone");
        auto room = std::make_unique<HiveRoom>();
        HiveRoom* blocks = inRoom ? room.get() : nullptr;
        auto root = HiveKey_createRoot();
        bool created = false;
        HiveKey* parent = HiveKey_addSubkey(*root, u"Parent", &created, blocks);
        std::vector<std::u16string> names;
        for (size_t length = 1; length <= kHiveMaxKeyNameLength; ++length) {
            names.push_back(std::u16string(length - 1, u'k') + static_cast<char16_t>(u'A' + length % 26));
            HiveKey_addSubkey(*parent, names.back(), &created, blocks);
            ASSERT_TRUE(created);
        }
        HiveKey* last = HiveKey_findSubkey(*parent, names.back());
        ASSERT_NE(nullptr, last);
        HiveKey_addSubkey(*last, u"Child of the longest", &created, blocks);
        for (const std::u16string& name : names) {
            const HiveKey* key = HiveKey_findSubkey(*parent, name);
            ASSERT_NE(nullptr, key) << name.size();
            EXPECT_EQ(name, key->name);
            EXPECT_EQ((std::vector<std::u16string>{u"Parent", name}), HiveKey_path(*key));
        }
        std::shared_ptr<HiveKey> held = last->shared_from_this();
        HiveKey_removeSubkey(*parent, *last);
        room.reset();
        root.reset();
        EXPECT_TRUE(held->deleted);
        EXPECT_EQ(names.back(), held->name);
        ASSERT_EQ(1u, held->subkeys.size());
        EXPECT_EQ(u"Child of the longest", held->subkeys[0]->name);
    }
}

// A name holds no NUL, CR or LF and only paired surrogates, wherever in the
// name (names are checked several units at a time) the unit at fault
// stands; units next to those that are at fault may be stored.
TEST(HiveNames, AUnitAtFaultIsFoundAtEveryPlaceOfAName) {
    const struct {
        const char* label;
        std::u16string units;  // put into a name of 'a's
        bool storable;
    } cases[] = {
        {"NUL", std::u16string(1, u'\0'), false},
        {"CR", u"\r", false},
        {"LF", u"\n", false},
        {"a lone low surrogate", u"\xDC00", false},
        {"the last low surrogate alone", u"\xDFFF", false},
        {"a high surrogate before no low one", u"\xDBFFx", false},
        {"a pair the wrong way round", u"\xDE00\xD83D", false},
        {"a pair", u"\xD83D\xDE00", true},
        {"the units around the surrogates", u"\xD7FF\xE000", true},
        {"units that share a byte with CR and LF", u"\x0D0A\x0A0D\x0100", true},
        {"the units around CR, LF and NUL", u"\x0B\x0C\x0E\x09\x01\xFFFF", true},
    };
    for (const auto& c : cases) {
        for (size_t length = c.units.size(); length <= 20; ++length) {
            for (size_t at = 0; at + c.units.size() <= length; ++at) {
                std::u16string name(length, u'a');
                name.replace(at, c.units.size(), c.units);
                EXPECT_EQ(c.storable, HiveName_isStorable(name)) << c.label << " at " << at << " of " << length;
            }
        }
    }
    const std::u16string high(1, u'\xD800');
    EXPECT_FALSE(HiveName_isStorable(std::u16string(8, u'a') + high));
    EXPECT_FALSE(HiveName_isStorable(std::u16string(7, u'a') + high));
    EXPECT_TRUE(HiveName_isStorable(u""));
}

TEST(HiveTime, KeysMadeDuringALoadGetTheLoadsTimeAndTheClockRunsAfterwards) {
    auto root = HiveKey_createRoot();
    FILETIME loaded{};
    {
        HiveTimeFreeze freeze;
        loaded = HiveTime_now();
        {
            HiveTimeFreeze inner;  // a read inside a read keeps the outer one's time
        }
        bool created = false;
        HiveKey* key = HiveKey_addSubkey(*root, u"A", &created);
        HiveKey_setValue(*key, u"v", REG_DWORD, std::vector<BYTE>(4, 0));
        EXPECT_EQ(loaded.dwLowDateTime, key->lastWriteTime.dwLowDateTime);
        EXPECT_EQ(loaded.dwHighDateTime, key->lastWriteTime.dwHighDateTime);
        EXPECT_EQ(loaded.dwLowDateTime, root->lastWriteTime.dwLowDateTime);
    }
    auto ticks = [](FILETIME time) { return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime; };
    uint64_t later = ticks(HiveTime_now());
    for (int i = 0; i < 1000000 && later == ticks(loaded); ++i) later = ticks(HiveTime_now());
    EXPECT_GT(later, ticks(loaded));
}

}  // namespace
