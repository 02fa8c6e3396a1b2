/*
 * Keeps entries in an arena and threads them into per-bucket singly linked chains, so lookups walk
 * one chain while iteration walks the arena and ignores the buckets. Callers only see pointers to
 * the data behind an entry's header. Lookup, insertion and removal share one search that yields
 * the link to an entry, and count follows each insertion and removal.
 */
#include "agent/common/utility/hash.h"

#include <cstdlib>
#include <cstring>

#include "agent/common/utility/arena.h"

// An entry: the key, the next entry of its bucket, then the data.
struct HtEntry {
    int64_t key;
    HtEntry* next;
};

namespace {

constexpr int kEntriesPerChunk = 100;

// The data starts right after the header, so an arena element must be sizeof(HtEntry) + elemSize
// bytes long.
unsigned char* dataOf(HtEntry* entry) { return reinterpret_cast<unsigned char*>(entry + 1); }

// The unsigned cast keeps the index in range for negative keys: with 10 buckets, key -1 becomes
// 18446744073709551615 and lands in bucket 5, where a signed remainder would give -1.
HtEntry** bucketOf(const HashTable* table, int64_t key) {
    return &table->buckets[static_cast<uint64_t>(key) % static_cast<uint64_t>(table->bucketCount)];
}

bool matches(const HashTable* table, HtEntry* entry, const void* data, ZorHtMatch match) {
    if (data == nullptr) return true;
    if (match != nullptr) return match(dataOf(entry), data) != 0;
    return std::memcmp(dataOf(entry), data, static_cast<size_t>(table->elemSize)) == 0;
}

// The link that points at the first entry of key matching data, or null.
HtEntry** findLink(const HashTable* table, int64_t key, const void* data, ZorHtMatch match) {
    // Walks the links rather than the entries, so a caller can unlink the result by overwriting
    // *link, with no special case for the chain's head. The key test is needed because different
    // keys can share a bucket.
    for (HtEntry** link = bucketOf(table, key); *link != nullptr; link = &(*link)->next)
        if ((*link)->key == key && matches(table, *link, data, match)) return link;
    return nullptr;
}

}  // namespace

HashTable* initHashTable(int dataSize, int bucketCount, int allowDuplicates) {
    // The upper bound on dataSize keeps the element size passed to initArena from overflowing int.
    if (dataSize < 0 || bucketCount < 1 || dataSize > INT32_MAX - static_cast<int>(sizeof(HtEntry))) return nullptr;
    auto* table = static_cast<HashTable*>(std::calloc(1, sizeof(HashTable)));
    if (table == nullptr) return nullptr;
    table->buckets = static_cast<HtEntry**>(std::calloc(static_cast<size_t>(bucketCount), sizeof(HtEntry*)));
    table->arena = initArena(static_cast<int>(sizeof(HtEntry)) + dataSize, kEntriesPerChunk);
    if (table->buckets == nullptr || table->arena == nullptr) {
        deleteHashTable(table);
        return nullptr;
    }
    table->elemSize = dataSize;
    table->bucketCount = bucketCount;
    table->allowDuplicates = allowDuplicates;
    return table;
}

void* findHtElement(HashTable* table, int64_t key, const void* data, ZorHtMatch match) {
    if (table == nullptr) return nullptr;
    HtEntry** link = findLink(table, key, data, match);
    return link != nullptr ? dataOf(*link) : nullptr;
}

void* addHtElement(HashTable* table, int64_t key) {
    if (table == nullptr) return nullptr;
    // An existing entry comes back with its data as it was, not zeroed, and count stays unchanged.
    if (table->allowDuplicates == 0)
        if (HtEntry** link = findLink(table, key, nullptr, nullptr)) return dataOf(*link);
    auto* entry = static_cast<HtEntry*>(newArenaElement(table->arena));
    if (entry == nullptr) return nullptr;
    HtEntry** bucket = bucketOf(table, key);
    entry->key = key;
    // Inserting at the front means that, among duplicates, the newest entry is found first.
    entry->next = *bucket;
    *bucket = entry;
    ++table->count;
    return dataOf(entry);
}

void* deleteHtElement(HashTable* table, int64_t key, const void* data, ZorHtMatch match) {
    if (table == nullptr) return nullptr;
    if (table->allowDuplicates != 0 && data == nullptr) return nullptr;
    HtEntry** link = table->allowDuplicates != 0 ? findLink(table, key, data, match)
                                                 : findLink(table, key, nullptr, nullptr);
    if (link == nullptr) return nullptr;
    // The entry is unlinked before the arena takes it back, so no chain leads to a released
    // element.
    HtEntry* entry = *link;
    *link = entry->next;
    deleteArenaElement(table->arena, entry);
    --table->count;
    return dataOf(entry);
}

void deleteHashTable(HashTable* table) {
    if (table == nullptr) return;
    deleteArena(table->arena);
    std::free(table->buckets);
    std::free(table);
}

void* findHtNextElement(HashTable* table, int restart) {
    if (table == nullptr) return nullptr;
    auto* entry = static_cast<HtEntry*>(findArenaNextActiveElement(table->arena, restart));
    return entry != nullptr ? dataOf(entry) : nullptr;
}

int getHtElementsNum(const HashTable* table) { return table != nullptr ? table->count : 0; }

int resetHashTable(HashTable* table) {
    if (table == nullptr) return 0;
    // The chains point into the arena, so the heads must be cleared along with it or later lookups
    // would follow stale entries.
    std::memset(table->buckets, 0, static_cast<size_t>(table->bucketCount) * sizeof(HtEntry*));
    table->count = 0;
    return cleanArenaSpace(table->arena);
}
