// The group containers: DmrListenerGroup and DmrStringGroup.
#include "cxcontainer_impl.h"

#define CXC_DEFINE_GROUP(Name, Policy)                                                                            \
    using Name##Impl = cxc::Group<Dmr##Name, Dmr##Name##Node, cxc::Policy>;                                       \
    using Name##In = cxc::Policy::In;                                                                             \
    using Name##Elem = cxc::Policy::Stored;                                                                       \
    Dmr##Name* dmrIntlAlloc##Name() { return cxc::allocZeroed<Dmr##Name>(); }                                     \
    void dmrIntlFree##Name(Dmr##Name* g) { Name##Impl::free(g); }                                                 \
    int dmrIntl##Name##Add(Dmr##Name* g, Name##In e) { return Name##Impl::add(g, e); }                            \
    int dmrIntl##Name##Rem(Dmr##Name* g, Name##In e) { return Name##Impl::rem(g, e); }                            \
    Dmr##Name##Node* dmrIntl##Name##Iterator(Dmr##Name* g) { return cxc::first(g); }                              \
    int dmrIntl##Name##IterHasNext(Dmr##Name##Node* n) { return cxc::hasNext(n); }                                \
    Name##Elem* dmrIntl##Name##IterGet(Dmr##Name##Node* n) { return Name##Impl::get(n); }                         \
    Dmr##Name##Node* dmrIntl##Name##IterRem(Dmr##Name##Node* n) { return Name##Impl::iterRem(n); }                \
    Dmr##Name##Node* dmrIntl##Name##IterNext(Dmr##Name##Node* n) { return cxc::next(n); }                         \
    Dmr##Name##Node* Dmr##Name##GetLink(Dmr##Name* g, Name##In e) { return Name##Impl::find(g, e); }              \
    CXC_LOCKED(Dmr##Name*, nullptr, DmrAlloc##Name, dmrIntlAlloc##Name, (), ())                                   \
    CXC_LOCKED_VOID(DmrFree##Name, dmrIntlFree##Name, (Dmr##Name * g), (g))                                       \
    CXC_LOCKED(int, 0, Dmr##Name##Add, dmrIntl##Name##Add, (Dmr##Name * g, Name##In e), (g, e))                   \
    CXC_LOCKED(int, 0, Dmr##Name##Rem, dmrIntl##Name##Rem, (Dmr##Name * g, Name##In e), (g, e))                   \
    CXC_LOCKED(Dmr##Name##Node*, nullptr, Dmr##Name##Iterator, dmrIntl##Name##Iterator, (Dmr##Name * g), (g))     \
    CXC_LOCKED(int, 0, Dmr##Name##IterHasNext, dmrIntl##Name##IterHasNext, (Dmr##Name##Node * n), (n))            \
    CXC_LOCKED(Name##Elem*, nullptr, Dmr##Name##IterGet, dmrIntl##Name##IterGet, (Dmr##Name##Node * n), (n))      \
    CXC_LOCKED(Dmr##Name##Node*, nullptr, Dmr##Name##IterRem, dmrIntl##Name##IterRem, (Dmr##Name##Node * n), (n)) \
    CXC_LOCKED(Dmr##Name##Node*, nullptr, Dmr##Name##IterNext, dmrIntl##Name##IterNext, (Dmr##Name##Node * n), (n))

CXC_DEFINE_GROUP(ListenerGroup, ObjectElements)
CXC_DEFINE_GROUP(StringGroup, StringElements)
