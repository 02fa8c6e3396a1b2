// Shared machinery of the generated containers: element policies, node
// linking and the three container shapes as templates. Included only by the
// files that generate the named container functions.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cxcontainers_intl.h"
#include "cxmutex.h"
#include "cxobjref.h"
#include "kubmemory.h"
#include "kubstring.h"

// The index beside a long map or string group: each key with its node and
// the node's rank in the container's own order (a number that grows with
// every node appended). The list stays the record of the order; the index
// only spares lookups the walk along it. A map's keys are hashed; a string
// group keeps its texts sorted, so that those with a prefix can be found.
struct DmrContainerIndex {
    struct Entry {
        void* node;
        uint64_t rank;
    };
    std::unordered_map<std::string_view, Entry> hashed;
    std::map<std::string_view, Entry> sorted;
    uint64_t nextRank = 0;
};

namespace cxc {

// A lookup that walks past this many nodes makes the index.
constexpr int kIndexAfter = 16;

// Index upkeep of one container; KeyOf gives a node's key (a NUL-terminated
// text that lives as long as the node), Sorted chooses the sorted keys. Any
// allocation failure drops the index, and the container goes back to
// walking.
template <class H, class N, class KeyOf, bool Sorted>
struct Indexed {
    static auto& keys(DmrContainerIndex* index) {
        if constexpr (Sorted) {
            return index->sorted;
        } else {
            return index->hashed;
        }
    }
    static void drop(H* h) {
        delete h->index;
        h->index = nullptr;
    }
    // Makes the index of all the nodes, in their order.
    static void build(H* h) {
        auto* index = new (std::nothrow) DmrContainerIndex;
        if (index == nullptr) return;
        try {
            for (N* n = h->head; n != nullptr; n = n->next)
                keys(index).emplace(KeyOf::key(n), DmrContainerIndex::Entry{n, index->nextRank++});
        } catch (const std::bad_alloc&) {
            delete index;
            return;
        }
        h->index = index;
    }
    static N* find(H* h, const char* key) {
        auto& byKey = keys(h->index);
        const auto it = byKey.find(key);
        return it != byKey.end() ? static_cast<N*>(it->second.node) : nullptr;
    }
    // A node just linked after the tail.
    static void added(H* h, N* n) {
        if (h->index == nullptr) return;
        try {
            keys(h->index).emplace(KeyOf::key(n), DmrContainerIndex::Entry{n, h->index->nextRank++});
        } catch (const std::bad_alloc&) {
            drop(h);
        }
    }
    // A node about to be unlinked (its key is still alive).
    static void removing(H* h, N* n) {
        if (h->index != nullptr) keys(h->index).erase(KeyOf::key(n));
    }
};

struct MapKey {
    template <class N>
    static const char* key(N* n) {
        return n->key;
    }
};

struct ElementKey {
    template <class N>
    static const char* key(N* n) {
        return n->element;
    }
};

// ---- Element policies: how an element enters, is handed out and leaves ----
// None of these is called with NULL.

struct ObjectElements {
    using Stored = DmrObject;
    using In = DmrObject*;
    static Stored* take(In e) { return cxAcquireObject(e); }
    static Stored* handOut(Stored* e) { return cxAcquireObject(e); }
    static void drop(Stored* e) { cxReleaseObject(e); }
    static bool equal(const Stored* stored, In e) { return stored == e; }
};

struct ObjCfgElements {
    using Stored = DmrObjCfg;
    using In = DmrObjCfg*;
    static Stored* take(In e) { return cxAcquireObjCfg(e); }
    static Stored* handOut(Stored* e) { return cxAcquireObjCfg(e); }
    static void drop(Stored* e) { cxReleaseObjCfg(e); }
};

// Classes belong to the class registry's owner; the map only lends them out.
struct ClassElements {
    using Stored = DmrObjClass;
    using In = DmrObjClass*;
    static Stored* take(In e) { return dmrReturnObjClass(e); }
    static Stored* handOut(Stored* e) { return e; }
    static void drop(Stored* e) { dmrIgnoreObjClass(e); }
};

struct StringElements {
    using Stored = char;
    using In = const char*;
    static Stored* take(In e) { return KubStringDup(e); }
    static Stored* handOut(Stored* e) { return KubStringDup(e); }
    static void drop(Stored* e) { KubMemoryFree(e); }
    static bool equal(const Stored* stored, In e) { return KubStringCmp(stored, e) == 0; }
};

struct ParmElements {
    using Stored = DmrParm;
    using In = DmrParm*;
    static Stored* take(In e) { return cxCopyParm(e); }
    static Stored* handOut(Stored* e) { return cxCopyParm(e); }
    static void drop(Stored* e) { cxFreeParm(e); }
    static bool equal(Stored* stored, In e) { return cxCmpParms(stored, e) == 1; }
};

// NULL stays NULL; *ok is false only when a real element could not be taken in.
template <class P>
typename P::Stored* takeIn(typename P::In e, bool* ok) {
    if (e == nullptr) {
        *ok = true;
        return nullptr;
    }
    typename P::Stored* stored = P::take(e);
    *ok = stored != nullptr;
    return stored;
}

template <class P>
typename P::Stored* handOut(typename P::Stored* e) {
    return e == nullptr ? nullptr : P::handOut(e);
}

template <class P>
void letGo(typename P::Stored* e) {
    if (e != nullptr) P::drop(e);
}

// ---- Nodes ----

template <class T>
T* allocZeroed() {
    return static_cast<T*>(KubMemoryCalloc(1, sizeof(T)));
}

template <class H, class N>
void linkTail(H* h, N* n) {
    n->next = nullptr;
    n->prev = h->tail;
    if (h->tail != nullptr)
        h->tail->next = n;
    else
        h->head = n;
    h->tail = n;
}

// Only unlinks: the caller lets go of the contents afterwards, so that a
// release that comes back into the container finds it consistent.
template <class H, class N>
void unlink(H* h, N* n) {
    if (n->prev != nullptr) n->prev->next = n->next;
    if (n->next != nullptr) n->next->prev = n->prev;
    if (h->head == n) h->head = n->next;
    if (h->tail == n) h->tail = n->prev;
    n->next = n->prev = nullptr;
}

template <class N>
int hasNext(N* n) {
    return n != nullptr ? 1 : 0;
}

template <class N>
N* next(N* n) {
    return n != nullptr ? n->next : nullptr;
}

template <class H>
auto first(H* h) {
    return h != nullptr ? h->head : nullptr;
}

// ---- Group and list: nodes holding one element ----

// Keyed is true for the string group, whose elements index it.
template <class H, class N, class P, bool Keyed = false>
struct Sequence {
    using In = typename P::In;
    using Stored = typename P::Stored;
    using Index = Indexed<H, N, ElementKey, true>;

