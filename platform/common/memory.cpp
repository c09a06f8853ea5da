// Heap allocation of the system with the failure-injection seam, shared by
// both builds.
//
// A zero-byte request is served as a one-byte block so that a null result
// always means that memory ran out, whatever the C library does with 0.
#include "platform/api/memory.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if ZEL_PLATFORM_POSIX
#include <strings.h>
#endif

namespace {

// Successful allocations left before the injected failure; -1 when no
// failure is armed.
std::atomic<long> gRemaining{-1};
std::atomic<bool> gSticky{false};
std::atomic<unsigned long> gAllocationCount{0};

// Counts the request and answers whether the seam lets it through.
bool SeamAllows() {
    gAllocationCount.fetch_add(1, std::memory_order_relaxed);
    long remaining = gRemaining.load(std::memory_order_relaxed);
    while (remaining >= 0) {
        if (remaining > 0) {
            if (gRemaining.compare_exchange_weak(remaining, remaining - 1, std::memory_order_relaxed)) {
                return true;
            }
            continue;
        }
        // This is the failing allocation; a one-shot failure disarms itself.
        if (!gSticky.load(std::memory_order_relaxed)) {
            gRemaining.compare_exchange_strong(remaining, -1, std::memory_order_relaxed);
        }
        return false;
    }
    return true;
}

}  // namespace

void* Memory_allocate(size_t size) {
    if (!SeamAllows()) {
        return nullptr;
    }
    return std::malloc(size == 0 ? 1 : size);
}

void* Memory_allocateZeroed(size_t count, size_t size) {
    if (!SeamAllows()) {
        return nullptr;
    }
    if (count == 0 || size == 0) {
        count = 1;
        size = 1;
    }
    if (count > SIZE_MAX / size) {
        return nullptr;  // count * size does not fit
    }
    return std::calloc(count, size);
}

void* Memory_reallocate(void* block, size_t size) {
    if (!SeamAllows()) {
        return nullptr;
    }
    return std::realloc(block, size == 0 ? 1 : size);
}

void Memory_free(void* block) { std::free(block); }

void Memory_secureZero(void* block, size_t size) {
    if (block == nullptr || size == 0) {
        return;
    }
#if ZEL_PLATFORM_WINDOWS
    SecureZeroMemory(block, size);
#else
    explicit_bzero(block, size);
#endif
}

void MemorySeam_failAfter(long successes, bool sticky) {
    gSticky.store(sticky, std::memory_order_relaxed);
    gRemaining.store(successes < 0 ? -1 : successes, std::memory_order_relaxed);
}

unsigned long MemorySeam_allocationCount(void) { return gAllocationCount.load(std::memory_order_relaxed); }
