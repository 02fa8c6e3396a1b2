// Object configurations: named, reference-counted property sets arranged in
// a tree by their dotted names, with inherited lookup through the ancestors.
#include "cxmutex.h"
#include "dmrintl.h"
#include "kubmemory.h"
#include "kubstring.h"

namespace {

// Bounds a walk up the parents, which a parent set by hand could make circular.
constexpr int MAX_CFG_DEPTH = 256;

// Keeps named property sets that inherit from one another. Parents and children are linked by
// name, not by pointer, so a parent is looked up in the log manager each time it is needed. Reads
// climb from a configuration through its ancestors until one has the key, and typed reads convert
// the text found; writes touch only the configuration's own map. The dmrIntl functions do the work
// without locking, and the public forms at the end run them through the API lock helpers.
// Reference counts decide when a configuration is freed.
void replaceParentName(DmrObjCfg* cfg, const char* name) {
    char* copy = KubStringDup(name);
    // A failed copy keeps the old parent, while a null name goes on and clears it.
    if (copy == nullptr && name != nullptr) return;
    // Freed only after the copy is made, so name may point at the old parent name itself.
    KubMemoryFree(cfg->parentName);
    cfg->parentName = copy;
}

DmrStringToStringMap* propsOf(DmrObjCfg* cfg) {
    // The map is created at the first write, so a configuration that only inherits has a null one.
    if (cfg != nullptr && cfg->props == nullptr) cfg->props = dmrIntlAllocStringToStringMap();
    return cfg != nullptr ? cfg->props : nullptr;
}

// Reads the inherited text and converts it.
template <class T>
T getTyped(DmrObjCfg* cfg, const char* name, char* found, T (*convert)(const char*, char*)) {
    // The lookup gets no found flag, so the flag is left to the converter, which is also handed
    // null when no ancestor has the key. The KubText frees the looked-up text after the
    // conversion.
    const KubText text(dmrIntlGetInheritedObjCfgProp(cfg, name, nullptr));
    return convert(text.get(), found);
}

// Writes to this configuration alone: a value set on "a.b" hides the one on "a" for "a.b" and its
// descendants and leaves "a" unchanged. A null configuration or name is ignored before a map is
// created.
template <class T>
void setTyped(DmrObjCfg* cfg, const char* name, T value, void (*put)(DmrStringToStringMap*, const char*, T)) {
    if (cfg != nullptr && name != nullptr) put(propsOf(cfg), name, value);
}

}  // namespace

DmrObjCfg* dmrIntlAllocObjCfg(const char* name) {
    if (name == nullptr) return nullptr;
    dmrInstallContainerHooks();
    // Zeroed memory means no parent, no children, no properties and not from a file. The owner
    // frees the block if copying the name fails below.
    KubOwned<DmrObjCfg> cfg(static_cast<DmrObjCfg*>(KubMemoryCalloc(1, sizeof(DmrObjCfg))));
    if (cfg == nullptr) return nullptr;
    cfg->name = KubStringDup(name);
    if (cfg->name == nullptr) return nullptr;
    // This first reference belongs to the caller, who gives it back with a release.
    cfg->refCount = 1;
    return cfg.release();
}

DmrObjCfg* dmrIntlAcquireObjCfg(DmrObjCfg* cfg) {
    if (cfg != nullptr) ++cfg->refCount;
    return cfg;
}

// Drops one reference and frees at zero: after an allocation and one acquire the count is 2, so
// the first release only lowers it to 1 and the second frees. The children group holds names, so
// the child configurations themselves are not released here.
void dmrIntlReleaseObjCfg(DmrObjCfg* cfg) {
    if (cfg == nullptr || --cfg->refCount > 0) return;
    KubMemoryFree(cfg->name);
    KubMemoryFree(cfg->parentName);
    dmrIntlFreeStringGroup(cfg->children);
    dmrIntlFreeStringToStringMap(cfg->props);
    KubMemoryFree(cfg);
}