    // mayIndex false leaves the container as it is (a lookup that holds no
    // lock may run beside another).
    static N* find(H* h, In e, bool mayIndex = true) {
        if (h == nullptr || e == nullptr) return nullptr;
        if constexpr (Keyed) {
            if (h->index != nullptr) return Index::find(h, e);
        }
        int walked = 0;
        N* n = h->head;
        for (; n != nullptr && !P::equal(n->element, e); n = n->next) ++walked;
        if constexpr (Keyed) {
            if (mayIndex && walked > kIndexAfter) Index::build(h);
        }
        return n;
    }

    // Appends a node taking in e; 0 when that fails.
    static int append(H* h, In e) {
        N* n = allocZeroed<N>();
        if (n == nullptr) return 0;
        bool ok = false;
        n->element = takeIn<P>(e, &ok);
        if (!ok) {
            KubMemoryFree(n);
            return 0;
        }
        n->owner = h;
        linkTail(h, n);
        if constexpr (Keyed) Index::added(h, n);
        return 1;
    }

    static void remove(H* h, N* n) {
        if constexpr (Keyed) Index::removing(h, n);
        unlink(h, n);
        Stored* e = n->element;
        KubMemoryFree(n);
        letGo<P>(e);
    }

    static Stored* get(N* n) { return n != nullptr ? handOut<P>(n->element) : nullptr; }
};

template <class H, class N, class P>
struct Group : Sequence<H, N, P, std::is_same_v<P, StringElements>> {
    using S = Sequence<H, N, P, std::is_same_v<P, StringElements>>;
    using In = typename P::In;

