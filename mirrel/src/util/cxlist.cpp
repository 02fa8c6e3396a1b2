// The list containers: DmrParmList and DmrStringList.
#include "cxcontainer_impl.h"

// Copy and Append come as an internal form and a locked public one. GetIndex and RemLink go
// straight to the template, so their caller must keep other threads off the list, and for GetIndex
// as long as the stored element is in use. The sort runs wholly inside dmrWithAPILock, comparator
// calls included, so a slow comparator holds up other users of the API lock.
#define CXC_DEFINE_LIST(Name, Policy)                                                                    \
    using Name##Impl = cxc::List<Dmr##Name, Dmr##Name##Node, cxc::Policy>;                               \
    using Name##In = cxc::Policy::In;                                                                    \
    CXC_DEFINE_SEQUENCE(Name, Name##Impl, Policy)                                                        \
    Dmr##Name* dmrIntlCopy##Name(Dmr##Name* l) { return Name##Impl::copy(l); }                           \
    int dmrIntl##Name##Append(Dmr##Name* l, Name##In e) { return Name##Impl::appendCopy(l, e); }         \
    cxc::Policy::Stored* Dmr##Name##GetIndex(Dmr##Name* l, int i) { return Name##Impl::getIndex(l, i); } \
    void Dmr##Name##RemLink(Dmr##Name* l, Dmr##Name##Node* n) { Name##Impl::remLink(l, n); }             \
    void DmrSort##Name(Dmr##Name* l, DmrListComparator c) {                                              \
        dmrWithAPILock([&] { Name##Impl::sort(l, c); });                                                 \
    }                                                                                                    \
    CXC_LOCKED(Dmr##Name*, nullptr, DmrCopy##Name, dmrIntlCopy##Name, (Dmr##Name * l), (l))              \
    CXC_LOCKED(int, 0, Dmr##Name##Append, dmrIntl##Name##Append, (Dmr##Name * l, Name##In e), (l, e))

// This also defines the alias ParmListImpl, which dmrIntlEmptyParmList below needs.
CXC_DEFINE_LIST(ParmList, ParmElements)
CXC_DEFINE_LIST(StringList, StringElements)

void dmrIntlEmptyParmList(DmrParmList* l) { ParmListImpl::clear(l); }
