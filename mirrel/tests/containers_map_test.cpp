// The map containers: string keys in first-put order, values acquired,
// copied or lent out according to the instance.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "containers_fakes.h"
#include "cxcontainers_intl.h"
#include "cxmutex.h"
#include "kubmemory.h"

namespace {

using fakes::asCfg;
using fakes::asClass;
using fakes::asObject;
using fakes::Counted;
using MapTest = fakes::Hooks;

// Gives the map's pairs in iteration order. Keys and values come out as copies and are freed once
// they are in the vector. A NULL value is written as "(null)" so that it can be compared, which
// means a stored text "(null)" would look the same.
std::vector<std::pair<std::string, std::string>> entries(DmrStringToStringMap* m) {
    std::vector<std::pair<std::string, std::string>> out;
    // HasNext is asked about the node in hand and not about the one after it: it is true while n
    // is a node that can be read. Read the other way, the loop would leave out the last entry.
    for (auto* n = DmrStringToStringMapIterator(m); DmrStringToStringMapIterHasNext(n);
         n = DmrStringToStringMapIterNext(n)) {
        char* k = DmrStringToStringMapIterGetKey(n);
        char* v = DmrStringToStringMapIterGetVal(n);
        out.emplace_back(k, v != nullptr ? v : "(null)");
        KubMemoryFree(k);
        KubMemoryFree(v);
    }
    return out;
}

TEST_F(MapTest, StringMapKeepsFirstPutOrderAndExactKeys) {
    DmrStringToStringMap* m = DmrAllocStringToStringMap();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(DmrStringToStringMapPut(m, "fileName", "trace.log"), 1);
    // This key differs from the first in case alone and still makes an entry of its own.
    EXPECT_EQ(DmrStringToStringMapPut(m, "FileName", "other.log"), 1);
    EXPECT_EQ(DmrStringToStringMapPut(m, "maxFiles", "6"), 1);
    EXPECT_EQ(DmrStringToStringMapPut(m, "fileName", "msg.log"), 1);  // replaced in place
    EXPECT_EQ(entries(m), (std::vector<std::pair<std::string, std::string>>{
                              {"fileName", "msg.log"}, {"FileName", "other.log"}, {"maxFiles", "6"}}));

    char* v = DmrStringToStringMapGet(m, "maxFiles");
    EXPECT_STREQ(v, "6");
    KubMemoryFree(v);
    EXPECT_EQ(DmrStringToStringMapGet(m, "maxfiles"), nullptr);
    EXPECT_EQ(DmrStringToStringMapGet(m, nullptr), nullptr);
    EXPECT_EQ(DmrStringToStringMapPut(m, nullptr, "x"), 0);
    EXPECT_EQ(DmrStringToStringMapPut(nullptr, "k", "x"), 0);

    DmrStringToStringMapRem(m, "FileName");
    // Removing a key that is not there changes nothing.
    DmrStringToStringMapRem(m, "absent");
    EXPECT_EQ(DmrStringToStringMapHasKey(m, "FileName"), 0);
    DmrStringToStringMap* dup = DmrCopyStringToStringMap(m);
    EXPECT_EQ(entries(dup), entries(m));
    DmrFreeStringToStringMap(dup);
    DmrFreeStringToStringMap(m);
    DmrFreeStringToStringMap(nullptr);
}

// Long enough that lookups go through the index kept beside the list: puts,
// replacements, removals and puts again must leave the same order and
// contents as a plain list of pairs, the copy included.
TEST_F(MapTest, LongMapKeepsOrderThroughChurn) {
    using Entries = std::vector<std::pair<std::string, std::string>>;
    DmrStringToStringMap* m = DmrAllocStringToStringMap();
    // The model is a plain vector that takes the same operations as the map. Any difference in
    // order or contents shows in the comparisons below.
    Entries model;
    // Puts into the map and the model alike: a known key gets its value replaced where it stands,
    // a new one goes to the end. The ASSERT leaves this lambda and not the test, so after a failed
    // put the model stays without the entry.
    auto put = [&](const std::string& k, const std::string& v) {
        ASSERT_EQ(DmrStringToStringMapPut(m, k.c_str(), v.c_str()), 1);
        for (auto& e : model) {
            if (e.first == k) {
                e.second = v;
                return;
            }
        }
        model.emplace_back(k, v);
    };
    auto rem = [&](const std::string& k) {
        DmrStringToStringMapRem(m, k.c_str());
        std::erase_if(model, [&](const auto& e) { return e.first == k; });
    };
    // This fills keys 0 to 299, while the loop below draws from 0 to 399. So it also meets keys
    // that were never put, and its puts can add new ones as well as replace.
    for (int i = 0; i < 300; ++i) put("agentLogger.comp" + std::to_string(i), std::to_string(i));
    unsigned seed = 7;
    for (int step = 0; step < 2000; ++step) {
        // A fixed seed and unsigned arithmetic, which wraps by definition, give the same run of
        // operations each time. The key and the operation come from the higher bits, because the
        // low bits of such a generator repeat after a short period.
        seed = seed * 1103515245u + 12345u;
        const std::string k = "agentLogger.comp" + std::to_string((seed >> 8) % 400);
        switch ((seed >> 20) % 3) {
            case 0:
                put(k, "v" + std::to_string(step));
                break;
            case 1:
                rem(k);
                break;
            default: {
                const bool inModel =
                    std::any_of(model.begin(), model.end(), [&](const auto& e) { return e.first == k; });
                EXPECT_EQ(DmrStringToStringMapHasKey(m, k.c_str()), inModel ? 1 : 0) << k;
            }
        }
    }
    EXPECT_EQ(entries(m), model);
    for (const auto& [k, v] : model) {
        char* got = DmrStringToStringMapGet(m, k.c_str());
        EXPECT_STREQ(got, v.c_str());
        KubMemoryFree(got);
    }
    // The text that starts all the keys is not a key itself, so a lookup has to match the whole
    // key.
    EXPECT_EQ(DmrStringToStringMapGet(m, "agentLogger.comp"), nullptr);
    DmrStringToStringMap* dup = DmrCopyStringToStringMap(m);
    EXPECT_EQ(entries(dup), model);
    // This must be a copy of the key. A reference into the model would dangle as soon as rem
    // erases that entry, and put still needs the text.
    const std::string first = model.front().first;
    rem(first);
    put(first, "again");  // a key put again goes to the end
    EXPECT_EQ(entries(m), model);
    // The model lost one entry and gained one, so its size is again that of the copy, which was
    // made before both steps.
    EXPECT_EQ(entries(dup).size(), model.size());
    DmrFreeStringToStringMap(dup);
    DmrFreeStringToStringMap(m);
}

TEST_F(MapTest, NullValueIsStoredAndPresent) {
    DmrStringToStringMap* m = dmrIntlAllocStringToStringMap();
    EXPECT_EQ(dmrIntlStringToStringMapPut(m, "empty", nullptr), 1);
    // Get answers NULL both for a key that holds NULL and for a key that is absent. HasKey or
    // GetNode is what tells the two apart.
    EXPECT_EQ(dmrIntlStringToStringMapGet(m, "empty"), nullptr);
    EXPECT_EQ(dmrIntlStringToStringMapHasKey(m, "empty"), 1);
    EXPECT_EQ(dmrIntlStringToStringMapHasKey(m, "missing"), 0);
    auto* node = dmrIntlStringToStringMapGetNode(m, "empty");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->value, nullptr);
    EXPECT_EQ(dmrIntlStringToStringMapIterGetVal(node), nullptr);
    DmrStringToStringMap* dup = dmrIntlCopyStringToStringMap(m);
    EXPECT_EQ(dmrIntlStringToStringMapHasKey(dup, "empty"), 1);
    dmrIntlFreeStringToStringMap(dup);
    dmrIntlFreeStringToStringMap(m);
}

