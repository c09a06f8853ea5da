#include "platform/posix/large_block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>

namespace {

// Small room and huge-page room alike hold what is written to every byte
// of them, huge-page room starts at a multiple of a huge page, and a block
// moved on frees its room once.
TEST(LargeBlock, HoldsItsRoomAtEverySizeAndFreesItOnce) {
    for (size_t bytes : {size_t{1}, size_t{4096}, kLargeBlockHugePage - 1, kLargeBlockHugePage,
                         3 * kLargeBlockHugePage + 17}) {
        SCOPED_TRACE(bytes);
        LargeBlock block(bytes);
        ASSERT_NE(nullptr, block.data());
        EXPECT_EQ(bytes, block.size());
        if (bytes >= kLargeBlockHugePage) {
            EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(block.data()) % kLargeBlockHugePage);
        }
        std::memset(block.data(), 0x5a, bytes);
        LargeBlock moved(std::move(block));
        EXPECT_EQ(nullptr, block.data());
        EXPECT_EQ(0u, block.size());
        LargeBlock assigned;
        assigned = std::move(moved);
        EXPECT_EQ(bytes, assigned.size());
        EXPECT_EQ(0x5a, static_cast<unsigned char>(assigned.data()[bytes - 1]));
        EXPECT_EQ(0x5a, static_cast<unsigned char>(assigned.data()[0]));
    }
}

}  // namespace
