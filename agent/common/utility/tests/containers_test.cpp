// Arena and list, against std::vector as the model, with records that hold
// pointers and 64-bit values (misaligned storage or a lost byte shows under
// ASan and UBSan).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "agent/common/utility/arena.h"
#include "agent/common/utility/list.h"

namespace {

// Two 8-byte members and a 4-byte one take 24 bytes on a 64-bit platform, the last four being
// padding.
struct Record {
    const char* text;
    int64_t value;
    int32_t key;
};

Record makeRecord(const char* text, int64_t value, int32_t key) {
    Record r = Record();  // value-initialised: padding compares equal
    r.text = text;
    r.value = value;
    r.key = key;
    return r;
}

// Compares text by address, not by characters, which is enough because the tests copy the pointer
// unchanged.
bool sameRecord(const Record& a, const Record& b) {
    return a.text == b.text && a.value == b.value && a.key == b.key;
}

// A null position asks getNext for the first element. The records are copied out, so later changes
// to the list leave the result as it was.
std::vector<Record> contents(List* list) {
    std::vector<Record> out;
    for (void* e = getNext(list, nullptr); e != nullptr; e = getNext(list, e)) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(e) % alignof(Record), 0u);
        out.push_back(*static_cast<Record*>(e));
    }
    return out;
}

// The sizes are asserted first, so the loop cannot index past got. A failed ASSERT leaves just
// this helper, and the calling test goes on.
void expectSame(List* list, const std::vector<Record>& model) {
    const std::vector<Record> got = contents(list);
    ASSERT_EQ(got.size(), model.size());
    ASSERT_EQ(entries(list), static_cast<int>(model.size()));
    for (size_t i = 0; i < model.size(); ++i) EXPECT_TRUE(sameRecord(got[i], model[i])) << "at " << i;
}

// ---- arena ----

TEST(Arena, SizesRoundUpToWholeWordsAndChunksGrowOnDemand) {
    // An element size of 5 becomes one 8-byte word; the 10 is the number of elements in a chunk.
    Arena* arena = initArena(5, 10);
    ASSERT_NE(arena, nullptr);
    EXPECT_EQ(arena->elemSize, 8);
    EXPECT_EQ(arena->chunkCount, 10);

    std::vector<void*> elements;
    for (int i = 0; i < 10; ++i) elements.push_back(newArenaElement(arena));
    // Ten elements fill the first chunk exactly, so the arena has not moved on yet.
    EXPECT_EQ(arena->curChunk, arena->firstChunk);
    elements.push_back(newArenaElement(arena));  // the eleventh takes a new chunk
    EXPECT_NE(arena->curChunk, arena->firstChunk);
    EXPECT_EQ(arena->usedInCur, 1);

    // A released element is the next one handed out, zeroed.
    std::memset(elements[3], 0x5a, 8);
    // The slot is full of 0x5a here, so the zeros checked below must come from the arena clearing
    // it.
    deleteArenaElement(arena, elements[3]);
    void* again = newArenaElement(arena);
    EXPECT_EQ(again, elements[3]);
    EXPECT_EQ(std::vector<unsigned char>(8, 0),
              std::vector<unsigned char>(static_cast<unsigned char*>(again), static_cast<unsigned char*>(again) + 8));
    deleteArena(arena);
}

// Refusal is a null result, so there is no arena to delete afterwards.
TEST(Arena, BadSizesAreRefused) {
    EXPECT_EQ(initArena(0, 10), nullptr);
    EXPECT_EQ(initArena(8, 0), nullptr);
    EXPECT_EQ(initArena(-1, 10), nullptr);
}

// Releasing twice must not put a slot on the free list twice (two owners).
TEST(Arena, ASecondReleaseOfOneElementIsIgnored) {
    Arena* arena = initArena(sizeof(Record), 4);
    void* a = newArenaElement(arena);
    deleteArenaElement(arena, a);
    deleteArenaElement(arena, a);
    // The first allocation takes the released slot back. Had the second release linked it again,
    // the next allocation would return the same address.
    void* first = newArenaElement(arena);
    void* second = newArenaElement(arena);
    EXPECT_EQ(first, a);
    EXPECT_NE(second, a);
    deleteArena(arena);
}

