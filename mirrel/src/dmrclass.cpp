// The class registry: class records by name, the name lists per object type,
// the defaults that registration fills in, and the public registration calls.
// The built-in classes are listed in dmrclasstable.cpp.
#include "cxmutex.h"
#include "dmrclasstable.h"
#include "dmrintl.h"
#include "kubmemory.h"
#include "kubstring.h"

namespace {

// A null map means that the registry is not set up. The map and the four name lists are created
// together and freed together.
DmrStringToObjClassMap* DMR_TK_CLASSES = nullptr;
DmrStringGroup* DMR_TK_LOGGER_CLASSNAMES = nullptr;
DmrStringGroup* DMR_TK_FILTER_CLASSNAMES = nullptr;
DmrStringGroup* DMR_TK_HANDLER_CLASSNAMES = nullptr;
DmrStringGroup* DMR_TK_FORMATTER_CLASSNAMES = nullptr;

// Returns the address of the list pointer, not the list, so that setup and teardown can assign
// through it. A null result marks an unknown type, which dmrToolkitAddClassDef uses to refuse a
// record.
DmrStringGroup** namesOfType(uint32_t type) {
    switch (type) {
        case DMR_TYPE_LOGGER:
            return &DMR_TK_LOGGER_CLASSNAMES;
        case DMR_TYPE_FILTER:
            return &DMR_TK_FILTER_CLASSNAMES;
        case DMR_TYPE_HANDLER:
            return &DMR_TK_HANDLER_CLASSNAMES;
        case DMR_TYPE_FORMATTER:
            return &DMR_TK_FORMATTER_CLASSNAMES;
        default:
            return nullptr;
    }
}

template <class T>
T orDefault(T given, T fallback) {
    return given != nullptr ? given : fallback;
}

// Registers a filled record; frees it when it is refused.
char addOrFree(DmrObjClass* cls) {
    // A null record means that dmrInitObjectClass already failed and cleaned up, so there is
    // nothing to free. After a successful add the registry owns the record; after a refusal it
    // still belongs to this function.
    if (cls == nullptr) return 0;
    if (dmrToolkitAddClassDef(cls->name, cls) == 1) return 1;
    dmrFreeObjClass(cls);
    return 0;
}

DmrStringGroupNode* classNames(uint32_t type) {
    return dmrWithAPILock<DmrStringGroupNode*>(nullptr, [&] {
        // Setting up here lets a caller list the built-in classes even if nothing has been
        // registered yet.
        dmrToolkitInitObjClasses();
        // The four callers pass fixed object types, so namesOfType never gives null here.
        return dmrIntlStringGroupIterator(*namesOfType(type));
    });
}

}  // namespace

// A plain lookup: unlike dmrToolkitAddClassDef, it does not set up the registry first.
DmrObjClass* dmrToolkitGetClass(const char* name) { return dmrIntlStringToObjClassMapGet(DMR_TK_CLASSES, name); }

DmrObjClass* dmrInitObjectClass(const char* name, uint32_t type, DmrI18Msg* description,
                                DmrAllocVarsFn allocVars, DmrFreeVarsFn freeVars, DmrCfgChangeFn cfgChange) {
    // This is an early check only. If the registry is not set up yet, a clash with a built-in name
    // is found later, when dmrToolkitAddClassDef has registered the built-in classes and tests the
    // name again.
    if (name == nullptr || dmrToolkitGetClass(name) != nullptr) return nullptr;
    auto* cls = static_cast<DmrObjClass*>(KubMemoryCalloc(1, sizeof(DmrObjClass)));
    if (cls != nullptr) {
        // The record holds its own copies of name and description, which dmrFreeObjClass releases.
        cls->name = KubStringDup(name);
        cls->description = dmrIntlCopyI18Msg(description);
    }
    // A missing description is allowed. It counts as a failure only when one was given and its
    // copy came back null.
    if (cls == nullptr || cls->name == nullptr || (description != nullptr && cls->description == nullptr)) {
        // The record may be null or half filled at this point, and dmrFreeObjClass is called for
        // either case.
        dmrFreeObjClass(cls);
        dmrIntlLogVA(DMR_LEVEL_ERROR, DMR_KEY_OUT_OF_MEMORY, DMR_TXT_OUT_OF_MEMORY, 0);
        return nullptr;
    }
    cls->type = type;
    cls->allocVars = allocVars;
    cls->freeVars = freeVars;
    cls->cfgChange = cfgChange;
    return cls;
}

