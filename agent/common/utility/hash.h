// A chained hash table on a signed 64-bit key, its entries in an arena (100
// per chunk). An entry is the key, the next entry of its bucket and then
// elemSize bytes of data that the caller fills; the bucket of a key is the
// key taken as an unsigned 64-bit number modulo bucketCount.
//
// No locking: one thread at a time, or under its owner's lock. The iterator
// is the arena's, so two iterations of one table cannot run at once.
#pragma once

#include <cstdint>

struct Arena;
struct HtEntry;

struct HashTable {
    Arena* arena;          // entries
    HtEntry** buckets;     // bucketCount chain heads
    int elemSize;          // bytes of data per entry
    int bucketCount;       // number of buckets
    int allowDuplicates;   // 0: one entry per key; otherwise several may share a key
    int count;             // number of entries
};

// Non-zero when an entry's data matches the data looked for.
typedef int (*ZorHtMatch)(const void* entryData, const void* data);

// A new empty table; null for a negative data size, a bucket count below 1,
// or when memory runs out.
HashTable* initHashTable(int dataSize, int bucketCount, int allowDuplicates);
// The data of the first matching entry in the key's bucket, or null: with
// null data the first entry of the key; else with a match function the first
// for which match(entryData, data) is non-zero; else the first whose
// elemSize data bytes equal data's.
void* findHtElement(HashTable* table, int64_t key, const void* data, ZorHtMatch match);
// The data of a new zeroed entry of key, put at the front of its bucket
// (without duplicates: the existing entry's data when the key is present);
// null when no memory.
void* addHtElement(HashTable* table, int64_t key);
// Removes one entry: without duplicates the entry of the key; with
// duplicates the first of the key whose data match as in findHtElement (null
// data removes nothing). Non-null when an entry was removed: the address of
// the released data, which must not be used. Null otherwise.
void* deleteHtElement(HashTable* table, int64_t key, const void* data, ZorHtMatch match);
// Frees the buckets, the arena and the record; null is ignored.
void deleteHashTable(HashTable* table);
// The data of the next entry in arena order, null at the end; restart as
// for findArenaNextActiveElement.
void* findHtNextElement(HashTable* table, int restart);
// The number of entries (0 for null).
int getHtElementsNum(const HashTable* table);
// Removes every entry (buckets zeroed, count 0, arena cleaned); 0.
int resetHashTable(HashTable* table);
