// Object configurations: named, reference-counted property sets arranged in
// a tree by their dotted names, with inherited lookup through the ancestors.
#include "cxmutex.h"
#include "dmrintl.h"
#include "kubmemory.h"
#include "kubstring.h"

namespace {

// Bounds a walk up the parents, which a parent set by hand could make circular.
constexpr int MAX_CFG_DEPTH = 256;

void replaceParentName(DmrObjCfg* cfg, const char* name) {
    char* copy = KubStringDup(name);
    if (copy == nullptr && name != nullptr) return;
    KubMemoryFree(cfg->parentName);
    cfg->parentName = copy;
}

DmrStringToStringMap* propsOf(DmrObjCfg* cfg) {
    if (cfg != nullptr && cfg->props == nullptr) cfg->props = dmrIntlAllocStringToStringMap();
    return cfg != nullptr ? cfg->props : nullptr;
}

// Reads the inherited text and converts it, under the lock.
template <class T>
T getTyped(DmrObjCfg* cfg, const char* name, char* found, T (*convert)(const char*, char*)) {
    if (found != nullptr) *found = 0;
    return dmrWithAPILock<T>(T{}, [&] {
        char* text = dmrIntlGetInheritedObjCfgProp(cfg, name, nullptr);
        const T value = convert(text, found);
        KubMemoryFree(text);
        return value;
    });
}

template <class T>
void setTyped(DmrObjCfg* cfg, const char* name, T value, void (*put)(DmrStringToStringMap*, const char*, T)) {
    dmrWithAPILock([&] {
        if (cfg != nullptr && name != nullptr) put(propsOf(cfg), name, value);
    });
}

}  // namespace

DmrObjCfg* dmrIntlAllocObjCfg(const char* name) {
    if (name == nullptr) return nullptr;
    dmrInstallContainerHooks();
    auto* cfg = static_cast<DmrObjCfg*>(KubMemoryCalloc(1, sizeof(DmrObjCfg)));
    if (cfg == nullptr) return nullptr;
    cfg->name = KubStringDup(name);
    if (cfg->name == nullptr) {
        KubMemoryFree(cfg);
        return nullptr;
    }
    cfg->refCount = 1;
    return cfg;
}

DmrObjCfg* dmrIntlAcquireObjCfg(DmrObjCfg* cfg) {
    if (cfg != nullptr) ++cfg->refCount;
    return cfg;
}

void dmrIntlReleaseObjCfg(DmrObjCfg* cfg) {
    if (cfg == nullptr || --cfg->refCount > 0) return;
    KubMemoryFree(cfg->name);
    KubMemoryFree(cfg->parentName);
    dmrIntlFreeStringGroup(cfg->children);
    dmrIntlFreeStringToStringMap(cfg->props);
    KubMemoryFree(cfg);
}

DmrObjCfg* dmrIntlObjCfgGetParent(DmrObjCfg* cfg) {
    if (cfg == nullptr || cfg->parentName == nullptr) return nullptr;
    return dmrIntlLogMgrGetCfg(cfg->parentName);
}

void dmrIntlObjCfgSetParent(DmrObjCfg* cfg, DmrObjCfg* parent) {
    if (cfg == nullptr || parent == nullptr || KubStringCmp(parent->name, cfg->parentName) == 0) return;
    replaceParentName(cfg, parent->name);
}

void dmrIntlObjCfgAddChild(DmrObjCfg* parent, DmrObjCfg* child) {
    if (parent == nullptr || child == nullptr) return;
    if (parent->children == nullptr) parent->children = dmrIntlAllocStringGroup();
    dmrIntlStringGroupAdd(parent->children, child->name);
    replaceParentName(child, parent->name);
}

void dmrIntlObjCfgRemChild(DmrObjCfg* parent, DmrObjCfg* child) {
    if (parent == nullptr || child == nullptr || parent->children == nullptr) return;
    dmrIntlStringGroupRem(parent->children, child->name);
    replaceParentName(child, nullptr);
}

char* dmrIntlGetInheritedObjCfgProp(DmrObjCfg* cfg, const char* name, char* found) {
    if (found != nullptr) *found = 0;
    if (cfg == nullptr || name == nullptr) return nullptr;
    DmrObjCfg* current = dmrIntlAcquireObjCfg(cfg);
    for (int depth = 0; current != nullptr && depth < MAX_CFG_DEPTH; ++depth) {
        if (dmrIntlStringToStringMapHasKey(current->props, name) == 1) {
            char* text = DmrGetMapProp(current->props, name, found);
            dmrIntlReleaseObjCfg(current);
            return text;
        }
        // The parent is searched for now when none is stored, so that a
        // configuration registered before its ancestors still inherits
        // from them.
        char* parentName = dmrLogMgrGetParentConfigName(current);
        DmrObjCfg* parent = KubStringCmp(parentName, "/") != 0 ? dmrIntlLogMgrGetCfg(parentName) : nullptr;
        KubMemoryFree(parentName);
        dmrIntlReleaseObjCfg(current);
        current = parent;
    }
    dmrIntlReleaseObjCfg(current);
    return nullptr;
}

void dmrIntlSetObjCfgProp(DmrObjCfg* cfg, const char* name, const char* text) {
    if (cfg != nullptr && name != nullptr) DmrSetMapProp(propsOf(cfg), name, text);
}