    static void free(H* g) {
        if (g == nullptr) return;
        while (g->head != nullptr) S::remove(g, g->head);
        S::Index::drop(g);
        KubMemoryFree(g);
    }
    static int add(H* g, In e) {
        if (g == nullptr || e == nullptr || S::find(g, e) != nullptr) return 0;
        return S::append(g, e);
    }
    static int rem(H* g, In e) {
        N* n = S::find(g, e);
        if (n == nullptr) return 0;
        S::remove(g, n);
        return 1;
    }
    static N* iterRem(N* n) {
        if (n == nullptr) return nullptr;
        N* following = n->next;
        S::remove(n->owner, n);
        return following;
    }
};

template <class H, class N, class P>
struct List : Sequence<H, N, P> {
    using S = Sequence<H, N, P>;
    using In = typename P::In;
    using Stored = typename P::Stored;

    static void remLink(H* l, N* n) {
        // A node of another list would corrupt both.
        if (l == nullptr || n == nullptr || n->owner != l) return;
        S::remove(l, n);
        --l->count;
    }
    // Removes every node; the header stays, empty.
    static void clear(H* l) {
        if (l == nullptr) return;
        while (l->head != nullptr) remLink(l, l->head);
    }
    static void free(H* l) {
        clear(l);
        KubMemoryFree(l);
    }
    static int appendCopy(H* l, In e) {
        if (l == nullptr || e == nullptr || S::append(l, e) == 0) return 0;
        ++l->count;
        return 1;
    }
    // An element that cannot be copied is left out of the copy.
    static H* copy(H* l) {
        if (l == nullptr) return nullptr;
        H* c = allocZeroed<H>();
        if (c == nullptr) return nullptr;
        for (N* n = l->head; n != nullptr; n = n->next) appendCopy(c, n->element);
        return c;
    }
    static N* iterRem(N* n) {
        if (n == nullptr) return nullptr;
        N* following = n->next;
        remLink(n->owner, n);
        return following;
    }
    static Stored* getIndex(H* l, int index) {
        if (l == nullptr || index < 0) return nullptr;
        N* n = l->head;
        for (int i = 0; i < index && n != nullptr; ++i) n = n->next;
        return n != nullptr ? n->element : nullptr;
    }
    // The elements move between the nodes; the nodes stay where they are.
    static void sort(H* l, DmrListComparator comparator) {
        if (l == nullptr || comparator == nullptr || l->count <= 0) return;
        const size_t count = static_cast<size_t>(l->count);
        auto** slots = static_cast<Stored**>(KubMemoryMalloc(count * sizeof(Stored*)));
        if (slots == nullptr) return;
        size_t i = 0;
        for (N* n = l->head; n != nullptr && i < count; n = n->next) slots[i++] = n->element;
        std::qsort(slots, i, sizeof(Stored*), comparator);
        i = 0;
        for (N* n = l->head; n != nullptr && i < count; n = n->next) n->element = slots[i++];
        KubMemoryFree(slots);
    }
};

// ---- Map: nodes holding a key copy and a value ----

template <class H, class N, class P>
struct Map {
    using In = typename P::In;
    using Stored = typename P::Stored;
    using Index = Indexed<H, N, MapKey, false>;

