// The group containers: DmrListenerGroup and DmrStringGroup.
#include "cxcontainer_impl.h"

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
