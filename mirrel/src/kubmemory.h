// Allocation layer of the logging toolkit: the system allocator with fixed
// answers for zero sizes and NULL blocks, so callers need no checks of their own.
// Every block the toolkit hands out comes from here and goes back through
// KubMemoryFree.
#pragma once

#include <cstddef>
#include <memory>

// NULL for size 0, else malloc(size).
void* KubMemoryMalloc(size_t size);
// NULL when count or size is 0, else calloc(count, size) (which checks the product).
void* KubMemoryCalloc(size_t count, size_t size);
// NULL for size 0, and the block is then left allocated and unchanged (the caller
// still owns it); else realloc(block, size).
void* KubMemoryRealloc(void* block, size_t size);
// Frees a non-NULL block; NULL is ignored.
void KubMemoryFree(void* block);

// Gives a block back with KubMemoryFree.
struct KubMemoryDeleter {
    void operator()(void* block) const { KubMemoryFree(block); }
};
// Owns a block of this layer, or a text or record the toolkit hands out, so
// that every return frees it; release() hands it on.
template <class T>
using KubOwned = std::unique_ptr<T, KubMemoryDeleter>;
using KubText = KubOwned<char>;
