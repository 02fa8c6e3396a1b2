/*
 * Hands out slots from a linked list of chunks and takes them back through a free list. A fresh
 * slot comes from a running index into the newest chunk; a released one is reused before that
 * index moves. The header byte ties this together: allocation sets it, release clears it, and
 * iteration returns only slots where it is 1, so zeroed memory counts as free.
 */
#include "agent/common/utility/arena.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// The chunk's link word; its slots follow it in the same block.
struct ArenaChunk {
    ArenaChunk* next;
};

namespace {

// Slot header and element alignment: enough for pointers and 64-bit values.
constexpr size_t kAlign = alignof(void*) > alignof(int64_t) ? alignof(void*) : alignof(int64_t);
// A whole alignment unit is spent on a one-byte flag so that the element behind it stays aligned.
constexpr size_t kHeader = kAlign;
static_assert(sizeof(ArenaChunk) % kAlign == 0, "slots must start aligned after the link word");

size_t slotSize(const Arena* arena) { return kHeader + static_cast<size_t>(arena->elemSize); }

// With 24-byte elements and an 8-byte header a slot takes 32 bytes, so index 2 starts 64 bytes
// past the link word.
unsigned char* slotAt(const Arena* arena, ArenaChunk* chunk, int index) {
    return reinterpret_cast<unsigned char*>(chunk + 1) + static_cast<size_t>(index) * slotSize(arena);
}

unsigned char* elementOf(unsigned char* slot) { return slot + kHeader; }
// Valid only for the exact pointer that newArenaElement returned, because the header is found by
// stepping back a fixed distance.
unsigned char* slotOf(void* element) { return static_cast<unsigned char*>(element) - kHeader; }

// The free list's link lives in the first word of a released (zeroed) element.
unsigned char* nextFree(unsigned char* slot) {
    unsigned char* next;
    std::memcpy(&next, elementOf(slot), sizeof next);
    return next;
}

ArenaChunk* newChunk(const Arena* arena) {
    const size_t bytes = sizeof(ArenaChunk) + static_cast<size_t>(arena->chunkCount) * slotSize(arena);
    return static_cast<ArenaChunk*>(std::calloc(1, bytes));
}

void freeChunksAfter(ArenaChunk* chunk) {
    ArenaChunk* next = chunk->next;
    chunk->next = nullptr;
    while (next != nullptr) {
        ArenaChunk* after = next->next;
        std::free(next);
        next = after;
    }
}

void resetIterator(Arena* arena) {
    arena->iterChunk = nullptr;
    arena->iterIndex = 0;
}

}  // namespace

Arena* initArena(int elemSize, int chunkCount) {
    if (elemSize < 1 || chunkCount < 1) return nullptr;
    // Rounds up to the alignment: with 8, a request for 20 bytes gives (20 + 7) / 8 * 8 = 24.
    const size_t rounded = (static_cast<size_t>(elemSize) + kAlign - 1) / kAlign * kAlign;
    // Chunk sizes stay far below SIZE_MAX; elements stay addressable as int.
    if (rounded > static_cast<size_t>(INT32_MAX) - kHeader ||
        (kHeader + rounded) > (SIZE_MAX - sizeof(ArenaChunk)) / static_cast<size_t>(chunkCount))
        return nullptr;
    auto* arena = static_cast<Arena*>(std::calloc(1, sizeof(Arena)));
    if (arena == nullptr) return nullptr;
    arena->elemSize = static_cast<int>(rounded);
    arena->chunkCount = chunkCount;
    arena->firstChunk = newChunk(arena);
    if (arena->firstChunk == nullptr) {
        std::free(arena);
        return nullptr;
    }
    arena->curChunk = arena->firstChunk;
    return arena;
}

void* newArenaElement(Arena* arena) {
    if (arena == nullptr) return nullptr;
    unsigned char* slot = arena->freeList;
    if (slot != nullptr) {
        arena->freeList = nextFree(slot);
    } else {
        if (arena->usedInCur == arena->chunkCount) {
            ArenaChunk* chunk = newChunk(arena);
            // Nothing has changed yet, so after a failure the arena stays usable and a later call
            // tries again.
            if (chunk == nullptr) return nullptr;
            arena->curChunk->next = chunk;
            arena->curChunk = chunk;
            arena->usedInCur = 0;
        }
        slot = slotAt(arena, arena->curChunk, arena->usedInCur++);
    }
    slot[0] = 1;
    // A reused element still carries its free-list link in the first word.
    std::memset(elementOf(slot), 0, static_cast<size_t>(arena->elemSize));
    return elementOf(slot);
}

void deleteArenaElement(Arena* arena, void* element) {
    if (arena == nullptr || element == nullptr) return;
    unsigned char* slot = slotOf(element);
    // A second release would put the slot on the free list twice and hand
    // it out to two owners.
    if (slot[0] != 1) return;
    slot[0] = 0;
    std::memset(element, 0, static_cast<size_t>(arena->elemSize));
    // The link goes in after the zeroing, which would otherwise erase it; the rounded element size
    // guarantees that the pointer fits.
    std::memcpy(element, &arena->freeList, sizeof arena->freeList);
    arena->freeList = slot;
}

void deleteArena(Arena* arena) {
    if (arena == nullptr) return;
    freeChunksAfter(arena->firstChunk);
    std::free(arena->firstChunk);
    std::free(arena);
}

void* findArenaNextActiveElement(Arena* arena, int restart) {
    if (arena == nullptr) return nullptr;
    if (restart != 0 || arena->iterChunk == nullptr) {
        arena->iterChunk = arena->firstChunk;
        arena->iterIndex = 0;
    }
    while (arena->iterChunk != nullptr) {
        while (arena->iterIndex < arena->chunkCount) {
            // The index moves on before the element is returned, so the caller may release that
            // element and go on iterating.
            unsigned char* slot = slotAt(arena, arena->iterChunk, arena->iterIndex++);
            if (slot[0] == 1) return elementOf(slot);
        }
        arena->iterChunk = arena->iterChunk->next;
        arena->iterIndex = 0;
    }
    resetIterator(arena);
    return nullptr;
}

int cleanArenaSpace(Arena* arena) {
    if (arena == nullptr) return 0;
    freeChunksAfter(arena->firstChunk);
    std::memset(arena->firstChunk + 1, 0, static_cast<size_t>(arena->chunkCount) * slotSize(arena));
    // The current chunk and the free list may point into chunks just freed, so both must be reset
    // before the next allocation.
    arena->curChunk = arena->firstChunk;
    arena->usedInCur = 0;
    arena->freeList = nullptr;
    resetIterator(arena);
    return 0;
}
