// The log manager: the registry of object configurations, their tree by
// dotted names, and the application of a configuration and its ancestors to
// a new object.
#include <string>
#include <vector>

#include "cxmutex.h"
#include "dmrintl.h"
#include "kubmemory.h"
#include "kubstring.h"

namespace {

// The map holds the records and the group their names. dmrIntlLogMgrAddCfg and dmrIntlLogMgrRemCfg
// change both, and the internal functions rely on the API lock to keep them in step.
DmrStringToObjCfgMap* DMR_TK_CFG_DATA = nullptr;
DmrStringGroup* DMR_TK_CFG_NAMES = nullptr;
char DMR_TK_LOG_MGR_INITIALIZED = 0;

// The root is only a name here: dmrIntlLogMgrGetCfg returns NULL for it, so it has no properties
// to apply.
constexpr const char* ROOT = "/";
// Bounds the ancestors applied to one object (a hand-set parent could loop).
constexpr int MAX_APPLY_DEPTH = 256;

// NULL counts as the root, so a parent name that could not be copied simply ends the climb.
bool isRoot(const char* name) { return name == nullptr || KubStringCmp(name, ROOT) == 0; }

// Applies the configuration of name and its ancestors, root-most first.
bool applyCfg(DmrObject* object, const char* name, int depth) {
    // A missing configuration is created by this lookup, so applying an unknown "a.b.c" registers
    // it empty and still brings in what "a.b" or "a" define. The reference gained is released on
    // both ways out.
    DmrObjCfg* cfg = dmrIntlLogMgrGetCfg(name);
    if (cfg == nullptr || object == nullptr) {
        dmrIntlReleaseObjCfg(cfg);
        return false;
    }
    char* parentName = dmrLogMgrGetParentConfigName(cfg);
    // Ancestors go first so that nearer values overwrite farther ones: for "a.b.c" the order is
    // "a", "a.b", "a.b.c". Depth starts at 0, so at most 257 configurations are applied. The
    // result is ignored, as an ancestor that fails must not stop the object's own properties.
    if (!isRoot(parentName) && depth < MAX_APPLY_DEPTH) applyCfg(object, parentName, depth + 1);
    KubMemoryFree(parentName);
    for (DmrStringToStringMapNode* node = dmrIntlStringToStringMapIterator(cfg->props); node != nullptr;
         node = node->next) {
        dmrIntlSetObjProp(object, node->key, node->value);
    }
    dmrIntlReleaseObjCfg(cfg);
    return true;
}

}  // namespace

char dmrInitLogMgr() {
    if (DMR_TK_LOG_MGR_INITIALIZED != 0) return 1;
    // The hooks must be in place before the map takes its first record, since the containers count
    // their references through them.
    dmrInstallContainerHooks();
    DMR_TK_CFG_DATA = dmrIntlAllocStringToObjCfgMap();
    DMR_TK_CFG_NAMES = dmrIntlAllocStringGroup();
    if (DMR_TK_CFG_DATA == nullptr || DMR_TK_CFG_NAMES == nullptr) {
        // One of the two may have been made, so the close function gives it back and leaves the
        // state ready for another attempt.
        dmrCloseLogMgr();
        return 0;
    }
    DMR_TK_LOG_MGR_INITIALIZED = 1;
    return 1;
}

void dmrCloseLogMgr() {
    dmrIntlFreeStringToObjCfgMap(DMR_TK_CFG_DATA);
    dmrIntlFreeStringGroup(DMR_TK_CFG_NAMES);
    // Cleared pointers make a later dmrIntlLogMgrAddCfg return at once and let dmrInitLogMgr start
    // afresh.
    DMR_TK_CFG_DATA = nullptr;
    DMR_TK_CFG_NAMES = nullptr;
    DMR_TK_LOG_MGR_INITIALIZED = 0;
}

