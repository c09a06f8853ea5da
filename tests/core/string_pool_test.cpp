// StringPool: the block rules (size, filling from the end, abandoned tails),
// string copies and their length limit, and running out of memory.
#include "core/string_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using WString = std::basic_string<WCHAR>;

// The deleter receives the pointer by value and passes the address of that copy, because
// StringPool_destroy takes a reference to the pointer so that it can reset it.
struct PoolDeleter {
    void operator()(StringPool* pool) const { StringPool_destroy(&pool); }
};
using PoolPtr = std::unique_ptr<StringPool, PoolDeleter>;

// Ends the arranged allocation failure in a destructor, so that a failed ASSERT, which returns
// from the test at once, cannot carry it into the next test.
struct MemorySeamReset {
    ~MemorySeamReset() { MemorySeam_failAfter(-1, false); }
};

const unsigned char* Storage(const StringPoolBlock* block)
{
    // The storage follows the header directly: block + 1 steps over one whole StringPoolBlock, and
    // offset 0 is the first byte behind it.
    return reinterpret_cast<const unsigned char*>(block + 1);
}

std::vector<const StringPoolBlock*> Blocks(const StringPool* pool)
{
    std::vector<const StringPoolBlock*> blocks;  // newest first
    for (const StringPoolBlock* block = pool->newest; block != nullptr; block = block->older) {
        blocks.push_back(block);
    }
    return blocks;
}

TEST(StringPool, NewPoolHasNoBlock)
{
    PoolPtr pool(StringPool_create());
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->newest, nullptr);
}

// Each case: a run of requests, and for each one the block (counted from the
// oldest, 0) and the offset in that block's storage where it must land.
struct Placement {
    size_t size;
    size_t block;
    size_t offset;
};
struct BlockCase {
    const char* name;
    std::vector<Placement> requests;
    std::vector<uint32_t> capacities;  // oldest first
    std::vector<uint32_t> remaining;   // oldest first
};

// Requests are taken from a block's end, so an offset is also what remains after it. In the case
// with the unused tail, 2000 of 2048 bytes leave 48; 100 does not fit there and lands at 2048 -
// 100 = 1948 of a second block, and 40 more at 1908. The first block keeps its 48.
const BlockCase kBlockCases[] = {
    {"large request gets a block of its own size", {{3000, 0, 0}}, {3000}, {0}},
    {"ten small requests share one block from its end",
     {{100, 0, 1948}, {100, 0, 1848}, {100, 0, 1748}, {100, 0, 1648}, {100, 0, 1548},
      {100, 0, 1448}, {100, 0, 1348}, {100, 0, 1248}, {100, 0, 1148}, {100, 0, 1048}},
     {2048}, {1048}},
    {"exact fill uses the whole block", {{2000, 0, 48}, {48, 0, 0}}, {2048}, {0}},
    {"a request that does not fit starts a block; the old tail stays unused",
     {{2000, 0, 48}, {100, 1, 1948}, {40, 1, 1908}}, {2048, 2048}, {48, 1908}},
    {"a large request after small ones", {{10, 0, 2038}, {5000, 1, 0}, {2, 2, 2046}}, {2048, 5000, 2048},
     {2038, 0, 2046}},
    {"a request of exactly the block size", {{2048, 0, 0}, {1, 1, 2047}}, {2048, 2048}, {0, 2047}},
    {"zero bytes take nothing", {{0, 0, 2048}, {8, 0, 2040}}, {2048}, {2040}},
};

TEST(StringPool, BlockRules)
{
    for (const BlockCase& c : kBlockCases) {
        SCOPED_TRACE(c.name);
        PoolPtr pool(StringPool_create());
        ASSERT_NE(pool, nullptr);
        // The addresses are only collected here and compared later, since a placement names its
        // block by a position that is known once the whole chain exists.
        std::vector<void*> results;
        for (const Placement& p : c.requests) {
            void* storage = StringPool_alloc(pool.get(), p.size);
            ASSERT_NE(storage, nullptr);
            results.push_back(storage);
        }
        std::vector<const StringPoolBlock*> blocks = Blocks(pool.get());
        std::reverse(blocks.begin(), blocks.end());
        // Must stop the test on a mismatch, because the loops below index the chain by the
        // positions in the table.
        ASSERT_EQ(blocks.size(), c.capacities.size());
        for (size_t b = 0; b < blocks.size(); ++b) {
            EXPECT_EQ(blocks[b]->capacity, c.capacities[b]) << "block " << b;
            EXPECT_EQ(blocks[b]->remaining, c.remaining[b]) << "block " << b;
        }
        for (size_t r = 0; r < c.requests.size(); ++r) {
            const Placement& p = c.requests[r];
            // For the request of zero bytes the offset is 2048, one past the storage; only the
            // address is compared and nothing is read there.
            EXPECT_EQ(results[r], Storage(blocks[p.block]) + p.offset) << "request " << r;
        }
    }
}

