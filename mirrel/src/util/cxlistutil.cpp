// Capacity helpers of the growable arrays that their owners keep as three
// variables (items, capacity, count).
#include <cstdint>

#include "cxplatform.h"
#include "kubmemory.h"

namespace {

constexpr int64_t kMinGrowth = 16;

// elements * elementSize in bytes, false when it does not fit.
bool byteSize(int64_t elements, size_t elementSize, size_t* bytes) {
    return !__builtin_mul_overflow(static_cast<uint64_t>(elements), elementSize, bytes);
}

// The smallest power of two, at least kMinGrowth, strictly above needed; 0
// when there is none in range.
int64_t grownCapacity(int64_t needed) {
    int64_t capacity = kMinGrowth;
    while (capacity <= needed) {
        if (capacity > INT64_MAX / 2) return 0;
        capacity *= 2;
    }
    return capacity;
}

}  // namespace

int CxListEnsureCapacity(void** items, int64_t* capacity, int64_t* count, int64_t needed, size_t elementSize) {
    if (items == nullptr || capacity == nullptr || count == nullptr || needed < 0 || elementSize == 0) return 0;
    size_t bytes = 0;
    if (*items == nullptr) {
        if (!byteSize(needed, elementSize, &bytes)) return 0;
        void* fresh = KubMemoryMalloc(bytes);
        if (fresh == nullptr) return 0;
        *items = fresh;
        *capacity = needed;
        *count = 0;
        return 1;
    }
    if (*capacity >= needed) return 1;
    const int64_t grown = grownCapacity(needed);
    if (grown == 0 || !byteSize(grown, elementSize, &bytes)) return 0;
    void* moved = KubMemoryRealloc(*items, bytes);
    if (moved == nullptr) return 0;
    *items = moved;
    *capacity = grown;
    return 1;
}

void CxListDiscard(void** items, int64_t* capacity, int64_t* count) {
    if (items == nullptr || capacity == nullptr || count == nullptr) return;
    KubMemoryFree(*items);
    *items = nullptr;
    *capacity = 0;
    *count = 0;
}