// The caller owns the returned copy and must free it. A stored parent name is returned as it is,
// without a check that it is still registered.
char* dmrLogMgrGetParentConfigName(DmrObjCfg* cfg) {
    if (cfg == nullptr) return nullptr;
    if (cfg->parentName != nullptr) return KubStringDup(cfg->parentName);
    std::string prefix = cfg->name;
    // Cuts one dotted part per round and stops at the nearest registered name: "a.b.c" tries
    // "a.b", then "a". A name without a dot skips the loop.
    for (size_t dot = prefix.rfind('.'); dot != std::string::npos; dot = prefix.rfind('.')) {
        prefix.resize(dot);
        if (dmrIntlStringToObjCfgMapHasKey(DMR_TK_CFG_DATA, prefix.c_str()) == 1) {
            char* copy = KubStringDup(prefix.c_str());
            if (copy != nullptr) {
                KubMemoryFree(cfg->parentName);
                // The record gets its own copy, because the other one goes to the caller.
                cfg->parentName = KubStringDup(copy);
            }
            return copy;
        }
    }
    // The root is not stored in the record, so an ancestor registered later is still found by the
    // next call.
    return KubStringDup(ROOT);
}

char dmrIntlLogMgrHasCfg(const char* name) {
    return dmrIntlStringToObjCfgMapHasKey(DMR_TK_CFG_DATA, name) == 1 ? 1 : 0;
}

void dmrIntlLogMgrAddCfg(DmrObjCfg* cfg) {
    // A name already registered keeps its first record; the new one is ignored without a message.
    if (cfg == nullptr || DMR_TK_CFG_DATA == nullptr || dmrIntlLogMgrHasCfg(cfg->name) == 1) return;
    // Nothing else has changed yet, so a failed put leaves the tree and the names as they were.
    if (dmrIntlStringToObjCfgMapPut(DMR_TK_CFG_DATA, cfg->name, cfg) == 0) return;
    char* parentName = dmrLogMgrGetParentConfigName(cfg);
    DmrObjCfg* parent = isRoot(parentName) ? nullptr : dmrIntlStringToObjCfgMapGet(DMR_TK_CFG_DATA, parentName);
    KubMemoryFree(parentName);
    if (parent != nullptr) {
        dmrIntlObjCfgSetParent(cfg, parent);
        // Children of the parent that lie below the new configuration move to it.
        const std::string below = std::string(cfg->name) + ".";
        // With "a" as parent of "a.b.c", adding "a.b" searches for "a.b." and moves "a.b.c" but
        // not "a.bc". The names are copied first because the moves change the group being
        // searched.
        std::vector<std::string> moving;
        for (DmrStringGroupNode* node : dmrIntlStringGroupWithPrefix(parent->children, below.c_str()))
            moving.emplace_back(node->element);
        for (const std::string& name : moving) {
            DmrObjCfg* child = dmrIntlStringToObjCfgMapGet(DMR_TK_CFG_DATA, name.c_str());
            // A child name without a record has nothing to move, so it is only dropped from the
            // parent's list.
            if (child == nullptr) {
                dmrIntlStringGroupRem(parent->children, name.c_str());
                continue;
            }
            dmrIntlObjCfgRemChild(parent, child);
            dmrIntlObjCfgAddChild(cfg, child);
            dmrIntlReleaseObjCfg(child);
        }
        dmrIntlObjCfgAddChild(parent, cfg);
        dmrIntlReleaseObjCfg(parent);
    }
    dmrIntlStringGroupAdd(DMR_TK_CFG_NAMES, cfg->name);
}

void dmrIntlLogMgrRemCfg(DmrObjCfg* cfg) {
    if (cfg == nullptr || dmrIntlLogMgrHasCfg(cfg->name) == 0) return;
    // The caller's reference keeps the record alive through the move.
    dmrIntlAcquireObjCfg(cfg);
    // Taken out of the map before the children move, so that a lookup by name no longer finds it.
    dmrIntlStringToObjCfgMapRem(DMR_TK_CFG_DATA, cfg->name);
    DmrObjCfg* parent =
        cfg->parentName != nullptr ? dmrIntlStringToObjCfgMapGet(DMR_TK_CFG_DATA, cfg->parentName) : nullptr;
    if (parent != nullptr) {
        dmrIntlObjCfgRemChild(parent, cfg);
        // Copied for the same reason as when adding: the loop below empties the group these nodes
        // belong to.
        std::vector<std::string> children;
        for (DmrStringGroupNode* node = dmrIntlStringGroupIterator(cfg->children); node != nullptr;
             node = node->next) {
            children.emplace_back(node->element);
        }
        // The children move up one step: with "a", "a.b" and "a.b.c", removing "a.b" puts "a.b.c"
        // under "a".
        for (const std::string& name : children) {
            dmrIntlStringGroupRem(cfg->children, name.c_str());
            DmrObjCfg* child = dmrIntlStringToObjCfgMapGet(DMR_TK_CFG_DATA, name.c_str());
            dmrIntlObjCfgAddChild(parent, child);
            dmrIntlReleaseObjCfg(child);
        }
        dmrIntlReleaseObjCfg(parent);
    }
    dmrIntlStringGroupRem(DMR_TK_CFG_NAMES, cfg->name);
    dmrIntlReleaseObjCfg(cfg);
}

