// Allocation layer of the logging toolkit.
#include "kubmemory.h"

#include <cstdlib>
#include <cstring>

void* KubMemoryMalloc(size_t size) { return size == 0 ? nullptr : std::malloc(size); }

// Small blocks (every node and record of an event) are cleared by hand:
// glibc's calloc takes no block from the thread's cache, malloc does, and
// clearing a few dozen bytes costs less than the slower path. Large ones
// keep calloc, which need not clear pages fresh from the system.
void* KubMemoryCalloc(size_t count, size_t size) {
    constexpr size_t kClearedByHand = 1024;
    if (count == 0 || size == 0) return nullptr;
    if (count > kClearedByHand / size) return std::calloc(count, size);
    void* block = std::malloc(count * size);
    if (block == nullptr) return nullptr;
    // Keeps the compiler from turning the pair back into calloc.
    asm volatile("" : : "r"(block) : "memory");
    return std::memset(block, 0, count * size);
}

// A zero size must not reach realloc: glibc would free the block, and callers
// rely on keeping it.
void* KubMemoryRealloc(void* block, size_t size) {
    return size == 0 ? nullptr : std::realloc(block, size);
}

void KubMemoryFree(void* block) { std::free(block); }
