// The list containers: DmrParmList and DmrStringList.
#include "cxcontainer_impl.h"

#define CXC_DEFINE_LIST(Name, Policy)                                                                             \
    using Name##Impl = cxc::List<Dmr##Name, Dmr##Name##Node, cxc::Policy>;                                        \
    using Name##In = cxc::Policy::In;                                                                             \
    using Name##Elem = cxc::Policy::Stored;                                                                       \
    Dmr##Name* dmrIntlAlloc##Name() { return cxc::allocZeroed<Dmr##Name>(); }                                     \
    Dmr##Name* dmrIntlCopy##Name(Dmr##Name* l) { return Name##Impl::copy(l); }                                    \
    void dmrIntlFree##Name(Dmr##Name* l) { Name##Impl::free(l); }                                                 \
    int dmrIntl##Name##Append(Dmr##Name* l, Name##In e) { return Name##Impl::appendCopy(l, e); }                  \
    Dmr##Name##Node* dmrIntl##Name##Iterator(Dmr##Name* l) { return cxc::first(l); }                              \
    int dmrIntl##Name##IterHasNext(Dmr##Name##Node* n) { return cxc::hasNext(n); }                                \
    Name##Elem* dmrIntl##Name##IterGet(Dmr##Name##Node* n) { return Name##Impl::get(n); }                         \
    Dmr##Name##Node* dmrIntl##Name##IterRem(Dmr##Name##Node* n) { return Name##Impl::iterRem(n); }                \
    Dmr##Name##Node* dmrIntl##Name##IterNext(Dmr##Name##Node* n) { return cxc::next(n); }                         \
    Dmr##Name##Node* Dmr##Name##GetLink(Dmr##Name* l, Name##In e) { return Name##Impl::find(l, e); }              \
    Name##Elem* Dmr##Name##GetIndex(Dmr##Name* l, int index) { return Name##Impl::getIndex(l, index); }           \
    void Dmr##Name##RemLink(Dmr##Name* l, Dmr##Name##Node* n) { Name##Impl::remLink(l, n); }                      \
    void DmrSort##Name(Dmr##Name* l, DmrListComparator c) {                                                       \
        dmrWithAPILock([&] { Name##Impl::sort(l, c); });                                                          \
    }                                                                                                             \
    CXC_LOCKED(Dmr##Name*, nullptr, DmrAlloc##Name, dmrIntlAlloc##Name, (), ())                                   \
    CXC_LOCKED(Dmr##Name*, nullptr, DmrCopy##Name, dmrIntlCopy##Name, (Dmr##Name * l), (l))                       \
    CXC_LOCKED_VOID(DmrFree##Name, dmrIntlFree##Name, (Dmr##Name * l), (l))                                       \
    CXC_LOCKED(int, 0, Dmr##Name##Append, dmrIntl##Name##Append, (Dmr##Name * l, Name##In e), (l, e))             \
    CXC_LOCKED(Dmr##Name##Node*, nullptr, Dmr##Name##Iterator, dmrIntl##Name##Iterator, (Dmr##Name * l), (l))     \
    CXC_LOCKED(int, 0, Dmr##Name##IterHasNext, dmrIntl##Name##IterHasNext, (Dmr##Name##Node * n), (n))            \
    CXC_LOCKED(Name##Elem*, nullptr, Dmr##Name##IterGet, dmrIntl##Name##IterGet, (Dmr##Name##Node * n), (n))      \
    CXC_LOCKED(Dmr##Name##Node*, nullptr, Dmr##Name##IterRem, dmrIntl##Name##IterRem, (Dmr##Name##Node * n), (n)) \
    CXC_LOCKED(Dmr##Name##Node*, nullptr, Dmr##Name##IterNext, dmrIntl##Name##IterNext, (Dmr##Name##Node * n), (n))

CXC_DEFINE_LIST(ParmList, ParmElements)
CXC_DEFINE_LIST(StringList, StringElements)
