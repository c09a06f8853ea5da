// Room that the kernel may back with huge pages (see large_block.h).
#include "platform/posix/large_block.h"

#include <new>

#include <sys/mman.h>

void* LargeBlock_allocate(size_t bytes) {
    if (bytes < kLargeBlockHugePage) {
        // operator new gives room aligned for any fundamental type.
        return ::operator new(bytes);
    }
    void* block = ::operator new(bytes, std::align_val_t{kLargeBlockHugePage});
#ifdef MADV_HUGEPAGE
    // Advice only: where the kernel keeps to small pages the room works
    // alike, page by page.
    madvise(block, bytes, MADV_HUGEPAGE);
#endif
    return block;
}

void LargeBlock_free(void* block, size_t bytes) noexcept {
    if (bytes < kLargeBlockHugePage) {
        ::operator delete(block);
    } else {
        ::operator delete(block, std::align_val_t{kLargeBlockHugePage});
    }
}
