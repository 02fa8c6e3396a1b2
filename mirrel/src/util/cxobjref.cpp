// Hooks through which the containers count, copy and compare the records
// of other parts of the toolkit.
#include "cxobjref.h"

#include <atomic>

namespace {

// Holds the process-wide function pointers through which the counting, copying and comparing of
// records is passed to their owners. The setters store them; the cx functions load one and call
// it, or use a fallback while it is null.
std::atomic<DmrObjectAcquireFn> objectAcquire{nullptr};
std::atomic<DmrObjectReleaseFn> objectRelease{nullptr};
std::atomic<DmrObjCfgAcquireFn> cfgAcquire{nullptr};
std::atomic<DmrObjCfgReleaseFn> cfgRelease{nullptr};
std::atomic<DmrParmCopyFn> parmCopy{nullptr};
std::atomic<DmrParmFreeFn> parmFree{nullptr};
std::atomic<DmrParmCmpFn> parmCmp{nullptr};

}  // namespace

void dmrIntlSetObjectRefHooks(DmrObjectAcquireFn acquire, DmrObjectReleaseFn release) {
    objectAcquire.store(acquire);
    objectRelease.store(release);
}

void dmrIntlSetObjCfgRefHooks(DmrObjCfgAcquireFn acquire, DmrObjCfgReleaseFn release) {
    cfgAcquire.store(acquire);
    cfgRelease.store(release);
}

void dmrIntlSetParmHooks(DmrParmCopyFn copy, DmrParmFreeFn free, DmrParmCmpFn compare) {
    parmCopy.store(copy);
    parmFree.store(free);
    parmCmp.store(compare);
}

DmrObject* cxAcquireObject(DmrObject* object) {
    // Loaded once into a local, so the null test and the call use the same pointer even if a
    // setter runs in between.
    auto* acquire = objectAcquire.load();
    return acquire != nullptr ? acquire(object) : object;
}

void cxReleaseObject(DmrObject* object) {
    if (auto* release = objectRelease.load()) release(object);
}

DmrObjCfg* cxAcquireObjCfg(DmrObjCfg* cfg) {
    auto* acquire = cfgAcquire.load();
    return acquire != nullptr ? acquire(cfg) : cfg;
}

void cxReleaseObjCfg(DmrObjCfg* cfg) {
    if (auto* release = cfgRelease.load()) release(cfg);
}

DmrParm* cxCopyParm(DmrParm* parm) {
    auto* copy = parmCopy.load();
    // Without a hook the result is NULL rather than the caller's own pointer, which would
    // otherwise end up with two owners.
    return copy != nullptr ? copy(parm) : nullptr;
}

void cxFreeParm(DmrParm* parm) {
    if (auto* free = parmFree.load()) free(parm);
}

int cxCmpParms(DmrParm* a, DmrParm* b) {
    auto* compare = parmCmp.load();
    // Without a hook only the very same record counts as equal.
    return compare != nullptr ? compare(a, b) : (a == b ? 1 : 0);
}
