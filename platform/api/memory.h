// Heap allocation of the system, with a seam that lets tests make the
// n-th allocation fail, and zeroing that the compiler cannot drop.
//
// Every allocation of the system goes through Memory_allocate and friends
// so that out-of-memory paths, which the system reports as real results,
// can be exercised.
#pragma once

#include "platform/api/types.h"

#include <cstddef>

// Like malloc/calloc/realloc/free. Return none when memory runs out (or the
// seam says so); Memory_reallocate then leaves the old block as it was.
void* Memory_allocate(size_t size);
void* Memory_allocateZeroed(size_t count, size_t size);
void* Memory_reallocate(void* block, size_t size);
void Memory_free(void* block);

// Overwrites size bytes with zeros in a way the compiler may not remove.
void Memory_secureZero(void* block, size_t size);

// Test seam: the allocation after `successes` more successful ones fails,
// and every one after it fails too when `sticky` is set. Negative: never.
void MemorySeam_failAfter(long successes, bool sticky);
// Number of allocations made since the process started (for seam loops).
unsigned long MemorySeam_allocationCount(void);
