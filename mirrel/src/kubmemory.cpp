// Allocation layer of the logging toolkit.
#include "kubmemory.h"

#include <cstdlib>

void* KubMemoryMalloc(size_t size) { return size == 0 ? nullptr : std::malloc(size); }

void* KubMemoryCalloc(size_t count, size_t size) {
    return count == 0 || size == 0 ? nullptr : std::calloc(count, size);
}

// A zero size must not reach realloc: glibc would free the block, and callers
// rely on keeping it.
void* KubMemoryRealloc(void* block, size_t size) {
    return size == 0 ? nullptr : std::realloc(block, size);
}

void KubMemoryFree(void* block) { std::free(block); }