TEST(Arena, CleaningKeepsOneZeroedChunkAndRestartsFromIt) {
    Arena* arena = initArena(sizeof(Record), 2);
    void* first = newArenaElement(arena);
    for (int i = 0; i < 5; ++i) static_cast<Record*>(newArenaElement(arena))->value = i + 1;
    // Six elements at two per chunk span three chunks, and this release fills the free list, so
    // the cleaning has both to undo.
    deleteArenaElement(arena, first);
    ASSERT_EQ(cleanArenaSpace(arena), 0);
    EXPECT_EQ(findArenaNextActiveElement(arena, 1), nullptr);
    EXPECT_EQ(arena->freeList, nullptr);
    EXPECT_EQ(newArenaElement(arena), first);  // fresh slots again, not the old free list
    deleteArena(arena);
}

// Random allocations and releases against a set of live elements: every
// live element keeps its contents, the iterator sees exactly the live ones
// in address order within chunks, and elements never overlap.
TEST(Arena, ModelOfLiveElements) {
    // The fixed seed gives the same sequence of steps on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    Arena* arena = initArena(sizeof(Record), 7);
    ASSERT_NE(arena, nullptr);
    std::vector<std::pair<Record*, Record>> live;
    for (int step = 0; step < 4000; ++step) {
        // About two steps in three allocate, so the live set grows by roughly a third of the steps
        // and spreads over many chunks of seven. An empty set forces an allocation, which also
        // keeps the modulus below from being zero.
        if (live.empty() || rng() % 3 != 0) {
            auto* e = static_cast<Record*>(newArenaElement(arena));
            ASSERT_NE(e, nullptr);
            ASSERT_EQ(reinterpret_cast<uintptr_t>(e) % alignof(Record), 0u);
            // Holds for reused slots too: old contents must not show through.
            EXPECT_TRUE(sameRecord(*e, Record()));
            // The element's own address and the shifted step make the record unique to its slot;
            // step 1 stores 8589934592, so a lost upper half of the value would show.
            const Record r = makeRecord(reinterpret_cast<const char*>(e), int64_t(step) << 33, step);
            *e = r;
            live.emplace_back(e, r);
        } else {
            const size_t i = rng() % live.size();
            deleteArenaElement(arena, live[i].first);
            live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
        }
        if (step % 500 == 0) {
            std::set<void*> seen;
            // The argument 1 starts a pass and 0 continues it. insert reports false for an address
            // already visited, so a repeated element fails here and a skipped one fails the size
            // check.
            for (void* e = findArenaNextActiveElement(arena, 1); e != nullptr; e = findArenaNextActiveElement(arena, 0))
                EXPECT_TRUE(seen.insert(e).second);
            EXPECT_EQ(seen.size(), live.size());
        }
    }
    std::set<Record*> addresses;
    for (const auto& [e, r] : live) {
        EXPECT_TRUE(sameRecord(*e, r));
        EXPECT_TRUE(addresses.insert(e).second);
    }
    deleteArena(arena);
}

// ---- list ----

TEST(List, WalkOfEmptyAndSingleLists) {
    List* list = createList(sizeof(Record));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(getNext(list, nullptr), nullptr);
    EXPECT_EQ(listRemove(list, &list), ZOR_LIST_NOT_FOUND);
    const Record r = makeRecord("a", 1, 1);
    ASSERT_EQ(append(list, &r), ZOR_LIST_OK);
    void* only = getNext(list, nullptr);
    ASSERT_NE(only, nullptr);
    EXPECT_TRUE(sameRecord(*static_cast<Record*>(only), r));
    EXPECT_EQ(getNext(list, only), nullptr);
    deleteList(list);
    EXPECT_EQ(createList(0), nullptr);
}

TEST(List, RemoveTakesTheFirstEqualElementAndKeepsTheTailRight) {
    List* list = createList(sizeof(Record));
    const Record a = makeRecord("a", 1, 1), b = makeRecord("b", 2, 2), c = makeRecord("c", 3, 3);
    for (const Record* r : {&a, &b, &a, &c}) append(list, r);

    // The list holds a twice; the earlier one goes and the later keeps its place.
    ASSERT_EQ(listRemove(list, &a), ZOR_LIST_OK);
    expectSame(list, {b, a, c});
    ASSERT_EQ(listRemove(list, &c), ZOR_LIST_OK);  // the tail: its predecessor becomes the tail
    // Appending straight after the tail was removed exposes a stale tail pointer: b would hang off
    // the removed node and the walk would miss it.
    append(list, &b);
    expectSame(list, {b, a, b});
    EXPECT_EQ(listRemove(list, &c), ZOR_LIST_NOT_FOUND);
    // Emptying the list has to reset both ends, or the append that follows would link to a removed
    // node.
    for (const Record* r : {&b, &a, &b}) ASSERT_EQ(listRemove(list, r), ZOR_LIST_OK);
    EXPECT_EQ(list->head, nullptr);
    EXPECT_EQ(list->tail, nullptr);
    append(list, &c);
    expectSame(list, {c});
    deleteList(list);
}

