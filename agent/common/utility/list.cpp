#include "agent/common/utility/list.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "agent/common/utility/arena.h"

// A node: the next-node pointer, then the element's bytes.
struct ListNode {
    ListNode* next;
};

namespace {

constexpr int kNodesPerChunk = 50;

unsigned char* bytesOf(ListNode* node) { return reinterpret_cast<unsigned char*>(node + 1); }

// The node of an element address: the next pointer stands just before it.
ListNode* nodeOf(const void* element) {
    return reinterpret_cast<ListNode*>(const_cast<unsigned char*>(static_cast<const unsigned char*>(element))) - 1;
}

// Stable bottom-up merge sort of the element addresses: an element taken
// from the right run goes first only when the comparison of the left one
// with it is above 0, the exchange rule of a bubble sort, so equal elements
// keep their order. It only ever reads inside the runs, whatever the
// comparison answers.
void mergeSort(std::vector<unsigned char*>& items, ZorListCompare compare) {
    std::vector<unsigned char*> merged(items.size());
    for (size_t width = 1; width < items.size(); width *= 2) {
        for (size_t lo = 0; lo < items.size(); lo += 2 * width) {
            const size_t mid = std::min(lo + width, items.size());
            const size_t hi = std::min(lo + 2 * width, items.size());
            size_t l = lo, r = mid, out = lo;
            while (l < mid && r < hi) merged[out++] = compare(items[l], items[r]) > 0 ? items[r++] : items[l++];
            while (l < mid) merged[out++] = items[l++];
            while (r < hi) merged[out++] = items[r++];
        }
        items.swap(merged);
    }
}

}  // namespace

List* createList(int elemSize) {
    if (elemSize < 1 || elemSize > INT32_MAX - static_cast<int>(sizeof(ListNode))) return nullptr;
    auto* list = static_cast<List*>(std::calloc(1, sizeof(List)));
    if (list == nullptr) return nullptr;
    list->elemSize = elemSize;
    list->arena = initArena(static_cast<int>(sizeof(ListNode)) + elemSize, kNodesPerChunk);
    if (list->arena == nullptr) {
        std::free(list);
        return nullptr;
    }
    return list;
}

void deleteList(List* list) {
    if (list == nullptr) return;
    deleteArena(list->arena);
    std::free(list);
}

int entries(const List* list) { return list != nullptr ? list->count : 0; }

int append(List* list, const void* element) {
    if (list == nullptr || element == nullptr) return ZOR_LIST_NO_MEMORY;
    auto* node = static_cast<ListNode*>(newArenaElement(list->arena));
    if (node == nullptr) return ZOR_LIST_NO_MEMORY;
    std::memcpy(bytesOf(node), element, static_cast<size_t>(list->elemSize));
    node->next = nullptr;
    if (list->tail != nullptr)
        list->tail->next = node;
    else
        list->head = node;
    list->tail = node;
    ++list->count;
    return ZOR_LIST_OK;
}

void* getNext(const List* list, const void* element) {
    if (list == nullptr) return nullptr;
    ListNode* next = element == nullptr ? list->head : nodeOf(element)->next;
    return next != nullptr ? bytesOf(next) : nullptr;
}

int listRemove(List* list, const void* element) {
    if (list == nullptr || element == nullptr) return ZOR_LIST_NOT_FOUND;
    ListNode* previous = nullptr;
    for (ListNode* node = list->head; node != nullptr; previous = node, node = node->next) {
        if (std::memcmp(bytesOf(node), element, static_cast<size_t>(list->elemSize)) != 0) continue;
        if (previous != nullptr)
            previous->next = node->next;
        else
            list->head = node->next;
        if (list->tail == node) list->tail = previous;
        deleteArenaElement(list->arena, node);
        --list->count;
        return ZOR_LIST_OK;
    }
    return ZOR_LIST_NOT_FOUND;
}

int listSort(List* list, ZorListCompare compare) {
    if (list == nullptr || compare == nullptr || list->count < 2) return ZOR_LIST_OK;
    const size_t size = static_cast<size_t>(list->elemSize);
    try {
        std::vector<unsigned char*> order;
        order.reserve(static_cast<size_t>(list->count));
        for (ListNode* node = list->head; node != nullptr; node = node->next) order.push_back(bytesOf(node));
        mergeSort(order, compare);
        // The sorted contents, then back into the nodes in list order.
        std::vector<unsigned char> sorted(order.size() * size);
        for (size_t i = 0; i < order.size(); ++i) std::memcpy(&sorted[i * size], order[i], size);
        size_t i = 0;
        for (ListNode* node = list->head; node != nullptr; node = node->next, ++i)
            std::memcpy(bytesOf(node), &sorted[i * size], size);
    } catch (const std::bad_alloc&) {
        return ZOR_LIST_NO_MEMORY;
    }
    return ZOR_LIST_OK;
}
