// StringPool: a block allocator for the names and texts copied out of the
// registry. Nothing is freed singly; the pool is freed as a whole, so a
// Dictionary read from the registry needs no per-string cleanup.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/zel_platform.h"

// A block's storage follows its header in the same allocation and is handed
// out from its end toward its start.
struct StringPoolBlock {
    StringPoolBlock* older;  // the block that was newest before this one, or none
    uint32_t capacity;       // bytes of storage
    uint32_t remaining;      // bytes not yet handed out
};

struct StringPool {
    StringPoolBlock* newest;  // none in a new pool
};

// Smallest storage of a block; larger requests get a block of their own size.
constexpr uint32_t STRING_POOL_BLOCK_SIZE = 2048;
// Characters of a string that StringPool_copyString counts at most.
constexpr size_t STRING_POOL_MAX_STRING = 2048;

// A new empty pool, or none when memory runs out.
StringPool* StringPool_create(void);

// Frees every block and the pool, and sets *pool to none.
void StringPool_destroy(StringPool** pool);

// size bytes of storage that live as long as the pool, or none when memory
// runs out (the pool is then unchanged). Storage is not aligned beyond what
// the sizes handed out before give: keep sizes even for UTF-16 text.
void* StringPool_alloc(StringPool* pool, size_t size);

// A terminated copy of text in the pool, of at most 2048 characters (a
// longer text is cut there), or none when memory runs out.
WCHAR* StringPool_copyString(const WCHAR* text, StringPool* pool);
