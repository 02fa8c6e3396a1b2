// The toolkit's eight containers, generated from three shapes:
//
//   group: a set without duplicates in insertion order
//          (DmrListenerGroup, DmrStringGroup)
//   list:  a counted sequence with duplicates, sortable and indexable
//          (DmrParmList, DmrStringList)
//   map:   string keys to values in the order keys were first put
//          (DmrStringToObjCfgMap, DmrStringToObjClassMap, DmrStringToObjMap,
//           DmrStringToStringMap)
//
// Each is a doubly linked list under a small header; lookups scan from the
// head and the first match wins. A map or string group that has grown long
// keeps an index of its keys beside the list, which keeps the order.
// Iterators are node pointers (NULL at the end) and stay valid while their
// node is in the container.
//
// Element handling per instance:
//   objects (ListenerGroup, StringToObjMap) and configurations
//   (StringToObjCfgMap) are acquired on entry, acquired again when handed out
//   (the caller releases), released on removal; object equality is identity;
//   strings and parameters are copied on entry, handed out as fresh copies
//   (freed by the caller with KubMemoryFree, or DmrFreeParm), freed on
//   removal; classes (StringToObjClassMap) are held and handed out as they are.
//   Map keys are copied on entry, handed out as copies, freed on removal.
//
// Every operation has an internal form (dmrIntl..., no lock: the caller holds
// the API lock; declared in cxcontainers_intl.h) and a public form (Dmr...,
// takes the API lock for the one call and returns 0/NULL without acting when
// it cannot). The list sort is public only; GetLink, GetIndex and RemLink
// have public names but take no lock; the map's GetNode and RemNode are
// internal only.
#pragma once

#include <cstdint>

struct DmrObject;
struct DmrObjCfg;
struct DmrObjClass;
struct DmrParm;

// qsort comparator: each argument points at an array slot holding one element pointer.
using DmrListComparator = int (*)(const void*, const void*);

// Function names carry the container's name without its "Dmr" prefix:
// DmrListenerGroup has dmrIntlAllocListenerGroup, DmrListenerGroupAdd, ...
// The forms that both the public (P = Dmr) and the internal (P = dmrIntl)
// names have are declared by the DMR_CONTAINER_*_FORMS macros, here with
// P = Dmr and in cxcontainers_intl.h with P = dmrIntl.

// An index the toolkit keeps beside a long map or string group, so that
// a lookup need not scan the nodes, and room a string map may take its
// nodes from; internal to the containers.
struct DmrContainerIndex;
struct DmrContainerArena;

// The node and header of every container.
#define DMR_CONTAINER_TYPES(Name, NodeFields, HeaderFields)           \
    struct Dmr##Name;                                                 \
    struct Dmr##Name##Node {                                          \
        Dmr##Name##Node* next;                                        \
        Dmr##Name##Node* prev;                                        \
        NodeFields Dmr##Name* owner;                                  \
    };                                                                \
    struct Dmr##Name {                                                \
        Dmr##Name##Node* head;                                        \
        Dmr##Name##Node* tail;                                        \
        HeaderFields                                                  \
        DmrContainerIndex* index; /* internal, NULL until needed */   \
        DmrContainerArena* arena; /* internal, NULL: the heap */      \
    };

// What every container has: Alloc, Free and the iteration.
#define DMR_CONTAINER_COMMON_FORMS(P, Name)                      \
    Dmr##Name* P##Alloc##Name();                                 \
    void P##Free##Name(Dmr##Name* container);                    \
    Dmr##Name##Node* P##Name##Iterator(Dmr##Name* container);    \
    int P##Name##IterHasNext(Dmr##Name##Node* node);             \
    Dmr##Name##Node* P##Name##IterNext(Dmr##Name##Node* node);

// What groups and lists share: nodes holding one element.
#define DMR_CONTAINER_SEQUENCE_FORMS(P, Name, Elem)      \
    DMR_CONTAINER_COMMON_FORMS(P, Name)                  \
    Elem* P##Name##IterGet(Dmr##Name##Node* node);       \
    Dmr##Name##Node* P##Name##IterRem(Dmr##Name##Node* node);