TEST_F(MapTest, PuttingTheHeldValueAgainKeepsIt) {
    DmrStringToStringMap* m = dmrIntlAllocStringToStringMap();
    dmrIntlStringToStringMapPut(m, "k", "value");
    auto* node = dmrIntlStringToStringMapGetNode(m, "k");
    // The new value is the very text the map already holds. The put has to copy it before it frees
    // the old one, or it would read freed memory.
    EXPECT_EQ(dmrIntlStringToStringMapPut(m, "k", node->value), 1);
    EXPECT_STREQ(node->value, "value");
    dmrIntlFreeStringToStringMap(m);

    Counted object;
    DmrStringToObjMap* objects = dmrIntlAllocStringToObjMap();
    dmrIntlStringToObjMapPut(objects, "mirrel.errorLogger", asObject(&object));
    // The same rule for counted objects: the count ends at 2, one for the test and one for the
    // map. Releasing the old reference before taking the new one could destroy an object that the
    // map alone was holding.
    EXPECT_EQ(dmrIntlStringToObjMapPut(objects, "mirrel.errorLogger", asObject(&object)), 1);
    EXPECT_EQ(object.refs, 2);
    dmrIntlFreeStringToObjMap(objects);
    EXPECT_EQ(object.refs, 1);
}

TEST_F(MapTest, ObjectMapCountsEveryReference) {
    // A Counted begins with one reference, the test's own. That is why the count is 2 after a put
    // and has to be back at 1 at the end.
    Counted a, b, replacement;
    DmrStringToObjMap* m = DmrAllocStringToObjMap();
    EXPECT_EQ(DmrStringToObjMapPut(m, "a", asObject(&a)), 1);
    EXPECT_EQ(DmrStringToObjMapPut(m, "b", asObject(&b)), 1);
    EXPECT_EQ(a.refs, 2);

    // Get adds a reference for the caller: one of the test, one of the map and one of got make 3.
    // The caller has to release it, as the next lines do, and the iterator's Get follows the same
    // rule.
    DmrObject* got = DmrStringToObjMapGet(m, "a");
    EXPECT_EQ(got, asObject(&a));
    EXPECT_EQ(a.refs, 3);
    fakes::release(&a);
    got = DmrStringToObjMapIterGetVal(DmrStringToObjMapIterator(m));
    EXPECT_EQ(a.refs, 3);
    fakes::release(fakes::counted(got));

    DmrStringToObjMap* dup = DmrCopyStringToObjMap(m);
    // The count was back at 2, and the copied map holds a reference of its own to each object, so
    // both stand at 3 until the copy is freed.
    EXPECT_EQ(a.refs, 3);
    EXPECT_EQ(b.refs, 3);
    DmrFreeStringToObjMap(dup);

    // Replacing lets the old value go and holds the new one.
    EXPECT_EQ(DmrStringToObjMapPut(m, "b", asObject(&replacement)), 1);
    EXPECT_EQ(b.refs, 1);
    EXPECT_EQ(replacement.refs, 2);
    DmrStringToObjMapRem(m, "a");
    EXPECT_EQ(a.refs, 1);

    DmrFreeStringToObjMap(m);
    EXPECT_EQ(replacement.refs, 1);
    // Besides the final counts, acquires and releases have to balance for all three objects, the
    // replaced and the removed one included.
    for (Counted* c : {&a, &b, &replacement}) EXPECT_EQ(c->acquires, c->releases);
}

