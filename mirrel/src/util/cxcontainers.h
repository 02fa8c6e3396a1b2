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
// head and the first match wins. Iterators are node pointers (NULL at the
// end) and stay valid while their node is in the container.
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
// the API lock) and a public form (Dmr..., takes the API lock for the one
// call and returns 0/NULL without acting when it cannot). The list sort is
// public only; GetLink, GetIndex and RemLink have public names but take no
// lock; the map's GetNode and RemNode are internal only.
#pragma once

#include <cstdint>

struct DmrObject;
struct DmrObjCfg;
struct DmrObjClass;
struct DmrParm;

// How DmrStringToObjClassMap takes in and lets go of its classes: it holds
// them as they are (the class registry's owner frees them).
DmrObjClass* dmrReturnObjClass(DmrObjClass* objClass);  // returns its argument
void dmrIgnoreObjClass(DmrObjClass* objClass);          // does nothing

// qsort comparator: each argument points at an array slot holding one element pointer.
using DmrListComparator = int (*)(const void*, const void*);

// Function names carry the container's name without its "Dmr" prefix:
// DmrListenerGroup has dmrIntlAllocListenerGroup, DmrListenerGroupAdd, ...

// What every container has: its node type, Alloc, Free and the iteration.
#define DMR_DECLARE_COMMON(Name, NodeFields, HeaderFields)           \
    struct Dmr##Name;                                                \
    struct Dmr##Name##Node {                                         \
        Dmr##Name##Node* next;                                       \
        Dmr##Name##Node* prev;                                       \
        NodeFields Dmr##Name* owner;                                 \
    };                                                               \
    struct Dmr##Name {                                               \
        Dmr##Name##Node* head;                                       \
        Dmr##Name##Node* tail;                                       \
        HeaderFields                                                 \
    };                                                               \
    Dmr##Name* dmrIntlAlloc##Name();                                 \
    Dmr##Name* DmrAlloc##Name();                                     \
    void dmrIntlFree##Name(Dmr##Name* container);                    \
    void DmrFree##Name(Dmr##Name* container);                        \
    Dmr##Name##Node* dmrIntl##Name##Iterator(Dmr##Name* container);  \
    Dmr##Name##Node* Dmr##Name##Iterator(Dmr##Name* container);      \
    int dmrIntl##Name##IterHasNext(Dmr##Name##Node* node);           \
    int Dmr##Name##IterHasNext(Dmr##Name##Node* node);               \
    Dmr##Name##Node* dmrIntl##Name##IterNext(Dmr##Name##Node* node); \
    Dmr##Name##Node* Dmr##Name##IterNext(Dmr##Name##Node* node);

// What groups and lists share: nodes holding one element.
#define DMR_DECLARE_SEQUENCE(Name, Elem, In, HeaderFields)          \
    DMR_DECLARE_COMMON(Name, Elem* element;, HeaderFields)          \
    Elem* dmrIntl##Name##IterGet(Dmr##Name##Node* node);            \
    Elem* Dmr##Name##IterGet(Dmr##Name##Node* node);                \
    Dmr##Name##Node* dmrIntl##Name##IterRem(Dmr##Name##Node* node); \
    Dmr##Name##Node* Dmr##Name##IterRem(Dmr##Name##Node* node);     \
    Dmr##Name##Node* Dmr##Name##GetLink(Dmr##Name* container, In element);

#define DMR_DECLARE_GROUP(Name, Elem, In)                 \
    DMR_DECLARE_SEQUENCE(Name, Elem, In, )                \
    int dmrIntl##Name##Add(Dmr##Name* group, In element); \
    int Dmr##Name##Add(Dmr##Name* group, In element);     \
    int dmrIntl##Name##Rem(Dmr##Name* group, In element); \
    int Dmr##Name##Rem(Dmr##Name* group, In element);

#define DMR_DECLARE_LIST(Name, Elem, In)                               \
    DMR_DECLARE_SEQUENCE(Name, Elem, In, int32_t count;)               \
    Dmr##Name* dmrIntlCopy##Name(Dmr##Name* list);                     \
    Dmr##Name* DmrCopy##Name(Dmr##Name* list);                         \
    int dmrIntl##Name##Append(Dmr##Name* list, In element);            \
    int Dmr##Name##Append(Dmr##Name* list, In element);                \
    void DmrSort##Name(Dmr##Name* list, DmrListComparator comparator); \
    /* the stored element itself, not a copy */                        \
    Elem* Dmr##Name##GetIndex(Dmr##Name* list, int index);             \
    void Dmr##Name##RemLink(Dmr##Name* list, Dmr##Name##Node* node);

#define DMR_DECLARE_MAP(Name, Val, In)                                        \
    DMR_DECLARE_COMMON(Name, char* key; Val * value;, )                       \
    Dmr##Name* dmrIntlCopy##Name(Dmr##Name* map);                             \
    Dmr##Name* DmrCopy##Name(Dmr##Name* map);                                 \
    int dmrIntl##Name##Put(Dmr##Name* map, const char* key, In value);        \
    int Dmr##Name##Put(Dmr##Name* map, const char* key, In value);            \
    Val* dmrIntl##Name##Get(Dmr##Name* map, const char* key);                 \
    Val* Dmr##Name##Get(Dmr##Name* map, const char* key);                     \
    void dmrIntl##Name##Rem(Dmr##Name* map, const char* key);                 \
    void Dmr##Name##Rem(Dmr##Name* map, const char* key);                     \
    int dmrIntl##Name##HasKey(Dmr##Name* map, const char* key);               \
    int Dmr##Name##HasKey(Dmr##Name* map, const char* key);                   \
    char* dmrIntl##Name##IterGetKey(Dmr##Name##Node* node);                   \
    char* Dmr##Name##IterGetKey(Dmr##Name##Node* node);                       \
    Val* dmrIntl##Name##IterGetVal(Dmr##Name##Node* node);                    \
    Val* Dmr##Name##IterGetVal(Dmr##Name##Node* node);                        \
    Dmr##Name##Node* dmrIntl##Name##GetNode(Dmr##Name* map, const char* key); \
    void dmrIntl##Name##RemNode(Dmr##Name* map, Dmr##Name##Node* node);

DMR_DECLARE_GROUP(ListenerGroup, DmrObject, DmrObject*)
DMR_DECLARE_GROUP(StringGroup, char, const char*)
DMR_DECLARE_LIST(ParmList, DmrParm, DmrParm*)
DMR_DECLARE_LIST(StringList, char, const char*)
DMR_DECLARE_MAP(StringToObjCfgMap, DmrObjCfg, DmrObjCfg*)
DMR_DECLARE_MAP(StringToObjClassMap, DmrObjClass, DmrObjClass*)
DMR_DECLARE_MAP(StringToObjMap, DmrObject, DmrObject*)
DMR_DECLARE_MAP(StringToStringMap, char, const char*)

#undef DMR_DECLARE_COMMON
#undef DMR_DECLARE_SEQUENCE
#undef DMR_DECLARE_GROUP
#undef DMR_DECLARE_LIST
#undef DMR_DECLARE_MAP
