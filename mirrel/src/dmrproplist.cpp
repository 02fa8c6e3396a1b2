// The key/value list filled by the properties-file reader.
#include "dmrproplist.h"

#include <climits>

#include "kubmemory.h"
#include "kubstring.h"

namespace {

constexpr int kFirstCapacity = 32;

void freeItem(CxPropListItem* item) {
    KubMemoryFree(item->key);
    KubMemoryFree(item->value);
    item->key = nullptr;
    item->value = nullptr;
}

bool validIndex(const CxPropListIter* iter) {
    return iter != nullptr && iter->list != nullptr && iter->index >= 0 && iter->index < iter->list->count;
}

}  // namespace

// Owns the growth arithmetic: 32 entries first; the array grows only when
// count + n + 1 exceeds the capacity, doubling until the capacity exceeds it.
char cxPropListHasCapacity(CxPropList* list, int n) {
    if (list == nullptr || n < 0) return 0;
    const int64_t need = int64_t{list->count} + n + 1;
    if (list->items != nullptr && list->capacity >= need) return 1;
    int64_t capacity = list->items != nullptr && list->capacity > 0 ? list->capacity : kFirstCapacity;
    while (capacity <= need) capacity *= 2;
    if (capacity > INT_MAX / static_cast<int64_t>(sizeof(CxPropListItem))) return 0;
    void* items = KubMemoryRealloc(list->items, static_cast<size_t>(capacity) * sizeof(CxPropListItem));
    if (items == nullptr) return 0;
    list->items = static_cast<CxPropListItem*>(items);
    list->capacity = static_cast<int>(capacity);
    return 1;
}

// Linear exact comparison in entry order.
int cxPropListFindKey(CxPropList* list, const char* key) {
    if (list == nullptr || key == nullptr) return -1;
    for (int i = 0; i < list->count; ++i) {
        if (KubStringCmp(list->items[i].key, key) == 0) return i;
    }
    return -1;
}

// Copies both texts in; replaces the value of a key already present.
char CxPropListPutStr(CxPropList* list, const char* key, const char* value) {
    if (list == nullptr || key == nullptr || value == nullptr) return 0;
    KubText copy(KubStringDup(value));
    if (copy == nullptr) return 0;
    const int at = cxPropListFindKey(list, key);
    if (at >= 0) {
        KubMemoryFree(list->items[at].value);
        list->items[at].value = copy.release();
        return 1;
    }
    KubText keyCopy(KubStringDup(key));
    if (keyCopy == nullptr || !cxPropListHasCapacity(list, 1)) return 0;
    list->items[list->count++] = CxPropListItem{keyCopy.release(), copy.release()};
    return 1;
}

// The stored value text itself.
const char* CxPropListPeekStr(CxPropList* list, const char* key, char* found) {
    const int at = cxPropListFindKey(list, key);
    if (found != nullptr) *found = at >= 0 ? 1 : 0;
    return at >= 0 ? list->items[at].value : nullptr;
}

// A copy of the stored value.
char* CxPropListCopyStr(CxPropList* list, const char* key, char* found) {
    return KubStringDup(CxPropListPeekStr(list, key, found));
}

char CxPropListHasKey(CxPropList* list, const char* key) { return cxPropListFindKey(list, key) >= 0 ? 1 : 0; }

// Removal does not keep the order: the last entry fills the gap.
char CxPropListRemove(CxPropList* list, const char* key) {
    const int at = cxPropListFindKey(list, key);
    if (at < 0) return 0;
    freeItem(&list->items[at]);
    const int last = --list->count;
    if (at != last) list->items[at] = list->items[last];
    list->items[last] = CxPropListItem{nullptr, nullptr};
    return 1;
}

// Frees everything and leaves an empty, reusable list.
void CxPropListDiscard(CxPropList* list) {
    if (list == nullptr) return;
    for (int i = 0; i < list->count; ++i) freeItem(&list->items[i]);
    KubMemoryFree(list->items);
    list->items = nullptr;
    list->count = 0;
    list->capacity = 0;
}

CxPropListIter CxPropListIterator(CxPropList* list) { return CxPropListIter{list, 0}; }

char CxPropListIterHasNext(const CxPropListIter* iter) {
    return iter != nullptr && iter->list != nullptr && iter->index + 1 < iter->list->count ? 1 : 0;
}

// Past the last entry the iterator ends (no list, index 0).
void CxPropListIterNext(CxPropListIter* iter) {
    if (iter == nullptr) return;
    if (CxPropListIterHasNext(iter)) {
        ++iter->index;
    } else {
        *iter = CxPropListIter{nullptr, 0};
    }
}

const char* CxPropListIterPeekKey(const CxPropListIter* iter) {
    return validIndex(iter) ? iter->list->items[iter->index].key : nullptr;
}

const char* CxPropListIterPeekVal(const CxPropListIter* iter) {
    return validIndex(iter) ? iter->list->items[iter->index].value : nullptr;
}

char* CxPropListIterCopyKey(const CxPropListIter* iter) { return KubStringDup(CxPropListIterPeekKey(iter)); }

char* CxPropListIterCopyVal(const CxPropListIter* iter) { return KubStringDup(CxPropListIterPeekVal(iter)); }
