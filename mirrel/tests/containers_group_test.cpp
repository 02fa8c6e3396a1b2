// The group containers: sets in insertion order, holding objects by reference
// or strings by copy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "containers_fakes.h"
#include "cxcontainers_intl.h"
#include "kubmemory.h"

namespace {

using fakes::asObject;
using fakes::Counted;
using GroupTest = fakes::Hooks;

// The stored elements in order, read from the nodes without handing out.
std::vector<DmrObject*> members(DmrListenerGroup* g) {
    // Reading the element pointer takes no reference, so calling this does not disturb the counts
    // under test. The pointers are borrowed from the group.
    std::vector<DmrObject*> out;
    for (auto* n = dmrIntlListenerGroupIterator(g); n != nullptr; n = n->next) out.push_back(n->element);
    return out;
}

// A record starts with one reference, the test's own, so a count of 2 means that the group holds
// exactly one and 3 that a caller has been handed another.
TEST_F(GroupTest, ListenerGroupHoldsOneReferencePerMember) {
    Counted a, b;
    DmrListenerGroup* g = DmrAllocListenerGroup();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(DmrListenerGroupAdd(g, asObject(&a)), 1);
    EXPECT_EQ(DmrListenerGroupAdd(g, asObject(&b)), 1);
    EXPECT_EQ(a.refs, 2);
    // A member already held is refused and not counted again.
    EXPECT_EQ(DmrListenerGroupAdd(g, asObject(&a)), 0);
    EXPECT_EQ(a.refs, 2);
    EXPECT_EQ(members(g), (std::vector<DmrObject*>{asObject(&a), asObject(&b)}));

    // Handing out acquires for the caller.
    auto* it = DmrListenerGroupIterator(g);
    DmrObject* got = DmrListenerGroupIterGet(it);
    EXPECT_EQ(got, asObject(&a));
    EXPECT_EQ(a.refs, 3);
    // The reference handed out is the caller's to give back. Without this the count would stand at
    // 2 after the removal below, not at 1.
    fakes::release(fakes::counted(got));
    EXPECT_EQ(DmrListenerGroupGetLink(g, asObject(&b)), it->next);
    EXPECT_EQ(b.refs, 2) << "GetLink hands out nothing";

    EXPECT_EQ(DmrListenerGroupRem(g, asObject(&a)), 1);
    EXPECT_EQ(a.refs, 1);
    // Removing a member that is gone must not release it a second time; the fake's release would
    // report that as taking the test's own reference.
    EXPECT_EQ(DmrListenerGroupRem(g, asObject(&a)), 0);
    EXPECT_EQ(a.refs, 1);

    // Only b is still a member, and freeing the group gives up the reference held for it.
    DmrFreeListenerGroup(g);
    EXPECT_EQ(b.refs, 1);
    EXPECT_EQ(b.acquires, b.releases);
}

TEST_F(GroupTest, NullArgumentsChangeNothing) {
    Counted a;
    DmrListenerGroup* g = dmrIntlAllocListenerGroup();
    EXPECT_EQ(dmrIntlListenerGroupAdd(nullptr, asObject(&a)), 0);
    EXPECT_EQ(dmrIntlListenerGroupAdd(g, nullptr), 0);
    EXPECT_EQ(dmrIntlListenerGroupRem(g, nullptr), 0);
    EXPECT_EQ(dmrIntlListenerGroupRem(nullptr, asObject(&a)), 0);
    EXPECT_EQ(dmrIntlListenerGroupIterator(nullptr), nullptr);
    // An empty group has no first node, so its iterator is null, just as for a missing group. The
    // null node is also the end of a walk, which is why the iterator calls below have to accept
    // it.
    EXPECT_EQ(dmrIntlListenerGroupIterator(g), nullptr);
    EXPECT_EQ(dmrIntlListenerGroupIterHasNext(nullptr), 0);
    EXPECT_EQ(dmrIntlListenerGroupIterGet(nullptr), nullptr);
    EXPECT_EQ(dmrIntlListenerGroupIterNext(nullptr), nullptr);
    EXPECT_EQ(dmrIntlListenerGroupIterRem(nullptr), nullptr);
    EXPECT_EQ(DmrListenerGroupGetLink(nullptr, asObject(&a)), nullptr);
    EXPECT_EQ(DmrListenerGroupGetLink(g, nullptr), nullptr);
    // The refused calls must not have acquired the record on their way out.
    EXPECT_EQ(a.refs, 1);
    dmrIntlFreeListenerGroup(g);
    dmrIntlFreeListenerGroup(nullptr);
    DmrFreeStringGroup(nullptr);
}

TEST_F(GroupTest, IterRemReturnsTheFollowingNode) {
    Counted a, b, c;
    DmrListenerGroup* g = dmrIntlAllocListenerGroup();
    for (Counted* x : {&a, &b, &c}) ASSERT_EQ(dmrIntlListenerGroupAdd(g, asObject(x)), 1);
    auto* first = dmrIntlListenerGroupIterator(g);
    // Taken before any removal, while the links from the first node still lead to it.
    auto* third = first->next->next;
    EXPECT_EQ(dmrIntlListenerGroupIterRem(third), nullptr);  // the last node
    EXPECT_EQ(c.refs, 1);
    // The return value is what lets a loop go on after a removal, because the removed node can no
    // longer be asked for its successor.
    auto* second = dmrIntlListenerGroupIterRem(first);
    EXPECT_EQ(a.refs, 1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->element, asObject(&b));
    EXPECT_EQ(g->head, second);
    // The tail had to move back when the third node went, and the head forward when the first did,
    // so both now name the one node left.
    EXPECT_EQ(g->tail, second);
    EXPECT_EQ(dmrIntlListenerGroupIterRem(second), nullptr);
    EXPECT_EQ(g->head, nullptr);
    // An emptied group must clear both ends; a stale tail would make a later addition link to a
    // removed node.
    EXPECT_EQ(g->tail, nullptr);
    EXPECT_EQ(b.refs, 1);
    dmrIntlFreeListenerGroup(g);
}

TEST_F(GroupTest, StringGroupCopiesAndRefusesDuplicates) {
    DmrStringGroup* g = DmrAllocStringGroup();
    // An array and not a literal, because the text is overwritten below.
    char name[] = "mirrel.handler";
    EXPECT_EQ(DmrStringGroupAdd(g, name), 1);
    EXPECT_EQ(DmrStringGroupAdd(g, "mirrel.handler"), 0);
    EXPECT_EQ(DmrStringGroupAdd(g, "Mirrel.handler"), 1) << "comparison is exact";
    name[0] = 'X';  // the group holds its own copy
    auto* it = DmrStringGroupIterator(g);
    char* got = DmrStringGroupIterGet(it);
    EXPECT_STREQ(got, "mirrel.handler");
    EXPECT_NE(got, it->element) << "handed out as a fresh copy";
    // The copy is the caller's to free; the group keeps its own text, which the lookups and
    // removals below still find.
    KubMemoryFree(got);
    EXPECT_NE(DmrStringGroupGetLink(g, "Mirrel.handler"), nullptr);
    // Removal goes by the text, not the address: this literal is not the array that was added.
    EXPECT_EQ(DmrStringGroupRem(g, "mirrel.handler"), 1);
    EXPECT_EQ(DmrStringGroupRem(g, "mirrel.handler"), 0);
    // The spelling with the capital letter is still a member.
    EXPECT_EQ(DmrStringGroupIterHasNext(DmrStringGroupIterator(g)), 1);
    DmrFreeStringGroup(g);
}

// A long string group answers through its index: duplicates stay refused,
// and the texts with a prefix come in the group's order, as a walk gives
// them, also after removals and additions.
TEST_F(GroupTest, LongStringGroupFindsPrefixesInOrder) {
    DmrStringGroup* g = dmrIntlAllocStringGroup();
    // A plain list that receives the same additions and removals. It serves as the reference for
    // both membership and order.
    std::vector<std::string> model;
    auto add = [&](const std::string& s) {
        // A failed ASSERT leaves only this lambda, so a refused text is not entered in the model
        // either.
        ASSERT_EQ(dmrIntlStringGroupAdd(g, s.c_str()), 1) << s;
        model.push_back(s);
    };
    // Counting down makes the insertion order differ from the sorted one, so an index that
    // returned its matches in sorted order would be caught.
    for (int i = 59; i >= 0; --i) add("a.b" + std::to_string(i));
    add("a.b");
    add("a.c");
    // The last character takes two bytes in UTF-8. The prefix list below has an entry that stops
    // after the first of them, so matching must go by bytes, not characters.
    add("a.b\xc3\xa9");
    add("a");
    // Takes out 20 of the 60 numbered texts from all over the group, each after checking that a
    // second copy is refused while it is still held.
    for (int i = 0; i < 60; i += 3) {
        const std::string s = "a.b" + std::to_string(i);
        EXPECT_EQ(dmrIntlStringGroupAdd(g, s.c_str()), 0) << "no duplicates";
        ASSERT_EQ(dmrIntlStringGroupRem(g, s.c_str()), 1);
        std::erase(model, s);
    }
    add("a.b3");  // back, at the end
    add("a.b.c");
    // For "a.b1" the expected texts are those numbered 19, 17, 16, 14, 13, 11, 10 and 1, in that
    // order, since 18, 15 and 12 were removed. The empty prefix matches the whole group and "b"
    // matches nothing.
    for (const char* prefix : {"a.b", "a.b1", "a.b.", "a.", "", "b", "a.b\xc3"}) {
        std::vector<std::string> expected, got;
        for (const std::string& s : model)
            if (s.starts_with(prefix)) expected.push_back(s);
        for (DmrStringGroupNode* n : dmrIntlStringGroupWithPrefix(g, prefix)) got.emplace_back(n->element);
        EXPECT_EQ(got, expected) << prefix;
    }
    std::vector<std::string> all;
    for (auto* n = dmrIntlStringGroupIterator(g); n != nullptr; n = n->next) all.emplace_back(n->element);
    // The plain walk must agree with the model too: 64 texts added, 20 removed and 2 added again
    // leave 46, the last two at the end.
    EXPECT_EQ(all, model);
    dmrIntlFreeStringGroup(g);
}

}  // namespace