// Uses only the stored parent name, unlike the inherited lookup, which can also search for one.
// That lookup releases each configuration the log manager gives it, so the caller here has a
// reference to give back as well.
DmrObjCfg* dmrIntlObjCfgGetParent(DmrObjCfg* cfg) {
    if (cfg == nullptr || cfg->parentName == nullptr) return nullptr;
    return dmrIntlLogMgrGetCfg(cfg->parentName);
}

// Changes only the child's side of the link; the parent's group of children is left alone. A null
// parent is ignored, so this cannot clear a link, which is what removing a child does.
void dmrIntlObjCfgSetParent(DmrObjCfg* cfg, DmrObjCfg* parent) {
    // A configuration is never its own parent.
    if (cfg == nullptr || parent == nullptr || KubStringCmp(parent->name, cfg->name) == 0 ||
        KubStringCmp(parent->name, cfg->parentName) == 0) {
        return;
    }
    replaceParentName(cfg, parent->name);
}

void dmrIntlObjCfgAddChild(DmrObjCfg* parent, DmrObjCfg* child) {
    if (parent == nullptr || child == nullptr) return;
    // Created with the first child, so a leaf has a null group.
    if (parent->children == nullptr) parent->children = dmrIntlAllocStringGroup();
    dmrIntlStringGroupAdd(parent->children, child->name);
    replaceParentName(child, parent->name);
}

// Without a children group nothing happens, and the child keeps its parent name. Otherwise the
// stored name is cleared, but the child can still inherit, because the lookup then searches for an
// ancestor.
void dmrIntlObjCfgRemChild(DmrObjCfg* parent, DmrObjCfg* child) {
    if (parent == nullptr || child == nullptr || parent->children == nullptr) return;
    dmrIntlStringGroupRem(parent->children, child->name);
    replaceParentName(child, nullptr);
}

// Returns the nearest value as text that the caller must free, or null. If "a.b.c" and "a.b" lack
// the key and "a" has it, the third round returns the value from "a". The found flag is zeroed
// before the argument checks, so it is defined on each way out.
char* dmrIntlGetInheritedObjCfgProp(DmrObjCfg* cfg, const char* name, char* found) {
    if (found != nullptr) *found = 0;
    if (cfg == nullptr || name == nullptr) return nullptr;
    // An extra reference on the start, so that the loop can release each configuration it leaves
    // in the same way, the caller's included.
    DmrObjCfg* current = dmrIntlAcquireObjCfg(cfg);
    for (int depth = 0; current != nullptr && depth < MAX_CFG_DEPTH; ++depth) {
        // The presence of the key ends the climb, not its content, so an empty value still hides
        // an ancestor's.
        if (dmrIntlStringToStringMapHasKey(current->props, name) == 1) {
            char* text = DmrGetMapProp(current->props, name, found);
            dmrIntlReleaseObjCfg(current);
            return text;
        }
        // The parent is searched for now when none is stored, so that a
        // configuration registered before its ancestors still inherits
        // from them.
        char* parentName = dmrLogMgrGetParentConfigName(current);
        // The climb stops below "/", whose properties are not consulted unless the walk began
        // there.
        DmrObjCfg* parent = KubStringCmp(parentName, "/") != 0 ? dmrIntlLogMgrGetCfg(parentName) : nullptr;
        KubMemoryFree(parentName);
        dmrIntlReleaseObjCfg(current);
        current = parent;
    }
    // Holds a configuration only when the depth limit ended the loop; its reference must still be
    // given back.
    dmrIntlReleaseObjCfg(current);
    return nullptr;
}

