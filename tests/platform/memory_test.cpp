// Allocation with the failure-injection seam, and zeroing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/zel_platform.h"

namespace {

// Checks the allocation functions together with a seam that makes a chosen allocation fail.
// MemorySeam_failAfter takes the number of allocations to let through and whether failure then
// lasts (sticky) or strikes once; -1 turns it off. The seam is shared by the whole process,
// threads included, so the fixture disarms it after each test.
class MemoryTest : public ::testing::Test {
protected:
    ~MemoryTest() override { MemorySeam_failAfter(-1, false); }
};

// Makes five allocations, of the three kinds in turn, and tells which
// succeeded.
std::string Pattern() {
    std::string pattern;
    for (int i = 0; i < 5; ++i) {
        // Rounds 0 and 3 allocate, 1 and 4 allocate zeroed, and 2 reallocates from null, so one
        // budget is spent across all three kinds.
        void* made = i % 3 == 0   ? Memory_allocate(16)
                     : i % 3 == 1 ? Memory_allocateZeroed(4, 4)
                                  : Memory_reallocate(nullptr, 64);
        pattern += made != nullptr ? '+' : '-';
        Memory_free(made);
    }
    return pattern;
}

TEST_F(MemoryTest, SeamFailsTheChosenAllocation) {
    struct Case {
        long successes;
        bool sticky;
        const char* pattern;
    };
    // With two successes the third allocation fails: once gives "++-++", sticky gives "++---". A
    // budget of 9 is not used up by five allocations. Each row arms the seam anew, whatever the
    // row before left.
    const Case cases[] = {
        {-1, false, "+++++"}, {0, false, "-++++"}, {2, false, "++-++"}, {2, true, "++---"}, {4, false, "++++-"},
        {9, true, "+++++"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.successes << (c.sticky ? " sticky" : ""));
        MemorySeam_failAfter(c.successes, c.sticky);
        EXPECT_EQ(Pattern(), c.pattern);
    }
}

TEST_F(MemoryTest, CountsEveryAllocation) {
    unsigned long before = MemorySeam_allocationCount();
    // The second of the three allocations fails, and the expected count of 3 shows that failed
    // attempts are counted too.
    MemorySeam_failAfter(1, false);
    Memory_free(Memory_allocate(1));
    EXPECT_EQ(Memory_allocate(1), nullptr);
    Memory_free(Memory_allocateZeroed(1, 1));
    EXPECT_EQ(MemorySeam_allocationCount() - before, 3u);
}

TEST_F(MemoryTest, FailedReallocationKeepsTheBlock) {
    auto* block = static_cast<char*>(Memory_allocate(4));
    ASSERT_NE(block, nullptr);
    std::memcpy(block, "abc", 4);
    // Armed after the block exists, so the failure hits the reallocation. The old block stays with
    // the caller, who must still free it.
    MemorySeam_failAfter(0, false);
    EXPECT_EQ(Memory_reallocate(block, 1 << 20), nullptr);
    EXPECT_STREQ(block, "abc");
    Memory_free(block);
}

TEST_F(MemoryTest, EdgeSizes) {
    void* empty = Memory_allocate(0);
    EXPECT_NE(empty, nullptr);
    Memory_free(empty);
    // The product of these two numbers does not fit in size_t; the call must give null and not a
    // block of the wrapped size.
    EXPECT_EQ(Memory_allocateZeroed(SIZE_MAX / 2, 4), nullptr);
    auto* zeroed = static_cast<unsigned char*>(Memory_allocateZeroed(3, 5));
    ASSERT_NE(zeroed, nullptr);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(zeroed[i], 0);
    Memory_free(zeroed);
    Memory_free(nullptr);
}

TEST_F(MemoryTest, SecureZeroClearsEveryByte) {
    unsigned char bytes[32];
    std::memset(bytes, 0xA5, sizeof bytes);
    // Clears bytes 1 to 30, leaving bytes 0 and 31 as guards on either side.
    Memory_secureZero(bytes + 1, 30);
    EXPECT_EQ(bytes[0], 0xA5);
    for (int i = 1; i <= 30; ++i) EXPECT_EQ(bytes[i], 0) << i;
    EXPECT_EQ(bytes[31], 0xA5);
    Memory_secureZero(nullptr, 0);
}

// Concurrent allocations consume the armed budget exactly once.
TEST_F(MemoryTest, SeamHoldsAcrossThreads) {
    // Eight threads make 250 allocations each, 2000 in all. With 1000 let through, exactly 1000
    // must fail; a budget counted without synchronization could give another number.
    MemorySeam_failAfter(1000, true);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 250; ++i) {
                void* block = Memory_allocate(8);
                if (block == nullptr) ++failures;
                Memory_free(block);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 1000);
}

}  // namespace