TEST(StringPool, StorageStaysWritableWhileThePoolLives)
{
    PoolPtr pool(StringPool_create());
    ASSERT_NE(pool, nullptr);
    std::vector<unsigned char*> pieces;
    // Six pieces of 300 bytes use 1800 of a 2048-byte block and the 248 left are too few for a
    // seventh, so the 100 pieces spread over 17 blocks.
    for (int i = 0; i < 100; ++i) {
        auto* piece = static_cast<unsigned char*>(StringPool_alloc(pool.get(), 300));
        ASSERT_NE(piece, nullptr);
        std::fill(piece, piece + 300, static_cast<unsigned char>(i));
        pieces.push_back(piece);
    }
    // Checked only after the last piece was filled, so that an overlap of two pieces or a moved
    // block shows as a wrong first or last byte.
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(pieces[i][0], i);
        EXPECT_EQ(pieces[i][299], i);
    }
}

TEST(StringPool, CopyStringKeepsTextAndTerminator)
{
    // The lengths lie around the block size: 1023 characters and the terminator take exactly 2048
    // bytes, while 1024 take 2050 and need a block of their own.
    const WString cases[] = {WString(), WString(WSTR("EnableRegion")), WString(1023, u'w'), WString(1024, u'x'),
                             WString(2047, u'y'), WString(2048, u'z')};
    for (const WString& text : cases) {
        SCOPED_TRACE(text.size());
        PoolPtr pool(StringPool_create());
        ASSERT_NE(pool, nullptr);
        WCHAR* copy = StringPool_copyString(text.c_str(), pool.get());
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(WString(copy), text);
        // The copy takes its characters and the terminator, from the block's end.
        const size_t bytes = (text.size() + 1) * sizeof(WCHAR);
        const StringPoolBlock* block = pool->newest;
        EXPECT_EQ(block->capacity, std::max<size_t>(bytes, 2048));
        EXPECT_EQ(block->remaining, block->capacity - bytes);
        EXPECT_EQ(reinterpret_cast<unsigned char*>(copy), Storage(block) + block->remaining);
    }
}

TEST(StringPool, CopyStringCutsAt2048Characters)
{
    PoolPtr pool(StringPool_create());
    ASSERT_NE(pool, nullptr);
    // Of these 3000 characters the 2048 letters a are kept and the 952 letters b are dropped, so a
    // cut at a wrong place changes the text.
    const WString text = WString(2048, u'a') + WString(952, u'b');
    WCHAR* copy = StringPool_copyString(text.c_str(), pool.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(WString(copy), WString(2048, u'a'));
    EXPECT_EQ(pool->newest->capacity, 2049u * sizeof(WCHAR));
}

TEST(StringPool, DestroySetsThePoolToNone)
{
    StringPool* pool = StringPool_create();
    ASSERT_NE(pool, nullptr);
    ASSERT_NE(StringPool_alloc(pool, 100), nullptr);
    // Does not fit the first block, so the destroy call below meets a chain of two.
    ASSERT_NE(StringPool_alloc(pool, 4000), nullptr);
    StringPool_destroy(&pool);
    EXPECT_EQ(pool, nullptr);
    StringPool_destroy(&pool);  // a none pool is left alone
}

TEST(StringPool, OutOfMemoryLeavesThePoolAsItWas)
{
    // Declared before the pool and thus destroyed after it.
    MemorySeamReset reset;
    // No further allocation succeeds before the failure. With false only one fails, which is why
    // the creation below works without a reset.
    MemorySeam_failAfter(0, false);
    EXPECT_EQ(StringPool_create(), nullptr);

    PoolPtr pool(StringPool_create());
    ASSERT_NE(pool, nullptr);
    ASSERT_NE(StringPool_alloc(pool.get(), 2000), nullptr);
    const StringPoolBlock* before = pool->newest;

    MemorySeam_failAfter(0, false);
    // The 2000 bytes left 48, so this request needs a new block, and that allocation is the one
    // that fails.
    EXPECT_EQ(StringPool_alloc(pool.get(), 100), nullptr);
    EXPECT_EQ(pool->newest, before);
    EXPECT_EQ(before->remaining, 48u);

    MemorySeam_failAfter(0, false);
    EXPECT_EQ(StringPool_copyString(WString(100, u'z').c_str(), pool.get()), nullptr);
    EXPECT_EQ(pool->newest, before);

    // What still fits the newest block needs no allocation.
    MemorySeam_failAfter(0, true);
    // Exactly the 48 bytes left. Every allocation would fail now, so a result proves that none was
    // tried.
    EXPECT_NE(StringPool_alloc(pool.get(), 48), nullptr);
}

}  // namespace