// Searches the ancestors too, so a caller cannot tell an own value from an inherited one.
char* dmrIntlGetObjCfgProp(DmrObjCfg* cfg, const char* name, char* found) {
    return dmrIntlGetInheritedObjCfgProp(cfg, name, found);
}
char dmrIntlGetObjCfgPropBool(DmrObjCfg* cfg, const char* name, char* found) {
    return getTyped(cfg, name, found, dmrPropStrToBool);
}
int32_t dmrIntlGetObjCfgPropInt(DmrObjCfg* cfg, const char* name, char* found) {
    return getTyped(cfg, name, found, dmrPropStrToInt32);
}
int64_t dmrIntlGetObjCfgPropLong(DmrObjCfg* cfg, const char* name, char* found) {
    return getTyped(cfg, name, found, dmrPropStrToInt64);
}
float dmrIntlGetObjCfgPropFloat(DmrObjCfg* cfg, const char* name, char* found) {
    return getTyped(cfg, name, found, dmrPropStrToFloat32);
}
double dmrIntlGetObjCfgPropDouble(DmrObjCfg* cfg, const char* name, char* found) {
    return getTyped(cfg, name, found, dmrPropStrToFloat64);
}

void dmrIntlSetObjCfgProp(DmrObjCfg* cfg, const char* name, const char* text) {
    setTyped(cfg, name, text, DmrSetMapProp);
}
void dmrIntlSetObjCfgPropBool(DmrObjCfg* cfg, const char* name, char value) {
    setTyped(cfg, name, value, DmrSetMapPropBool);
}
void dmrIntlSetObjCfgPropInt(DmrObjCfg* cfg, const char* name, int32_t value) {
    setTyped(cfg, name, value, DmrSetMapPropInt);
}
void dmrIntlSetObjCfgPropLong(DmrObjCfg* cfg, const char* name, int32_t value) {
    setTyped(cfg, name, value, DmrSetMapPropLong);
}
void dmrIntlSetObjCfgPropFloat(DmrObjCfg* cfg, const char* name, float value) {
    setTyped(cfg, name, value, DmrSetMapPropFloat);
}
void dmrIntlSetObjCfgPropDouble(DmrObjCfg* cfg, const char* name, double value) {
    setTyped(cfg, name, value, DmrSetMapPropDouble);
}

// Hands out a copy that the caller frees, so it stays valid after the configuration is released.
char* dmrIntlObjCfgGetName(DmrObjCfg* cfg) { return cfg != nullptr ? KubStringDup(cfg->name) : nullptr; }
char dmrIntlObjCfgIsFromFile(DmrObjCfg* cfg) { return cfg != nullptr ? cfg->fromFile : static_cast<char>(0); }
void dmrIntlObjCfgSetFromFile(DmrObjCfg* cfg, char fromFile) {
    if (cfg != nullptr) cfg->fromFile = fromFile;
}
DmrStringGroupNode* dmrIntlObjCfgChildrenNames(DmrObjCfg* cfg) {
    return cfg != nullptr ? dmrIntlStringGroupIterator(cfg->children) : nullptr;
}
DmrStringToStringMapNode* dmrIntlObjCfgProperties(DmrObjCfg* cfg) {
    return cfg != nullptr ? dmrIntlStringToStringMapIterator(cfg->props) : nullptr;
}

// ---- Public forms ----

