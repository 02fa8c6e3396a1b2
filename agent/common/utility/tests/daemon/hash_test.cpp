/*
 * Exercises the keyed hash table through its C-style functions, with small tables whose bucket
 * counts are chosen so that keys collide. A table is created with an entry size, a bucket count
 * and a flag for duplicate keys, and the flag decides what adding, finding and deleting do when a
 * key is already present. Fixed cases pin down both modes and the bucket choice, then a seeded
 * random run compares the table with a std::map.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <set>

#include "agent/common/utility/hash.h"

namespace {

struct Data {
    const char* name;
    int64_t value;
};

// Returns non-zero for a match, the reverse of strcmp. It looks at name alone, so entries with
// different values can still match.
int sameName(const void* entry, const void* wanted) {
    return std::strcmp(static_cast<const Data*>(entry)->name, static_cast<const Data*>(wanted)->name) == 0;
}

TEST(HashTable, WithoutDuplicatesAKeyHasOneEntry) {
    HashTable* table = initHashTable(sizeof(Data), 7, 0);
    ASSERT_NE(table, nullptr);
    auto* first = static_cast<Data*>(addHtElement(table, 42));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->name, nullptr);  // a new entry's data is zeroed
    first->name = "x";
    EXPECT_EQ(addHtElement(table, 42), first);
    EXPECT_EQ(getHtElementsNum(table), 1);
    EXPECT_EQ(findHtElement(table, 42, nullptr, nullptr), first);
    // 42 and 49 are both 0 modulo 7, so the lookup walks a chain that holds 42 and must compare
    // the full key.
    EXPECT_EQ(findHtElement(table, 49, nullptr, nullptr), nullptr);  // same bucket, other key
    EXPECT_NE(deleteHtElement(table, 42, nullptr, nullptr), nullptr);
    EXPECT_EQ(getHtElementsNum(table), 0);
    EXPECT_EQ(deleteHtElement(table, 42, nullptr, nullptr), nullptr);
    deleteHashTable(table);
}

TEST(HashTable, WithDuplicatesEntriesAreTellApartByTheirData) {
    HashTable* table = initHashTable(sizeof(Data), 5, 1);
    auto* a = static_cast<Data*>(addHtElement(table, -3));
    auto* b = static_cast<Data*>(addHtElement(table, -3));
    ASSERT_NE(a, b);
    *a = Data{"a", 1};
    *b = Data{"b", 2};
    EXPECT_EQ(getHtElementsNum(table), 2);
    EXPECT_EQ(findHtElement(table, -3, nullptr, nullptr), b);  // the newest is at the front
    // The value 99 differs from the stored 1, so this matches entry a through sameName but not
    // when the bytes are compared.
    const Data wantA{"a", 99};
    EXPECT_EQ(findHtElement(table, -3, &wantA, sameName), a);
    const Data exactA{"a", 1};
    EXPECT_EQ(findHtElement(table, -3, &exactA, nullptr), a);  // byte-wise
    EXPECT_EQ(findHtElement(table, -3, &wantA, nullptr), nullptr);

    EXPECT_EQ(deleteHtElement(table, -3, nullptr, nullptr), nullptr);  // null data removes nothing
    EXPECT_EQ(getHtElementsNum(table), 2);
    EXPECT_NE(deleteHtElement(table, -3, &wantA, sameName), nullptr);
    EXPECT_EQ(findHtElement(table, -3, nullptr, nullptr), b);
    EXPECT_EQ(getHtElementsNum(table), 1);
    deleteHashTable(table);
}

// A negative key counts as a large unsigned number for its bucket; keys
// that differ by a multiple of the bucket count share one.
TEST(HashTable, BucketsOfNegativeAndCollidingKeys) {
    HashTable* table = initHashTable(sizeof(Data), 10, 0);
    addHtElement(table, -1);
    addHtElement(table, 5);
    addHtElement(table, 15);
    // 2^64 - 1 = 5 (mod 10): all three are chained in bucket 5.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(table->buckets[i] != nullptr, i == 5) << "bucket " << i;
    EXPECT_EQ(getHtElementsNum(table), 3);
    EXPECT_NE(findHtElement(table, -1, nullptr, nullptr), nullptr);
    EXPECT_NE(findHtElement(table, 15, nullptr, nullptr), nullptr);
    deleteHashTable(table);
}

// Random adds and deletes against std::map; iteration and reset.
TEST(HashTable, ModelAgainstMap) {
    std::mt19937 rng(3);
    HashTable* table = initHashTable(sizeof(Data), 13, 0);
    std::map<int64_t, Data*> model;
    for (int step = 0; step < 3000; ++step) {
        // Keys run from -100 to 99, so up to 200 of them share 13 buckets and the chains grow
        // long.
        const int64_t key = static_cast<int64_t>(rng() % 200) - 100;
        if (rng() % 3 != 0) {
            auto* d = static_cast<Data*>(addHtElement(table, key));
            ASSERT_NE(d, nullptr);
            if (model.count(key) != 0) {
                EXPECT_EQ(model[key], d);
            } else {
                // The value is set once, when the key is new. The product exceeds 32 bits for
                // larger keys, and finding it intact at the end shows that later adds and deletes
                // left the entry's data alone.
                d->value = key * 1000000007LL;
                model[key] = d;
            }
        } else {
            EXPECT_EQ(deleteHtElement(table, key, nullptr, nullptr) != nullptr, model.erase(key) == 1);
        }
    }
    EXPECT_EQ(getHtElementsNum(table), static_cast<int>(model.size()));
    std::set<void*> seen;
    // An argument of 1 starts the iteration over and 0 continues it, so the first call must pass
    // 1.
    for (void* d = findHtNextElement(table, 1); d != nullptr; d = findHtNextElement(table, 0)) seen.insert(d);
    EXPECT_EQ(seen.size(), model.size());
    for (const auto& [key, d] : model) {
        EXPECT_EQ(findHtElement(table, key, nullptr, nullptr), d);
        EXPECT_EQ(d->value, key * 1000000007LL);
        EXPECT_EQ(seen.count(d), 1u);
    }
    EXPECT_EQ(resetHashTable(table), 0);
    EXPECT_EQ(getHtElementsNum(table), 0);
    EXPECT_EQ(findHtNextElement(table, 1), nullptr);
    // The model still holds its keys after the reset. Only the key is used here, because the data
    // pointers belong to entries that are gone.
    EXPECT_EQ(findHtElement(table, model.begin()->first, nullptr, nullptr), nullptr);
    deleteHashTable(table);
}

}  // namespace