TEST_F(MapTest, ConfigurationMapCountsReferences) {
    Counted cfg;
    DmrStringToObjCfgMap* m = dmrIntlAllocStringToObjCfgMap();
    dmrIntlStringToObjCfgMapPut(m, "mirrel.trace", asCfg(&cfg));
    DmrObjCfg* got = dmrIntlStringToObjCfgMapGet(m, "mirrel.trace");
    // One reference of the test, one of the map and one from Get. The release below brings it to 2
    // and removing the node to 1.
    EXPECT_EQ(cfg.refs, 3);
    fakes::release(fakes::counted(got));
    dmrIntlStringToObjCfgMapRemNode(m, dmrIntlStringToObjCfgMapGetNode(m, "mirrel.trace"));
    EXPECT_EQ(cfg.refs, 1);
    EXPECT_EQ(m->head, nullptr);
    dmrIntlFreeStringToObjCfgMap(m);
}

// The class map stores bare pointers: put, Get, iteration and free neither acquire nor release.
// Whoever fills the map has to keep the class alive for as long as the map or a borrower may use
// it.
TEST_F(MapTest, ClassMapLendsWithoutCounting) {
    Counted cls;
    DmrStringToObjClassMap* m = DmrAllocStringToObjClassMap();
    DmrStringToObjClassMapPut(m, "dmr_basiclogger", asClass(&cls));
    EXPECT_EQ(DmrStringToObjClassMapGet(m, "dmr_basiclogger"), asClass(&cls));
    EXPECT_EQ(DmrStringToObjClassMapIterGetVal(DmrStringToObjClassMapIterator(m)), asClass(&cls));
    DmrFreeStringToObjClassMap(m);
    EXPECT_EQ(cls.refs, 1);
    EXPECT_EQ(cls.acquires + cls.releases, 0);
}