DmrObjCfg* DmrAllocObjCfg(const char* name) {
    // The result type is spelled out because nullptr alone would not give the template a pointer
    // type.
    return dmrWithAPILock<DmrObjCfg*>(nullptr, [&] { return dmrIntlAllocObjCfg(name); });
}
DmrObjCfg* DmrAcquireObjCfg(DmrObjCfg* cfg) {
    return dmrWithAPILock<DmrObjCfg*>(nullptr, [&] { return dmrIntlAcquireObjCfg(cfg); });
}
void DmrReleaseObjCfg(DmrObjCfg* cfg) {
    // The count is lowered and the memory freed within one hold of the lock, so no other locked
    // call comes between them.
    dmrWithAPILock([&] { dmrIntlReleaseObjCfg(cfg); });
}
char* DmrObjCfgGetName(DmrObjCfg* cfg) {
    return dmrWithAPILock<char*>(nullptr, [&] { return dmrIntlObjCfgGetName(cfg); });
}
char DmrObjCfgIsFromFile(DmrObjCfg* cfg) {
    return dmrWithAPILock<char>(0, [&] { return dmrIntlObjCfgIsFromFile(cfg); });
}
void DmrObjCfgSetFromFile(DmrObjCfg* cfg, char fromFile) {
    dmrWithAPILock([&] { dmrIntlObjCfgSetFromFile(cfg, fromFile); });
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
    return dmrWithAPILock<DmrStringGroupNode*>(nullptr, [&] { return dmrIntlObjCfgChildrenNames(cfg); });
}
char* DmrGetInheritedObjCfgProp(DmrObjCfg* cfg, const char* name, char* found) {
    // The whole climb through the ancestors runs inside this one call, and the internal forms do
    // not call these public ones in turn.
    return dmrLockedPropGet(cfg, name, found, dmrIntlGetInheritedObjCfgProp);
}
char* DmrGetObjCfgProp(DmrObjCfg* cfg, const char* name, char* found) {
    return dmrLockedPropGet(cfg, name, found, dmrIntlGetObjCfgProp);
}
char DmrGetObjCfgPropBool(DmrObjCfg* cfg, const char* name, char* found) {
    return dmrLockedPropGet(cfg, name, found, dmrIntlGetObjCfgPropBool);
}
int32_t DmrGetObjCfgPropInt(DmrObjCfg* cfg, const char* name, char* found) {
    return dmrLockedPropGet(cfg, name, found, dmrIntlGetObjCfgPropInt);
}
int64_t DmrGetObjCfgPropLong(DmrObjCfg* cfg, const char* name, char* found) {
    return dmrLockedPropGet(cfg, name, found, dmrIntlGetObjCfgPropLong);
}
float DmrGetObjCfgPropFloat(DmrObjCfg* cfg, const char* name, char* found) {
    return dmrLockedPropGet(cfg, name, found, dmrIntlGetObjCfgPropFloat);
}
double DmrGetObjCfgPropDouble(DmrObjCfg* cfg, const char* name, char* found) {
    return dmrLockedPropGet(cfg, name, found, dmrIntlGetObjCfgPropDouble);
}
void DmrSetObjCfgProp(DmrObjCfg* cfg, const char* name, const char* text) {
    dmrLockedPropSet(cfg, name, text, dmrIntlSetObjCfgProp);
}
void DmrSetObjCfgPropBool(DmrObjCfg* cfg, const char* name, char value) {
    dmrLockedPropSet(cfg, name, value, dmrIntlSetObjCfgPropBool);
}
void DmrSetObjCfgPropInt(DmrObjCfg* cfg, const char* name, int32_t value) {
    dmrLockedPropSet(cfg, name, value, dmrIntlSetObjCfgPropInt);
}
void DmrSetObjCfgPropLong(DmrObjCfg* cfg, const char* name, int32_t value) {
    dmrLockedPropSet(cfg, name, value, dmrIntlSetObjCfgPropLong);
}
void DmrSetObjCfgPropFloat(DmrObjCfg* cfg, const char* name, float value) {
    dmrLockedPropSet(cfg, name, value, dmrIntlSetObjCfgPropFloat);
}
void DmrSetObjCfgPropDouble(DmrObjCfg* cfg, const char* name, double value) {
    dmrLockedPropSet(cfg, name, value, dmrIntlSetObjCfgPropDouble);
}
DmrStringToStringMapNode* DmrObjCfgProperties(DmrObjCfg* cfg) {
    // The lock covers only fetching the iterator; walking the nodes afterwards happens outside it.
    return dmrWithAPILock<DmrStringToStringMapNode*>(nullptr, [&] { return dmrIntlObjCfgProperties(cfg); });
}
