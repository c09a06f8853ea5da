// StringPool: blocks of at least 2048 bytes, each filled from its end, linked
// newest first and freed together.
#include "core/string_pool.h"

#include <cstring>

namespace {

unsigned char* BlockStorage(StringPoolBlock* block)
{
    return reinterpret_cast<unsigned char*>(block + 1);
}

// Carves size bytes from the end of the block's unused storage.
void* BlockTake(StringPoolBlock* block, uint32_t size)
{
    block->remaining -= size;
    return BlockStorage(block) + block->remaining;
}

}  // namespace

StringPool* StringPool_create(void)
{
    return static_cast<StringPool*>(Memory_allocateZeroed(1, sizeof(StringPool)));
}

void StringPool_destroy(StringPool** pool)
{
    if (pool == nullptr || *pool == nullptr) {
        return;
    }
    StringPoolBlock* block = (*pool)->newest;
    while (block != nullptr) {
        StringPoolBlock* older = block->older;
        Memory_free(block);
        block = older;
    }
    Memory_free(*pool);
    *pool = nullptr;
}

void* StringPool_alloc(StringPool* pool, size_t size)
{
    if (pool == nullptr || size > UINT32_MAX - sizeof(StringPoolBlock)) {
        return nullptr;
    }
    const uint32_t wanted = static_cast<uint32_t>(size);
    StringPoolBlock* newest = pool->newest;
    if (newest != nullptr && newest->remaining >= wanted) {
        return BlockTake(newest, wanted);
    }
    // What the newest block still holds is given up: blocks are never searched.
    const uint32_t capacity = wanted > STRING_POOL_BLOCK_SIZE ? wanted : STRING_POOL_BLOCK_SIZE;
    auto* block = static_cast<StringPoolBlock*>(Memory_allocate(sizeof(StringPoolBlock) + capacity));
    if (block == nullptr) {
        return nullptr;
    }
    block->older = newest;
    block->capacity = capacity;
    block->remaining = capacity;
    pool->newest = block;
    return BlockTake(block, wanted);
}

WCHAR* StringPool_copyString(const WCHAR* text, StringPool* pool)
{
    if (text == nullptr) {
        return nullptr;
    }
    size_t length = 0;
    while (length < STRING_POOL_MAX_STRING && text[length] != 0) {
        ++length;
    }
    auto* copy = static_cast<WCHAR*>(StringPool_alloc(pool, (length + 1) * sizeof(WCHAR)));
    if (copy == nullptr) {
        return nullptr;
    }
    std::memcpy(copy, text, length * sizeof(WCHAR));
    copy[length] = 0;
    return copy;
}
