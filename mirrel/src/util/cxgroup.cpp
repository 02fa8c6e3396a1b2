// The group containers: DmrListenerGroup and DmrStringGroup.
#include "cxcontainer_impl.h"

// The internal forms call the Group template directly, and CXC_LOCKED builds the public Add and
// Rem on top of them with 0 as the result when the lock is not had. Internal code must use the
// dmrIntl names.
#define CXC_DEFINE_GROUP(Name, Policy)                                                          \
    using Name##Impl = cxc::Group<Dmr##Name, Dmr##Name##Node, cxc::Policy>;                     \
    using Name##In = cxc::Policy::In;                                                           \
    CXC_DEFINE_SEQUENCE(Name, Name##Impl, Policy)                                               \
    int dmrIntl##Name##Add(Dmr##Name* g, Name##In e) { return Name##Impl::add(g, e); }          \
    int dmrIntl##Name##Rem(Dmr##Name* g, Name##In e) { return Name##Impl::rem(g, e); }          \
    CXC_LOCKED(int, 0, Dmr##Name##Add, dmrIntl##Name##Add, (Dmr##Name * g, Name##In e), (g, e)) \
    CXC_LOCKED(int, 0, Dmr##Name##Rem, dmrIntl##Name##Rem, (Dmr##Name * g, Name##In e), (g, e))

CXC_DEFINE_GROUP(ListenerGroup, ObjectElements)
CXC_DEFINE_GROUP(StringGroup, StringElements)

std::vector<DmrStringGroupNode*> dmrIntlStringGroupWithPrefix(DmrStringGroup* group, const char* prefix) {
    std::vector<DmrStringGroupNode*> found;
    if (group == nullptr || prefix == nullptr) return found;
    const std::string_view wanted(prefix);
    // Without an index the list is scanned, which already gives the group's order. substr stops at
    // the end of a short element, so "a" does not match "ab"; an empty prefix matches every node.
    if (group->index == nullptr) {
        for (DmrStringGroupNode* n = group->head; n != nullptr; n = n->next)
            if (std::string_view(n->element).substr(0, wanted.size()) == wanted) found.push_back(n);
        return found;
    }
    // The keys that begin with the prefix sort together, from the prefix on.
    std::vector<std::pair<uint64_t, DmrStringGroupNode*>> ranked;
    // For prefix "ab" and keys "aa", "ab", "abc", "b", the walk starts at "ab", takes "abc" and
    // stops at "b".
    auto& byKey = group->index->sorted;
    for (auto it = byKey.lower_bound(wanted); it != byKey.end() && it->first.substr(0, wanted.size()) == wanted; ++it)
        ranked.emplace_back(it->second.rank, static_cast<DmrStringGroupNode*>(it->second.node));
    // The walk yields nodes in key order; sorting by rank, the first of each pair, restores the
    // group's order.
    std::sort(ranked.begin(), ranked.end());
    for (const auto& entry : ranked) found.push_back(entry.second);
    return found;
}