// A release that comes back into the map, as destroying an object removes it
// from the registry that held it.
DmrStringToObjMap* reentered = nullptr;

TEST_F(MapTest, ReleaseMayReenterTheMap) {
    // The lambdas capture nothing and get no argument for the map, so the release reaches it
    // through the namespace-scope pointer.
    dmrIntlSetObjectRefHooks([](DmrObject* o) { return asObject(fakes::acquire(fakes::counted(o))); },
                             [](DmrObject* o) {
                                 fakes::release(fakes::counted(o));
                                 // Releasing "second" comes through here again and asks for the
                                 // same key. The entry therefore has to be out of the map before
                                 // its value is released, or the calls would not end.
                                 dmrIntlStringToObjMapRem(reentered, "second");
                             });
    Counted first, second;
    // The pointer is set before the first put, since any release from then on goes through it.
    reentered = dmrIntlAllocStringToObjMap();
    dmrIntlStringToObjMapPut(reentered, "first", asObject(&first));
    dmrIntlStringToObjMapPut(reentered, "second", asObject(&second));
    // Freeing the map releases "first", and that release removes "second" while the free is still
    // under way. Both counts must end at 1: 0 would mean that a value was released twice, 2 that
    // it was forgotten.
    dmrIntlFreeStringToObjMap(reentered);
    EXPECT_EQ(first.refs, 1);
    EXPECT_EQ(second.refs, 1);
    reentered = nullptr;
}

TEST_F(MapTest, PublicFormsLeaveTheApiLockFree) {
    DmrStringToStringMap* m = DmrAllocStringToStringMap();
    DmrStringToStringMapPut(m, "k", "v");
    DmrFreeStringToStringMap(m);
    EXPECT_EQ(dmrAPIMutexExists(), 1);
    // A public form that returned without giving the lock back would make the destroy report
    // another status. The map is already freed at this point, so no further map call needs the
    // lock.
    EXPECT_EQ(dmrAPIMutexDestroy().status, '-') << "the lock is not held";
}

TEST_F(MapTest, ThreadedPublicFormsSerialise) {
    DmrStringToStringMap* m = DmrAllocStringToStringMap();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop goes on changing t while the
        // threads run.
        threads.emplace_back([m, t] {
            const std::string own = "key" + std::to_string(t);
            for (int i = 0; i < 500; ++i) {
                DmrStringToStringMapPut(m, own.c_str(), std::to_string(i).c_str());
                DmrStringToStringMapPut(m, "shared", own.c_str());
                // Get returns a copy owned by this thread, so it stays valid when another thread
                // replaces the value right after the call.
                KubMemoryFree(DmrStringToStringMapGet(m, "shared"));
                // The own key is removed after even rounds. The last round is 499, which is odd,
                // so each own key survives with the text "499", as checked below. The shared key
                // is not removed by any thread.
                if (i % 2 == 0) DmrStringToStringMapRem(m, own.c_str());
            }
        });
    }
    // All threads must have ended before the map is read for the final checks and then freed.
    for (auto& t : threads) t.join();
    EXPECT_EQ(DmrStringToStringMapHasKey(m, "shared"), 1);
    for (int t = 0; t < 4; ++t) {
        char* v = DmrStringToStringMapGet(m, ("key" + std::to_string(t)).c_str());
        EXPECT_STREQ(v, "499");
        KubMemoryFree(v);
    }
    DmrFreeStringToStringMap(m);
}

}  // namespace
