// The map containers: string keys to configurations, classes, objects and strings.
#include "cxcontainer_impl.h"

// Generates string-keyed map functions by macro: one expansion ties a map record and its node
// record to a cxc::Map instance. The policy fixes the type a put takes (In) and the type a get
// returns a pointer to (Stored). The dmrIntl functions forward to that instance and expect the API
// lock to be held, while the CXC_LOCKED lines pair them with the public Dmr names. GetNode and
// RemNode get only a dmrIntl form in this macro, so they are for code that already holds the lock.
#define CXC_DEFINE_MAP(Name, Policy)                                                                              \
    using Name##Impl = cxc::Map<Dmr##Name, Dmr##Name##Node, cxc::Policy>;                                         \
    using Name##In = cxc::Policy::In;                                                                             \
    using Name##Val = cxc::Policy::Stored;                                                                        \
    CXC_DEFINE_COMMON(Name, Name##Impl)                                                                           \
    Dmr##Name* dmrIntlCopy##Name(Dmr##Name* m) { return Name##Impl::copy(m); }                                    \
    int dmrIntl##Name##Put(Dmr##Name* m, const char* k, Name##In v) { return Name##Impl::put(m, k, v); }          \
    Name##Val* dmrIntl##Name##Get(Dmr##Name* m, const char* k) { return Name##Impl::get(m, k); }                  \
    void dmrIntl##Name##Rem(Dmr##Name* m, const char* k) { Name##Impl::rem(m, k); }                               \
    int dmrIntl##Name##HasKey(Dmr##Name* m, const char* k) { return Name##Impl::hasKey(m, k); }                   \
    char* dmrIntl##Name##IterGetKey(Dmr##Name##Node* n) { return Name##Impl::iterGetKey(n); }                     \
    Name##Val* dmrIntl##Name##IterGetVal(Dmr##Name##Node* n) { return Name##Impl::iterGetVal(n); }                \
    Dmr##Name##Node* dmrIntl##Name##GetNode(Dmr##Name* m, const char* k) { return Name##Impl::getNode(m, k); }    \
    void dmrIntl##Name##RemNode(Dmr##Name* m, Dmr##Name##Node* n) { Name##Impl::remNode(m, n); }                  \
    CXC_LOCKED(Dmr##Name*, nullptr, DmrCopy##Name, dmrIntlCopy##Name, (Dmr##Name * m), (m))                       \
    CXC_LOCKED(int, 0, Dmr##Name##Put, dmrIntl##Name##Put, (Dmr##Name * m, const char* k, Name##In v), (m, k, v)) \
    CXC_LOCKED(Name##Val*, nullptr, Dmr##Name##Get, dmrIntl##Name##Get, (Dmr##Name * m, const char* k), (m, k))   \
    CXC_LOCKED_VOID(Dmr##Name##Rem, dmrIntl##Name##Rem, (Dmr##Name * m, const char* k), (m, k))                   \
    CXC_LOCKED(int, 0, Dmr##Name##HasKey, dmrIntl##Name##HasKey, (Dmr##Name * m, const char* k), (m, k))          \
    CXC_LOCKED(char*, nullptr, Dmr##Name##IterGetKey, dmrIntl##Name##IterGetKey, (Dmr##Name##Node * n), (n))      \
    CXC_LOCKED(Name##Val*, nullptr, Dmr##Name##IterGetVal, dmrIntl##Name##IterGetVal, (Dmr##Name##Node * n), (n))

// The name is pasted into each function, so this line yields dmrIntlStringToObjCfgMapPut and
// DmrStringToObjCfgMapPut among others; the map and node records must carry matching names.
CXC_DEFINE_MAP(StringToObjCfgMap, ObjCfgElements)
CXC_DEFINE_MAP(StringToObjClassMap, ClassElements)
CXC_DEFINE_MAP(StringToObjMap, ObjectElements)
CXC_DEFINE_MAP(StringToStringMap, StringElements)

void dmrIntlEmptyStringToStringMap(DmrStringToStringMap* m) { StringToStringMapImpl::clear(m); }

// Hands back the very pointer it got, with no copy and no count taken, so the result is not a
// second class to free.
DmrObjClass* dmrReturnObjClass(DmrObjClass* objClass) { return objClass; }

// Leaves the class untouched, so passing one here does not end its life.
void dmrIgnoreObjClass(DmrObjClass* /*objClass*/) {}