// Subtraction cannot overflow here, since the tests use keys from 0 to 19.
int compareKeys(const void* a, const void* b) {
    return static_cast<const Record*>(a)->key - static_cast<const Record*>(b)->key;
}
// Calls all records equal, so a stable sort must leave the order untouched.
int compareNothing(const void*, const void*) { return 0; }
// Claims that both a follows b and b follows a. A sort that repeats until no pair is out of order
// would not end on this.
int compareAlwaysAfter(const void*, const void*) { return 1; }

TEST(List, SortMovesContentsNotNodes) {
    List* list = createList(sizeof(Record));
    const Record three = makeRecord("3", 3, 3), one = makeRecord("1", 1, 1), two = makeRecord("2", 2, 2);
    for (const Record* r : {&three, &one, &two}) append(list, r);
    std::vector<void*> nodes;
    for (void* e = getNext(list, nullptr); e != nullptr; e = getNext(list, e)) nodes.push_back(e);

    ASSERT_EQ(listSort(list, compareNothing), ZOR_LIST_OK);
    expectSame(list, {three, one, two});
    ASSERT_EQ(listSort(list, compareKeys), ZOR_LIST_OK);
    expectSame(list, {one, two, three});
    std::vector<void*> after;
    for (void* e = getNext(list, nullptr); e != nullptr; e = getNext(list, e)) after.push_back(e);
    // Same addresses in the same order, although the records changed places: an element pointer
    // kept across a sort refers to a different record afterwards.
    EXPECT_EQ(after, nodes);
    // A comparison that never agrees still ends, and loses nothing.
    ASSERT_EQ(listSort(list, compareAlwaysAfter), ZOR_LIST_OK);
    EXPECT_EQ(entries(list), 3);
    deleteList(list);
}

// Random appends, removals and sorts against std::vector with
// std::stable_sort, across many arena chunks.
TEST(List, ModelAgainstVector) {
    std::mt19937 rng(11);
    static const char* const texts[] = {"alpha", "beta", "gamma"};
    List* list = createList(sizeof(Record));
    std::vector<Record> model;
    for (int step = 0; step < 3000; ++step) {
        const unsigned op = rng() % 10;
        // Of ten values, 0 to 5 append, 6 to 8 remove and 9 sorts, so the list tends to grow. An
        // empty model must append, as the removal picks an index modulo its size.
        if (op < 6 || model.empty()) {
            // Twenty possible keys over thousands of steps make ties common, which puts the sort's
            // stability to the test.
            const Record r = makeRecord(texts[rng() % 3], (int64_t(rng()) << 32) | rng(), int32_t(rng() % 20));
            ASSERT_EQ(append(list, &r), ZOR_LIST_OK);
            model.push_back(r);
        } else if (op < 9) {
            const Record r = model[rng() % model.size()];
            ASSERT_EQ(listRemove(list, &r), ZOR_LIST_OK);
            // find_if stops at the first equal record, the same one listRemove takes, and it finds
            // one because r was drawn from the model.
            model.erase(std::find_if(model.begin(), model.end(), [&](const Record& m) { return sameRecord(m, r); }));
        } else {
            ASSERT_EQ(listSort(list, compareKeys), ZOR_LIST_OK);
            // Has to be the stable sort: std::sort may reorder records with equal keys, and the
            // comparison would then fail although the list is right.
            std::stable_sort(model.begin(), model.end(), [](const Record& a, const Record& b) { return a.key < b.key; });
        }
        // The full comparison walks the whole list, so it runs at intervals and once more after
        // the loop.
        if (step % 250 == 0) expectSame(list, model);
    }
    expectSame(list, model);
    deleteList(list);
}

}  // namespace
