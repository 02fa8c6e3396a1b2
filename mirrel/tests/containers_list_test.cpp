// The list containers: counted sequences of copied strings and parameters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "containers_fakes.h"
#include "cxcontainers_intl.h"
#include "kubmemory.h"

namespace {

using fakes::asParm;
using fakes::Parm;
using ListTest = fakes::Hooks;

// Returns the list's texts front to back. The iterator's Get hands out a copy that the caller
// owns, so the text goes into a std::string first and is freed after that. A list without nodes
// gives an empty vector. An element must not be NULL here, as a std::string cannot be built from
// one.
std::vector<std::string> texts(DmrStringList* l) {
    std::vector<std::string> out;
    for (auto* n = dmrIntlStringListIterator(l); n != nullptr; n = dmrIntlStringListIterNext(n)) {
        char* s = dmrIntlStringListIterGet(n);
        out.emplace_back(s);
        KubMemoryFree(s);
    }
    return out;
}

TEST_F(ListTest, StringListKeepsDuplicatesAndIndexesStoredElements) {
    DmrStringList* l = DmrAllocStringList();
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(DmrStringListAppend(l, "DMR*"), 1);
    EXPECT_EQ(DmrStringListAppend(l, "DMR*"), 1);
    EXPECT_EQ(DmrStringListAppend(l, "QAM0001E"), 1);
    EXPECT_EQ(DmrStringListAppend(l, nullptr), 0);
    EXPECT_EQ(DmrStringListAppend(nullptr, "x"), 0);
    EXPECT_EQ(l->count, 3);

    EXPECT_EQ(DmrStringListGetIndex(l, -1), nullptr);
    EXPECT_EQ(DmrStringListGetIndex(l, 3), nullptr);
    EXPECT_EQ(DmrStringListGetIndex(nullptr, 0), nullptr);
    // Index 2 is the third of three elements, so it is the tail's. The pointer is borrowed from
    // the node and must not be freed here, unlike the copy taken below.
    char* stored = DmrStringListGetIndex(l, 2);
    EXPECT_EQ(stored, l->tail->element) << "GetIndex gives the stored element itself";
    char* copy = DmrStringListIterGet(l->tail);
    EXPECT_STREQ(copy, stored);
    EXPECT_NE(copy, stored) << "IterGet gives a copy";
    KubMemoryFree(copy);

    EXPECT_EQ(DmrStringListGetLink(l, "DMR*"), l->head) << "the first match wins";
    // Texts are compared with case, so "dmr*" does not find "DMR*".
    EXPECT_EQ(DmrStringListGetLink(l, "dmr*"), nullptr);

    DmrStringList* dup = DmrCopyStringList(l);
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ(dup->count, 3);
    EXPECT_EQ(texts(dup), texts(l));
    EXPECT_NE(dup->head->element, l->head->element);
    // The copy goes first and the original is read again afterwards, which works because the two
    // lists share no element.
    DmrFreeStringList(dup);
    EXPECT_EQ(DmrCopyStringList(nullptr), nullptr);

    // Removing through the iterator hands back the next node and keeps the count.
    auto* second = DmrStringListIterRem(l->head);
    // The list was "DMR*", "DMR*", "QAM0001E". With the old head gone, the node handed back is the
    // new head, the second "DMR*". Removing the tail next has no following node to give, hence
    // NULL, and one "DMR*" is left.
    EXPECT_EQ(second, l->head);
    EXPECT_EQ(l->count, 2);
    EXPECT_EQ(DmrStringListIterRem(l->tail), nullptr);
    EXPECT_EQ(l->count, 1);
    EXPECT_EQ(texts(l), (std::vector<std::string>{"DMR*"}));
    DmrFreeStringList(l);
}

// Compares in the qsort manner: the arguments point at the elements, which are themselves char
// pointers, so one dereference is needed before strcmp. Giving the arguments to strcmp directly
// would compare the bytes of the pointers.
int byText(const void* a, const void* b) {
    return std::strcmp(*static_cast<char* const*>(a), *static_cast<char* const*>(b));
}

TEST_F(ListTest, SortMovesElementsBetweenNodesThatStayInPlace) {
    DmrStringList* l = dmrIntlAllocStringList();
    for (const char* s : {"pear", "apple", "fig", "apple"}) dmrIntlStringListAppend(l, s);
    // Node addresses are noted before the sort and compared after it. The sort exchanges the
    // element pointers and leaves the links alone, so a node held across a sort stays in the list
    // but may show another text.
    std::vector<DmrStringListNode*> nodes;
    for (auto* n = l->head; n != nullptr; n = n->next) nodes.push_back(n);

    DmrSortStringList(l, byText);
    EXPECT_EQ(texts(l), (std::vector<std::string>{"apple", "apple", "fig", "pear"}));
    std::vector<DmrStringListNode*> after;
    for (auto* n = l->head; n != nullptr; n = n->next) after.push_back(n);
    EXPECT_EQ(after, nodes);

    // Without a comparison function or without a list the sort does nothing, and the order from
    // the first sort stays.
    DmrSortStringList(l, nullptr);
    DmrSortStringList(nullptr, byText);
    EXPECT_EQ(texts(l), (std::vector<std::string>{"apple", "apple", "fig", "pear"}));
    DmrStringList* empty = dmrIntlAllocStringList();
    DmrSortStringList(empty, byText);
    EXPECT_EQ(empty->head, nullptr);
    dmrIntlFreeStringList(empty);
    dmrIntlFreeStringList(l);
}

TEST_F(ListTest, RemLinkIgnoresNodesOfOtherLists) {
    DmrStringList* a = dmrIntlAllocStringList();
    DmrStringList* b = dmrIntlAllocStringList();
    dmrIntlStringListAppend(a, "a");
    dmrIntlStringListAppend(b, "b");
    // The node belongs to b. Unlinking it through a would spoil the counts and ends of both lists,
    // so membership is checked first and both counts stay 1.
    DmrStringListRemLink(a, b->head);
    DmrStringListRemLink(nullptr, a->head);
    DmrStringListRemLink(a, nullptr);
    EXPECT_EQ(a->count, 1);
    EXPECT_EQ(b->count, 1);
    // Removing the single node has to clear both head and tail. A tail left behind would point at
    // a freed node, and a later append would link to it.
    DmrStringListRemLink(a, a->head);
    EXPECT_EQ(a->count, 0);
    EXPECT_EQ(a->head, nullptr);
    EXPECT_EQ(a->tail, nullptr);
    dmrIntlFreeStringList(a);
    dmrIntlFreeStringList(b);
}

TEST_F(ListTest, ParmListCopiesInAndOut) {
    Parm first{507, "text"}, second{502, "7"};
    DmrParmList* l = DmrAllocParmList();
    EXPECT_EQ(DmrParmListAppend(l, asParm(&first)), 1);
    EXPECT_EQ(DmrParmListAppend(l, asParm(&second)), 1);
    // The two records on the stack are not counted, so 2 stands for the copies that the list made.
    EXPECT_EQ(fakes::liveParms, 2);
    first.text = "changed";  // the list holds copies

    DmrParm* got = DmrParmListIterGet(DmrParmListIterator(l));
    EXPECT_EQ(fakes::asFake(got)->text, "text");
    EXPECT_EQ(fakes::liveParms, 3);
    EXPECT_EQ(DmrParmListGetLink(l, got), l->head) << "found by value, not by pointer";
    // The fake hooks made this copy, so the test gives it up by hand: it lowers the counter and
    // deletes the record. Without the decrement the later totals of 4 and 0 would be off by one.
    fakes::liveParms--;
    delete fakes::asFake(got);

    DmrParmList* dup = DmrCopyParmList(l);
    EXPECT_EQ(dup->count, 2);
    // Two records in the first list and two in its copy make 4.
    EXPECT_EQ(fakes::liveParms, 4);
    DmrFreeParmList(dup);
    DmrFreeParmList(l);
    EXPECT_EQ(fakes::liveParms, 0);
}

// This is a plain TEST without the Hooks fixture, because the append has to run while no copy
// function is set. It relies on no earlier test leaving one behind. The append reports 0 and
// leaves the count at 0, so the list never holds a pointer to the caller's own record.
TEST(ParmListWithoutHooks, AppendFailsInsteadOfStoringAnUncopiedRecord) {
    Parm p{502, "1"};
    DmrParmList* l = dmrIntlAllocParmList();
    EXPECT_EQ(dmrIntlParmListAppend(l, asParm(&p)), 0);
    EXPECT_EQ(l->count, 0);
    dmrIntlFreeParmList(l);
}

}  // namespace
