// The hive tree's values: a value set anew keeps its place and spelling and
// is found with its new data whether its key finds values by going through
// them or through its index; the time a load gives its keys.
#include <gtest/gtest.h>

#include <cstdint>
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

TEST(HiveValues, TheDefaultValueAndEmptyDataAreStoredToo) {
    auto root = HiveKey_createRoot();
    HiveKey_setValue(*root, u"", REG_SZ, {});
    HiveValue* value = HiveKey_findValue(*root, u"");
    ASSERT_NE(nullptr, value);
    EXPECT_TRUE(value->name.empty());
    EXPECT_TRUE(value->data.empty());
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