#define DMR_CONTAINER_GROUP_FORMS(P, Name, Elem, In) \
    DMR_CONTAINER_SEQUENCE_FORMS(P, Name, Elem)      \
    int P##Name##Add(Dmr##Name* group, In element);  \
    int P##Name##Rem(Dmr##Name* group, In element);

#define DMR_CONTAINER_LIST_FORMS(P, Name, Elem, In) \
    DMR_CONTAINER_SEQUENCE_FORMS(P, Name, Elem)     \
    Dmr##Name* P##Copy##Name(Dmr##Name* list);      \
    int P##Name##Append(Dmr##Name* list, In element);

#define DMR_CONTAINER_MAP_FORMS(P, Name, Val, In)                 \
    DMR_CONTAINER_COMMON_FORMS(P, Name)                           \
    Dmr##Name* P##Copy##Name(Dmr##Name* map);                     \
    int P##Name##Put(Dmr##Name* map, const char* key, In value);  \
    Val* P##Name##Get(Dmr##Name* map, const char* key);           \
    void P##Name##Rem(Dmr##Name* map, const char* key);           \
    int P##Name##HasKey(Dmr##Name* map, const char* key);         \
    char* P##Name##IterGetKey(Dmr##Name##Node* node);             \
    Val* P##Name##IterGetVal(Dmr##Name##Node* node);

// The eight instances: GROUP, LIST and MAP are called with the container's
// name, its element (or value) type and the type an element is passed in as.
#define DMR_CONTAINERS(GROUP, LIST, MAP)                           \
    GROUP(ListenerGroup, DmrObject, DmrObject*)                    \
    GROUP(StringGroup, char, const char*)                          \
    LIST(ParmList, DmrParm, DmrParm*)                              \
    LIST(StringList, char, const char*)                            \
    MAP(StringToObjCfgMap, DmrObjCfg, DmrObjCfg*)                  \
    MAP(StringToObjClassMap, DmrObjClass, DmrObjClass*)            \
    MAP(StringToObjMap, DmrObject, DmrObject*)                     \
    MAP(StringToStringMap, char, const char*)

// The public forms, with the ones only the public side has: GetLink,
// GetIndex and RemLink take no lock; the list sort takes it.
#define DMR_PUBLIC_GROUP(Name, Elem, In)                    \
    DMR_CONTAINER_TYPES(Name, Elem* element;, )             \
    DMR_CONTAINER_GROUP_FORMS(Dmr, Name, Elem, In)          \
    Dmr##Name##Node* Dmr##Name##GetLink(Dmr##Name* container, In element);
#define DMR_PUBLIC_LIST(Name, Elem, In)                                 \
    DMR_CONTAINER_TYPES(Name, Elem* element;, int32_t count;)           \
    DMR_CONTAINER_LIST_FORMS(Dmr, Name, Elem, In)                       \
    Dmr##Name##Node* Dmr##Name##GetLink(Dmr##Name* container, In element); \
    void DmrSort##Name(Dmr##Name* list, DmrListComparator comparator);  \
    /* the stored element itself, not a copy */                         \
    Elem* Dmr##Name##GetIndex(Dmr##Name* list, int index);              \
    void Dmr##Name##RemLink(Dmr##Name* list, Dmr##Name##Node* node);
#define DMR_PUBLIC_MAP(Name, Val, In)                       \
    DMR_CONTAINER_TYPES(Name, char* key; Val * value;, )    \
    DMR_CONTAINER_MAP_FORMS(Dmr, Name, Val, In)

DMR_CONTAINERS(DMR_PUBLIC_GROUP, DMR_PUBLIC_LIST, DMR_PUBLIC_MAP)

#undef DMR_PUBLIC_GROUP
#undef DMR_PUBLIC_LIST
#undef DMR_PUBLIC_MAP