void dmrIntlLogMgrUpdateCfg(DmrObjCfg* cfg) {
    if (cfg == nullptr || dmrIntlLogMgrHasCfg(cfg->name) == 0) return;
    // Removal gives up the registry's reference, which could be the last one; this one carries the
    // record over to the add, which links it into the tree again.
    dmrIntlAcquireObjCfg(cfg);
    dmrIntlLogMgrRemCfg(cfg);
    dmrIntlLogMgrAddCfg(cfg);
    dmrIntlReleaseObjCfg(cfg);
}

// A lookup that creates: use dmrIntlLogMgrHasCfg to ask without registering anything. The caller
// must release the result. NULL comes back only for the root, a NULL name or a failed allocation.
DmrObjCfg* dmrIntlLogMgrGetCfg(const char* name) {
    if (isRoot(name)) return nullptr;
    if (DmrObjCfg* cfg = dmrIntlStringToObjCfgMapGet(DMR_TK_CFG_DATA, name)) return cfg;
    DmrObjCfg* cfg = dmrIntlAllocObjCfg(name);
    dmrIntlLogMgrAddCfg(cfg);
    return cfg;
}

DmrStringGroupNode* dmrIntlLogMgrConfigNames() { return dmrIntlStringGroupIterator(DMR_TK_CFG_NAMES); }

// Gives 0 for a NULL object, the root name or a configuration that could not be made.
char dmrIntlLogMgrApplyCfg(DmrObject* object, const char* name) { return applyCfg(object, name, 0) ? 1 : 0; }

char dmrLogMgrAddCfgFromFile(const char* objectName, const char* propertyName, const char* text) {
    if (objectName == nullptr || propertyName == nullptr || text == nullptr || objectName[0] == '\0' ||
        propertyName[0] == '\0') {
        return 0;
    }
    // Must be asked before the lookup, which would create the record. Only a record made by this
    // call is marked as coming from a file; later properties of the same object find it present
    // and leave the mark alone.
    const bool existed = dmrIntlLogMgrHasCfg(objectName) == 1;
    DmrObjCfg* cfg = dmrIntlLogMgrGetCfg(objectName);
    if (cfg == nullptr) return 0;
    dmrIntlSetObjCfgProp(cfg, propertyName, text);
    if (!existed) cfg->fromFile = 1;
    dmrIntlReleaseObjCfg(cfg);
    return 1;
}

// ---- Public forms ----

DmrObjCfg* DmrLogMgrGetCfg(const char* name) {
    // The value before the lambda is what callers get when the lock is not available. Code already
    // running under the lock must use the internal twins instead.
    return dmrWithAPILock<DmrObjCfg*>(nullptr, [&] { return dmrIntlLogMgrGetCfg(name); });
}
char DmrLogMgrHasCfg(const char* name) {
    return dmrWithAPILock<char>(0, [&] { return dmrIntlLogMgrHasCfg(name); });
}
void DmrLogMgrAddCfg(DmrObjCfg* cfg) {
    dmrWithAPILock([&] { dmrIntlLogMgrAddCfg(cfg); });
}
void DmrLogMgrRemCfg(DmrObjCfg* cfg) {
    dmrWithAPILock([&] { dmrIntlLogMgrRemCfg(cfg); });
}
void DmrLogMgrUpdateCfg(DmrObjCfg* cfg) {
    dmrWithAPILock([&] { dmrIntlLogMgrUpdateCfg(cfg); });
}
DmrStringGroupNode* DmrLogMgrConfigNames() {
    return dmrWithAPILock<DmrStringGroupNode*>(nullptr, dmrIntlLogMgrConfigNames);
}
char DmrLogMgrApplyCfg(DmrObject* object, const char* name) {
    return dmrWithAPILock<char>(0, [&] { return dmrIntlLogMgrApplyCfg(object, name); });
}