    static N* getNode(H* m, const char* key) {
        if (m == nullptr || key == nullptr) return nullptr;
        if (m->index != nullptr) return Index::find(m, key);
        int walked = 0;
        N* n = m->head;
        // Keys are never NULL; most differ in their first byte.
        for (; n != nullptr && (n->key[0] != key[0] || std::strcmp(n->key, key) != 0); n = n->next) ++walked;
        if (walked > kIndexAfter) Index::build(m);
        return n;
    }
    // A node is one block with its key behind it, and for a string map its
    // first value behind the key: an event's properties are many small
    // maps. A value put later in place of the first has a block of its own.
    static constexpr bool kValueInBlock = std::is_same_v<P, StringElements>;
    static char* keyInBlock(N* n) { return reinterpret_cast<char*>(n + 1); }
    static bool valueInBlock(N* n, const Stored* value) {
        if constexpr (kValueInBlock) {
            return value != nullptr && value == keyInBlock(n) + std::strlen(keyInBlock(n)) + 1;
        } else {
            return false;
        }
    }
    static bool inArena(const H* m, const N* n) {
        const char* at = reinterpret_cast<const char*>(n);
        return m->arena != nullptr && at >= m->arena->base && at < m->arena->end;
    }
    static N* newNode(H* m, size_t size) {
        if (DmrContainerArena* arena = m->arena) {
            const size_t rounded = (size + alignof(N) - 1) / alignof(N) * alignof(N);
            if (static_cast<size_t>(arena->end - arena->next) >= rounded) {
                void* block = std::memset(arena->next, 0, size);
                arena->next += rounded;
                return static_cast<N*>(block);
            }
        }
        return static_cast<N*>(KubMemoryCalloc(1, size));
    }
    static void remNode(H* m, N* n) {
        if (m == nullptr || n == nullptr || n->owner != m) return;
        Index::removing(m, n);
        unlink(m, n);
        Stored* value = valueInBlock(n, n->value) ? nullptr : n->value;
        if (!inArena(m, n)) KubMemoryFree(n);
        letGo<P>(value);
    }
    // Removes every node; the header stays, empty.
    static void clear(H* m) {
        if (m == nullptr) return;
        while (m->head != nullptr) remNode(m, m->head);
        Index::drop(m);
    }
    static void free(H* m) {
        clear(m);
        KubMemoryFree(m);
    }
    static int put(H* m, const char* key, In value) {
        if (m == nullptr || key == nullptr) return 0;
        bool ok = false;
        if (N* existing = getNode(m, key)) {
            // Taken in before the old value goes, so putting the value a key
            // already holds cannot free it.
            Stored* taken = takeIn<P>(value, &ok);
            if (!ok) return 0;
            Stored* old = existing->value;
            existing->value = taken;
            if (!valueInBlock(existing, old)) letGo<P>(old);
            return 1;
        }
        const size_t keySize = std::strlen(key) + 1;
        size_t valueSize = 0;
        // At least one byte, so that no later value can sit where the first would.
        if constexpr (kValueInBlock) valueSize = value != nullptr ? std::strlen(value) + 1 : 1;
        N* n = newNode(m, sizeof(N) + keySize + valueSize);
        if (n == nullptr) return 0;
        n->key = static_cast<char*>(std::memcpy(keyInBlock(n), key, keySize));
        if constexpr (kValueInBlock) {
            if (value != nullptr) n->value = static_cast<char*>(std::memcpy(n->key + keySize, value, valueSize));
        } else {
            n->value = takeIn<P>(value, &ok);
            if (!ok) {
                if (!inArena(m, n)) KubMemoryFree(n);
                return 0;
            }
        }
        n->owner = m;
        linkTail(m, n);
        Index::added(m, n);
        return 1;
    }
    static Stored* get(H* m, const char* key) {
        N* n = getNode(m, key);
        return n != nullptr ? handOut<P>(n->value) : nullptr;
    }
    static void rem(H* m, const char* key) { remNode(m, getNode(m, key)); }
    static int hasKey(H* m, const char* key) { return getNode(m, key) != nullptr ? 1 : 0; }
    // A key that cannot be put is left out of the copy.
    static H* copy(H* m) {
        if (m == nullptr) return nullptr;
        H* c = allocZeroed<H>();
        if (c == nullptr) return nullptr;
        for (N* n = m->head; n != nullptr; n = n->next) put(c, n->key, n->value);
        return c;
    }
    static char* iterGetKey(N* n) { return n != nullptr ? KubStringDup(n->key) : nullptr; }
    static Stored* iterGetVal(N* n) { return n != nullptr ? handOut<P>(n->value) : nullptr; }
};

}  // namespace cxc

