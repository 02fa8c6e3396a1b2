// A singly linked list of fixed-size elements copied in by value and appended
// at the tail; the agent's general collection. Nodes live in an arena (50 per
// chunk), so appending does not allocate per element.
//
// The list owns its nodes and the copied bytes, not what those bytes point
// to: a list of records holding pointers is freed element by element by its
// owner before deleteList. Callers handle elements by the address of their
// bytes inside the node; those addresses stay valid until the element is
// removed, also across listSort.
//
// listRemove compares elemSize bytes, padding included: callers build the
// records they append and search for value-initialised (Rec r = Rec();, or
// memset), so that padding compares equal.
//
// No locking: one thread at a time, or under its owner's lock.
#pragma once

struct Arena;
struct ListNode;

struct List {
    int count;        // number of elements
    int elemSize;     // bytes copied per element
    Arena* arena;     // node storage: a next-node pointer, then the element's bytes
    ListNode* head;   // first node (null when empty)
    ListNode* tail;   // last node (null when empty)
};

// Results of the list calls.
enum : int {
    ZOR_LIST_OK = 0,
    ZOR_LIST_NO_MEMORY = 2,
    ZOR_LIST_NOT_FOUND = 4,
};

// A strcmp-like comparison: above 0 when a belongs after b.
typedef int (*ZorListCompare)(const void* a, const void* b);

// A new empty list of elements of elemSize bytes; null for a size below 1 or
// when memory runs out.
List* createList(int elemSize);
// Frees the nodes and the record; null is ignored.
void deleteList(List* list);
// The number of elements (0 for null).
int entries(const List* list);
// Copies elemSize bytes from element to a new node at the tail: 0, or 2
// when no memory (the list is unchanged).
int append(List* list, const void* element);
// The first element (element null) or the one after element; null at the
// end or when the list is empty.
void* getNext(const List* list, const void* element);
// Removes the first element whose bytes equal element's: 0, or 4 when there
// is none or the list is empty.
int listRemove(List* list, const void* element);
// Sorts ascending and stably: an element ends up after another when the
// comparison of the two in list order gives a value above 0. The contents
// move between the nodes; nodes are not relinked, so element addresses stay
// valid, holding other contents. 0, or 2 when the work space cannot be had
// (the list is left as it was).
int listSort(List* list, ZorListCompare compare);