// Releases what dmrInitObjectClass allocated. A record that is in the map must not be freed here
// on its own, because its node would still point to it; dmrToolkitFreeObjClasses drops the map
// right after freeing the records.
void dmrFreeObjClass(DmrObjClass* cls) {
    if (cls == nullptr) return;
    KubMemoryFree(cls->name);
    dmrIntlFreeI18Msg(cls->description);
    KubMemoryFree(cls);
}

char dmrIntlAddLoggerClass(const char* name, DmrI18Msg* description, DmrAllocVarsFn allocVars,
                           DmrFreeVarsFn freeVars, DmrCfgChangeFn cfgChange, DmrEventOp log) {
    DmrObjClass* cls = dmrInitObjectClass(name, DMR_TYPE_LOGGER, description, allocVars, freeVars, cfgChange);
    // The member used in each op slot depends on the class type: op1 is log for a logger, process
    // for a filter or handler, and format for a formatter. Code that calls a slot must therefore
    // know the type.
    if (cls != nullptr) cls->op1.log = orDefault(log, dmrClassDefaults.loggerLog);
    return addOrFree(cls);
}

char dmrIntlAddFilterClass(const char* name, DmrI18Msg* description, DmrAllocVarsFn allocVars,
                           DmrFreeVarsFn freeVars, DmrCfgChangeFn cfgChange, DmrEventOp process,
                           DmrTestOp isLoggable, DmrEventOp log) {
    DmrObjClass* cls = dmrInitObjectClass(name, DMR_TYPE_FILTER, description, allocVars, freeVars, cfgChange);
    if (cls != nullptr) {
        cls->op1.process = orDefault(process, dmrClassDefaults.filterProcess);
        cls->op2.isLoggable = orDefault(isLoggable, dmrClassDefaults.filterIsLoggable);
        // A filter keeps log in op3, where a logger has it in op1.
        cls->op3.log = orDefault(log, dmrClassDefaults.filterLog);
    }
    return addOrFree(cls);
}

char dmrIntlAddHandlerClass(const char* name, DmrI18Msg* description, DmrAllocVarsFn allocVars,
                            DmrFreeVarsFn freeVars, DmrCfgChangeFn cfgChange, DmrEventOp process,
                            DmrObjectOp open, DmrObjectOp close) {
    DmrObjClass* cls = dmrInitObjectClass(name, DMR_TYPE_HANDLER, description, allocVars, freeVars, cfgChange);
    if (cls != nullptr) {
        // A handler registered with only a process function still gets the default open and close,
        // because each operation falls back separately.
        cls->op1.process = orDefault(process, dmrClassDefaults.handlerProcess);
        cls->op2.open = orDefault(open, dmrClassDefaults.handlerOpen);
        cls->op3.close = orDefault(close, dmrClassDefaults.handlerClose);
    }
    return addOrFree(cls);
}

char dmrIntlAddFormatterClass(const char* name, DmrI18Msg* description, DmrAllocVarsFn allocVars,
                              DmrFreeVarsFn freeVars, DmrCfgChangeFn cfgChange, DmrFormatOp format,
                              DmrTextOp getHeader, DmrTextOp getTrailer, DmrBindOp bind) {
    DmrObjClass* cls = dmrInitObjectClass(name, DMR_TYPE_FORMATTER, description, allocVars, freeVars, cfgChange);
    if (cls != nullptr) {
        cls->op1.format = orDefault(format, dmrClassDefaults.formatterFormat);
        cls->op2.getHeader = orDefault(getHeader, dmrClassDefaults.formatterGetHeader);
        cls->op3.getTrailer = orDefault(getTrailer, dmrClassDefaults.formatterGetTrailer);
        // Only formatters fill op4. The basic formatter reads bind from it for each event it
        // formats.
        cls->op4.bind = orDefault(bind, dmrClassDefaults.formatterBind);
    }
    return addOrFree(cls);
}

// Returns 1 when the registry has taken the record over. On 0 the record remains the caller's, and
// addOrFree then frees it.
char dmrToolkitAddClassDef(const char* name, DmrObjClass* cls) {
    dmrToolkitInitObjClasses();
    if (DMR_TK_CLASSES == nullptr || name == nullptr || cls == nullptr) return 0;
    if (dmrIntlStringToObjClassMapHasKey(DMR_TK_CLASSES, name) == 1) return 0;
    DmrStringGroup** names = namesOfType(cls->type);
    // The type is checked before the put, so a record of unknown type never enters the map.
    if (names == nullptr || dmrIntlStringToObjClassMapPut(DMR_TK_CLASSES, name, cls) == 0) return 0;
    dmrIntlStringGroupAdd(*names, name);
    return 1;
}