// Defines a public form that runs its internal twin under the API lock.
#define CXC_LOCKED(Ret, neutral, publicName, internalName, params, args)        \
    Ret publicName params {                                                     \
        return dmrWithAPILock<Ret>(neutral, [&] { return internalName args; }); \
    }

#define CXC_LOCKED_VOID(publicName, internalName, params, args) \
    void publicName params {                                    \
        dmrWithAPILock([&] { internalName args; });             \
    }

// The functions every container has, over its implementation Impl.
#define CXC_DEFINE_COMMON(Name, Impl)                                                                         \
    Dmr##Name* dmrIntlAlloc##Name() { return cxc::allocZeroed<Dmr##Name>(); }                                 \
    void dmrIntlFree##Name(Dmr##Name* c) { Impl::free(c); }                                                   \
    Dmr##Name##Node* dmrIntl##Name##Iterator(Dmr##Name* c) { return cxc::first(c); }                          \
    int dmrIntl##Name##IterHasNext(Dmr##Name##Node* n) { return cxc::hasNext(n); }                            \
    Dmr##Name##Node* dmrIntl##Name##IterNext(Dmr##Name##Node* n) { return cxc::next(n); }                     \
    CXC_LOCKED(Dmr##Name*, nullptr, DmrAlloc##Name, dmrIntlAlloc##Name, (), ())                               \
    CXC_LOCKED_VOID(DmrFree##Name, dmrIntlFree##Name, (Dmr##Name * c), (c))                                   \
    CXC_LOCKED(Dmr##Name##Node*, nullptr, Dmr##Name##Iterator, dmrIntl##Name##Iterator, (Dmr##Name * c), (c)) \
    CXC_LOCKED(int, 0, Dmr##Name##IterHasNext, dmrIntl##Name##IterHasNext, (Dmr##Name##Node * n), (n))        \
    CXC_LOCKED(Dmr##Name##Node*, nullptr, Dmr##Name##IterNext, dmrIntl##Name##IterNext, (Dmr##Name##Node * n), (n))

// What groups and lists share: handing out, removing through the iterator, lookup.
#define CXC_DEFINE_SEQUENCE(Name, Impl, Policy)                                                                       \
    CXC_DEFINE_COMMON(Name, Impl)                                                                                     \
    cxc::Policy::Stored* dmrIntl##Name##IterGet(Dmr##Name##Node* n) { return Impl::get(n); }                          \
    Dmr##Name##Node* dmrIntl##Name##IterRem(Dmr##Name##Node* n) { return Impl::iterRem(n); }                          \
    Dmr##Name##Node* Dmr##Name##GetLink(Dmr##Name* c, cxc::Policy::In e) { return Impl::find(c, e, false); }          \
    CXC_LOCKED(cxc::Policy::Stored*, nullptr, Dmr##Name##IterGet, dmrIntl##Name##IterGet, (Dmr##Name##Node * n), (n)) \
    CXC_LOCKED(Dmr##Name##Node*, nullptr, Dmr##Name##IterRem, dmrIntl##Name##IterRem, (Dmr##Name##Node * n), (n))