// ---- Public forms ----

DmrObjCfg* DmrAllocObjCfg(const char* name) {
    return dmrWithAPILock<DmrObjCfg*>(nullptr, [&] { return dmrIntlAllocObjCfg(name); });
}
DmrObjCfg* DmrAcquireObjCfg(DmrObjCfg* cfg) {
    return dmrWithAPILock<DmrObjCfg*>(nullptr, [&] { return dmrIntlAcquireObjCfg(cfg); });
}
void DmrReleaseObjCfg(DmrObjCfg* cfg) {
    dmrWithAPILock([&] { dmrIntlReleaseObjCfg(cfg); });
}
char* DmrObjCfgGetName(DmrObjCfg* cfg) {
    return dmrWithAPILock<char*>(nullptr, [&] { return cfg != nullptr ? KubStringDup(cfg->name) : nullptr; });
}
char DmrObjCfgIsFromFile(DmrObjCfg* cfg) {
    return dmrWithAPILock<char>(0, [&] { return cfg != nullptr ? cfg->fromFile : static_cast<char>(0); });
}
void DmrObjCfgSetFromFile(DmrObjCfg* cfg, char fromFile) {
    dmrWithAPILock([&] {
        if (cfg != nullptr) cfg->fromFile = fromFile;
    });
}
DmrObjCfg* DmrObjCfgGetParent(DmrObjCfg* cfg) {
    return dmrWithAPILock<DmrObjCfg*>(nullptr, [&] { return dmrIntlObjCfgGetParent(cfg); });
}
void DmrObjCfgSetParent(DmrObjCfg* cfg, DmrObjCfg* parent) {
    dmrWithAPILock([&] { dmrIntlObjCfgSetParent(cfg, parent); });
}
void DmrObjCfgAddChild(DmrObjCfg* parent, DmrObjCfg* child) {
    dmrWithAPILock([&] { dmrIntlObjCfgAddChild(parent, child); });
}
void DmrObjCfgRemChild(DmrObjCfg* parent, DmrObjCfg* child) {
    dmrWithAPILock([&] { dmrIntlObjCfgRemChild(parent, child); });
}
DmrStringGroupNode* DmrObjCfgChildrenNames(DmrObjCfg* cfg) {
    return dmrWithAPILock<DmrStringGroupNode*>(
        nullptr, [&] { return cfg != nullptr ? dmrIntlStringGroupIterator(cfg->children) : nullptr; });
}
char* DmrGetInheritedObjCfgProp(DmrObjCfg* cfg, const char* name, char* found) {
    if (found != nullptr) *found = 0;
    return dmrWithAPILock<char*>(nullptr, [&] { return dmrIntlGetInheritedObjCfgProp(cfg, name, found); });
}
char* DmrGetObjCfgProp(DmrObjCfg* cfg, const char* name, char* found) {
    return DmrGetInheritedObjCfgProp(cfg, name, found);
}
char DmrGetObjCfgPropBool(DmrObjCfg* cfg, const char* name, char* found) {
    return getTyped(cfg, name, found, dmrPropStrToBool);
}
int32_t DmrGetObjCfgPropInt(DmrObjCfg* cfg, const char* name, char* found) {
    return getTyped(cfg, name, found, dmrPropStrToInt32);
}
int64_t DmrGetObjCfgPropLong(DmrObjCfg* cfg, const char* name, char* found) {
    return getTyped(cfg, name, found, dmrPropStrToInt64);
}
float DmrGetObjCfgPropFloat(DmrObjCfg* cfg, const char* name, char* found) {
    return getTyped(cfg, name, found, dmrPropStrToFloat32);
}
double DmrGetObjCfgPropDouble(DmrObjCfg* cfg, const char* name, char* found) {
    return getTyped(cfg, name, found, dmrPropStrToFloat64);
}
void DmrSetObjCfgProp(DmrObjCfg* cfg, const char* name, const char* text) {
    dmrWithAPILock([&] { dmrIntlSetObjCfgProp(cfg, name, text); });
}
void DmrSetObjCfgPropBool(DmrObjCfg* cfg, const char* name, char value) {
    setTyped(cfg, name, value, DmrSetMapPropBool);
}
void DmrSetObjCfgPropInt(DmrObjCfg* cfg, const char* name, int32_t value) {
    setTyped(cfg, name, value, DmrSetMapPropInt);
}
void DmrSetObjCfgPropLong(DmrObjCfg* cfg, const char* name, int32_t value) {
    setTyped(cfg, name, value, DmrSetMapPropLong);
}
void DmrSetObjCfgPropFloat(DmrObjCfg* cfg, const char* name, float value) {
    setTyped(cfg, name, value, DmrSetMapPropFloat);
}
void DmrSetObjCfgPropDouble(DmrObjCfg* cfg, const char* name, double value) {
    setTyped(cfg, name, value, DmrSetMapPropDouble);
}
DmrStringToStringMapNode* DmrObjCfgProperties(DmrObjCfg* cfg) {
    return dmrWithAPILock<DmrStringToStringMapNode*>(
        nullptr, [&] { return cfg != nullptr ? dmrIntlStringToStringMapIterator(cfg->props) : nullptr; });
}