void dmrToolkitInitObjClasses() {
    // The map is already set while the built-in classes are being registered, so a registration
    // that comes back here through dmrToolkitAddClassDef returns at once instead of starting over.
    if (DMR_TK_CLASSES != nullptr) return;
    DMR_TK_CLASSES = dmrIntlAllocStringToObjClassMap();
    // The loop counts through the type values, so every value from logger to formatter must have a
    // case in namesOfType; a gap would dereference null.
    for (uint32_t type = DMR_TYPE_LOGGER; type <= DMR_TYPE_FORMATTER; ++type) {
        *namesOfType(type) = dmrIntlAllocStringGroup();
    }
    if (DMR_TK_CLASSES == nullptr || DMR_TK_LOGGER_CLASSNAMES == nullptr || DMR_TK_FILTER_CLASSNAMES == nullptr ||
        DMR_TK_HANDLER_CLASSNAMES == nullptr || DMR_TK_FORMATTER_CLASSNAMES == nullptr) {
        // Setup is all or nothing. Freeing also resets the map to null, so the next call tries
        // again from the start.
        dmrToolkitFreeObjClasses();
        dmrToolkitPrintError(DMR_KEY_TOOLKIT_INIT, DMR_TXT_TOOLKIT_INIT, nullptr);
        return;
    }
    dmrRegisterBuiltInClasses();
}

void dmrToolkitFreeObjClasses() {
    // The records are freed while the map still exists, since its nodes are the way to reach them.
    // Stepping on uses the node, not the freed record.
    for (DmrStringToObjClassMapNode* node = dmrIntlStringToObjClassMapIterator(DMR_TK_CLASSES); node != nullptr;
         node = dmrIntlStringToObjClassMapIterNext(node)) {
        dmrFreeObjClass(node->value);
    }
    dmrIntlFreeStringToObjClassMap(DMR_TK_CLASSES);
    // With the pointers back at null, a later dmrToolkitInitObjClasses can build the registry
    // anew.
    DMR_TK_CLASSES = nullptr;
    for (uint32_t type = DMR_TYPE_LOGGER; type <= DMR_TYPE_FORMATTER; ++type) {
        DmrStringGroup** names = namesOfType(type);
        dmrIntlFreeStringGroup(*names);
        *names = nullptr;
    }
}

// ---- Public forms ----

void DmrAddLoggerClass(const char* name, DmrI18Msg* description, DmrAllocVarsFn allocVars,
                       DmrFreeVarsFn freeVars, DmrCfgChangeFn cfgChange, DmrEventOp log) {
    // The public forms run the internal ones under the API lock and drop their result, so a caller
    // is not told when a class is refused, for example for a duplicate name.
    dmrWithAPILock([&] { dmrIntlAddLoggerClass(name, description, allocVars, freeVars, cfgChange, log); });
}

void DmrAddFilterClass(const char* name, DmrI18Msg* description, DmrAllocVarsFn allocVars,
                       DmrFreeVarsFn freeVars, DmrCfgChangeFn cfgChange, DmrEventOp process,
                       DmrTestOp isLoggable, DmrEventOp log) {
    dmrWithAPILock([&] {
        dmrIntlAddFilterClass(name, description, allocVars, freeVars, cfgChange, process, isLoggable, log);
    });
}

void DmrAddHandlerClass(const char* name, DmrI18Msg* description, DmrAllocVarsFn allocVars,
                        DmrFreeVarsFn freeVars, DmrCfgChangeFn cfgChange, DmrEventOp process,
                        DmrObjectOp open, DmrObjectOp close) {
    dmrWithAPILock([&] {
        dmrIntlAddHandlerClass(name, description, allocVars, freeVars, cfgChange, process, open, close);
    });
}

void DmrAddFormatterClass(const char* name, DmrI18Msg* description, DmrAllocVarsFn allocVars,
                          DmrFreeVarsFn freeVars, DmrCfgChangeFn cfgChange, DmrFormatOp format,
                          DmrTextOp getHeader, DmrTextOp getTrailer, DmrBindOp bind) {
    dmrWithAPILock([&] {
        dmrIntlAddFormatterClass(name, description, allocVars, freeVars, cfgChange, format, getHeader,
                                 getTrailer, bind);
    });
}

DmrStringGroupNode* DmrGetLoggerClasses() { return classNames(DMR_TYPE_LOGGER); }
DmrStringGroupNode* DmrGetFilterClasses() { return classNames(DMR_TYPE_FILTER); }
DmrStringGroupNode* DmrGetHandlerClasses() { return classNames(DMR_TYPE_HANDLER); }
DmrStringGroupNode* DmrGetFormatterClasses() { return classNames(DMR_TYPE_FORMATTER); }
