// A pool of fixed-size elements carved out of chunks of a fixed number of
// slots, with a free list for reuse and an iterator over the elements in use.
// It is the storage of List and HashTable.
//
// Layout (x86-64): a chunk is one zeroed heap block holding the link to the
// next chunk, then chunkCount slots; a slot is an 8-byte header (its first
// byte is 1 while the slot is in use) followed by the element. Element sizes
// are rounded up to a multiple of 8 (and are at least 8), so every element
// is aligned for pointers and 64-bit values. Elements never move: their
// addresses stay valid until they are released or the arena is deleted or
// cleaned.
//
// No locking: one thread at a time, or under its owner's lock. The iterator
// lives in the arena, so two iterations of one arena cannot run at once.
#pragma once

struct ArenaChunk;

struct Arena {
    int elemSize;            // element size, rounded up to a multiple of 8
    int chunkCount;          // slots per chunk
    ArenaChunk* firstChunk;  // chunks are linked through their first word
    ArenaChunk* curChunk;    // chunk from which fresh slots are taken
    int usedInCur;           // fresh slots handed out from curChunk
    unsigned char* freeList;  // first released slot; the next one's address is in its element
    ArenaChunk* iterChunk;   // iterator position: chunk (null = not started)
    int iterIndex;           // iterator position: next slot index in iterChunk
};

// A new arena with its first chunk; null for a size or count below 1, or
// when memory runs out.
Arena* initArena(int elemSize, int chunkCount);
// A zeroed element marked in use: the last released slot first, else a fresh
// one (a new chunk when the current one is used up); null when no chunk can
// be allocated.
void* newArenaElement(Arena* arena);
// Zeroes the element, marks it free and puts it at the front of the free
// list. An element that is already free is left alone.
void deleteArenaElement(Arena* arena, void* element);
// Frees every chunk and the record; null is ignored.
void deleteArena(Arena* arena);
// The next element in use in chunk and slot order, null at the end (which
// also ends the iteration). Restarts at the first slot when restart is
// non-zero or no iteration is under way.
void* findArenaNextActiveElement(Arena* arena, int restart);
// Frees all chunks but the first, zeroes the first, and resets the fresh-slot
// count, the free list and the iterator; 0.
int cleanArenaSpace(Arena* arena);
