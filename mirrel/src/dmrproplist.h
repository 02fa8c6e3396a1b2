// A small key/value list that a properties file can be read into instead of
// the log manager. Keys are unique; entries keep insertion order until one is
// removed (removal moves the last entry into the gap). No lock: the owner
// serialises its use.
#pragma once

struct CxPropListItem {
    char* key;    // owned
    char* value;  // owned
};

// Owned by its user and zero-initialised by it.
struct CxPropList {
    int count;
    int capacity;
    CxPropListItem* items;
};

// Walks a list: the list and the index of the current entry.
struct CxPropListIter {
    CxPropList* list;  // NULL once the iteration ended
    int index;
};

// Copies key and value in: a new entry at the end, or the value of the key
// replaced. 0 for NULL arguments or short memory.
char CxPropListPutStr(CxPropList* list, const char* key, const char* value);
// The list's own value text, or NULL with *found 0 (found may be NULL).
const char* CxPropListPeekStr(CxPropList* list, const char* key, char* found);
// A copy of the value (free with KubMemoryFree), or NULL with *found 0.
char* CxPropListCopyStr(CxPropList* list, const char* key, char* found);
char CxPropListHasKey(CxPropList* list, const char* key);
// Frees the entry and moves the last one into its place; 0 when absent.
char CxPropListRemove(CxPropList* list, const char* key);
// Frees every entry and the array; the list is empty and can be reused.
void CxPropListDiscard(CxPropList* list);

CxPropListIter CxPropListIterator(CxPropList* list);
char CxPropListIterHasNext(const CxPropListIter* iter);
void CxPropListIterNext(CxPropListIter* iter);
const char* CxPropListIterPeekKey(const CxPropListIter* iter);
const char* CxPropListIterPeekVal(const CxPropListIter* iter);
char* CxPropListIterCopyKey(const CxPropListIter* iter);
char* CxPropListIterCopyVal(const CxPropListIter* iter);

// Makes room for n more entries; 1 when there is room.
char cxPropListHasCapacity(CxPropList* list, int n);
// Index of the key, -1 when absent.
int cxPropListFindKey(CxPropList* list, const char* key);
