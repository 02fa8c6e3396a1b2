// Counting stand-ins for the records the containers hold: objects and
// configurations with a reference count, parameters with a live-copy count.
// The hooks check every count, so a container that acquires or releases one
// time too many shows up as a wrong count, and one that forgets a copy shows
// up under LeakSanitizer.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "cxcontainers_intl.h"
#include "cxobjref.h"

namespace fakes {

struct Counted {
    int refs = 1;  // the test's own reference
    int acquires = 0;
    int releases = 0;
};

inline DmrObject* asObject(Counted* c) { return reinterpret_cast<DmrObject*>(c); }
inline DmrObjCfg* asCfg(Counted* c) { return reinterpret_cast<DmrObjCfg*>(c); }
inline DmrObjClass* asClass(Counted* c) { return reinterpret_cast<DmrObjClass*>(c); }
template <class T>
Counted* counted(T* p) {
    return reinterpret_cast<Counted*>(p);
}

inline Counted* acquire(Counted* c) {
    EXPECT_GT(c->refs, 0) << "acquire of a dead record";
    ++c->refs;
    ++c->acquires;
    return c;
}

inline void release(Counted* c) {
    EXPECT_GT(c->refs, 1) << "a container released the test's own reference";
    --c->refs;
    ++c->releases;
}

struct Parm {
    int tag;
    std::string text;
};

inline int liveParms = 0;

inline Parm* asFake(DmrParm* p) { return reinterpret_cast<Parm*>(p); }
inline DmrParm* asParm(Parm* p) { return reinterpret_cast<DmrParm*>(p); }

// Installs the counting hooks for one test and removes them afterwards.
class Hooks : public testing::Test {
protected:
    void SetUp() override {
        liveParms = 0;
        dmrIntlSetObjectRefHooks([](DmrObject* o) { return asObject(acquire(counted(o))); },
                                 [](DmrObject* o) { release(counted(o)); });
        dmrIntlSetObjCfgRefHooks([](DmrObjCfg* c) { return asCfg(acquire(counted(c))); },
                                 [](DmrObjCfg* c) { release(counted(c)); });
        dmrIntlSetParmHooks(
            [](DmrParm* p) {
                ++liveParms;
                return asParm(new Parm(*asFake(p)));
            },
            [](DmrParm* p) {
                --liveParms;
                delete asFake(p);
            },
            [](DmrParm* a, DmrParm* b) { return asFake(a)->tag == asFake(b)->tag && asFake(a)->text == asFake(b)->text ? 1 : 0; });
    }
    void TearDown() override {
        EXPECT_EQ(liveParms, 0) << "parameter copies left behind";
        dmrIntlSetObjectRefHooks(nullptr, nullptr);
        dmrIntlSetObjCfgRefHooks(nullptr, nullptr);
        dmrIntlSetParmHooks(nullptr, nullptr, nullptr);
    }
};

}  // namespace fakes
