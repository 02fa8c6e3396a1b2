// Objects: the instance registry, creation from a class and a configuration,
// reference counts and destruction, properties, listener lists, the fan-out
// of events to listeners and the properties that every class shares.
#include <new>
#include <vector>

#include "DmrStrTok.h"
#include "cxmutex.h"
#include "cxobjref.h"
#include "dmrintl.h"
#include "kubmemory.h"
#include "kubstring.h"

namespace {

// Maps each name to its one live object and holds a reference of its own on it. It is null until
// dmrIntlGetObject makes the first object, and again after dmrToolkitFreeObjects.
DmrStringToObjMap* DMR_TK_INSTANCES = nullptr;
// Set while the toolkit closes: releases then only count down, and the close
// decides what is freed.
bool closing = false;

// Object states kept in DmrObject::detached.
constexpr char STATE_LIVE = 0;
constexpr char STATE_DETACHED = 1;    // the toolkit closed under a caller's reference
// In this state a release only counts down, and the object takes no new properties and cannot be
// added as a listener.
constexpr char STATE_DESTROYING = 2;  // being torn down

// Only white space parts the names: "out err" gives two listeners, while "out,err" is looked up as
// one name.
constexpr const char* LISTENER_SEPARATORS = " \t\r\n\f\v";
// The one logger whose lack of listeners is not reported, see DmrBasicObjectFLog.
constexpr const char* ERROR_LOGGER_NAME = "mirrel.errorLogger";
constexpr const char* DEFAULT_FORMATTER_NAME = "mirrel.defaultFormatter";
constexpr const char* DEFAULT_FORMATTER_CLASS = "dmr_basicformatter";

// Gives 0 for a null object and for one whose class was taken away at the close, so callers cover
// both cases by comparing the result with the type they need.
uint32_t typeOf(const DmrObject* object) {
    return object != nullptr && object->objClass != nullptr ? object->objClass->type : 0;
}

// Compares the pointer and not just the name, because a different object may be registered under
// the same name.
bool isRegistered(DmrObject* object) {
    DmrStringToObjMapNode* node = dmrIntlStringToObjMapGetNode(DMR_TK_INSTANCES, object->name);
    return node != nullptr && node->value == object;
}

// Frees what the record itself owns, after its links are gone.
void freeRecord(DmrObject* object) {
    // Does not touch props, listeners, vars or formatter, so unlinkObject has to run first or they
    // are lost. The name goes this late because destroyObject still needs it as the registry key.
    KubMemoryFree(object->separator);
    KubMemoryFree(object->dateFormat);
    if (object->locale != nullptr) pov_loc_free(object->locale);
    KubMemoryFree(object->name);
    delete object;
}

// Drops everything the object holds of other records: its properties,
// listeners, class variables and formatter.
void unlinkObject(DmrObject* object) {
    // Needs objClass to free the class variables, so it must run before the class pointer is
    // cleared. Fields it has emptied are null, which lets dmrIntlReleaseObject call it a second
    // time on an object that outlived the close.
    dmrIntlFreeStringToStringMap(object->props);
    object->props = nullptr;
    DmrListenerGroup* listeners = object->listeners;
    // The field is cleared before the group is freed: freeing can release the last holder of a
    // listener and run that listener's teardown, which must not find a half-freed list here.
    object->listeners = nullptr;
    dmrIntlFreeListenerGroup(listeners);
    if (object->vars != nullptr && object->objClass != nullptr && object->objClass->freeVars != nullptr) {
        void* vars = object->vars;
        object->vars = nullptr;
        object->objClass->freeVars(vars);
    }
    DmrObject* formatter = object->formatter;
    object->formatter = nullptr;
    dmrIntlReleaseObject(formatter);
}

// Destroys an object that only the registry still holds.
void destroyObject(DmrObject* object) {
    // Comes first, because the steps below can release this same object. With the state set, such
    // a release only counts down and cannot start a second teardown.
    object->detached = STATE_DESTROYING;
    dmrIntlStringToObjMapRem(DMR_TK_INSTANCES, object->name);
    // A handler is closed while its formatter, properties and class variables are still in place,
    // since closing may write through them. unlinkObject drops them right after.
    if (typeOf(object) == DMR_TYPE_HANDLER && object->objClass->op3.close != nullptr) {
        object->objClass->op3.close(object);
    }
    unlinkObject(object);
    freeRecord(object);
}

// Finds the class of a new object: the one named, or the configuration's.
DmrObjClass* findClass(const char* name, const char* className) {
    // An explicit class name wins, and the configuration is then not asked for one. Both ways log
    // an error and return null when no class is found.
    if (className != nullptr) {
        DmrObjClass* cls = dmrToolkitGetClass(className);
        if (cls == nullptr) {
            dmrIntlLogVA(DMR_LEVEL_ERROR, DMR_KEY_UNKNOWN_CLASS, DMR_TXT_UNKNOWN_CLASS, DMR_PARM_STRING, className,
                         DMR_PARM_STRING, name, 0);
        }
        return cls;
    }
    DmrObjCfg* cfg = dmrIntlLogMgrGetCfg(name);
    const KubText configured(dmrIntlGetInheritedObjCfgProp(cfg, "className", nullptr));
    dmrIntlReleaseObjCfg(cfg);
    DmrObjClass* cls = nullptr;
    if (configured == nullptr) {
        dmrIntlLogVA(DMR_LEVEL_ERROR, DMR_KEY_NO_CLASS, DMR_TXT_NO_CLASS, DMR_PARM_STRING, name, 0);
    } else if ((cls = dmrToolkitGetClass(configured.get())) == nullptr) {
        dmrIntlLogVA(DMR_LEVEL_ERROR, DMR_KEY_UNKNOWN_CLASS, DMR_TXT_UNKNOWN_CLASS, DMR_PARM_STRING,
                     configured.get(), DMR_PARM_STRING, name, 0);
    }
    return cls;
}

// An existing object, checked against the class asked for.
DmrObject* existingObject(DmrObject* object, const char* name, const char* className) {
    // Takes over the reference that the lookup gave. It is passed on to the caller on success and
    // released on both failures, so a caller that gets null has nothing to give back.
    if (object->objClass == nullptr) {
        dmrIntlLogVA(DMR_LEVEL_ERROR, DMR_KEY_CORRUPT_OBJECT, DMR_TXT_CORRUPT_OBJECT, DMR_PARM_STRING, name, 0);
        dmrIntlReleaseObject(object);
        return nullptr;
    }
    // A null className accepts whatever class the object has.
    if (className != nullptr && KubStringCmp(className, object->objClass->name) != 0) {
        dmrIntlLogVA(DMR_LEVEL_ERROR, DMR_KEY_WRONG_CLASS, DMR_TXT_WRONG_CLASS, DMR_PARM_STRING, name,
                     DMR_PARM_STRING, object->objClass->name, DMR_PARM_STRING, className, 0);
        dmrIntlReleaseObject(object);
        return nullptr;
    }
    return object;
}

// Builds the bare record: it is not registered yet and nobody holds a reference. The caller
// registers it and then takes the first outside reference.
DmrObject* newObject(const char* name, DmrObjClass* cls) {
    auto* object = new (std::nothrow) DmrObject{};
    if (object != nullptr) object->name = KubStringDup(name);
    if (object == nullptr || object->name == nullptr) {
        // Either the record or its name could not be allocated. Deleting a null pointer does
        // nothing, so one path serves both cases.
        delete object;
        dmrIntlLogVA(DMR_LEVEL_ERROR, DMR_KEY_OUT_OF_MEMORY, DMR_TXT_OUT_OF_MEMORY, 0);
        return nullptr;
    }
    object->objClass = cls;
    object->enabled.store(1, std::memory_order_relaxed);
    // Only loggers start with the narrower threshold. This is a starting value, set before the
    // configuration is applied.
    object->threshold.store(cls->type == DMR_TYPE_LOGGER ? DMR_LEVEL_DEBUG_MIN : DMR_LEVEL_ALL,
                            std::memory_order_relaxed);
    return object;
}

// Null also for an object that never had a property set, as setTyped makes the map on first use.
DmrStringToStringMap* propsOf(DmrObject* object) { return object != nullptr ? object->props : nullptr; }

// Calls the class's reaction to a changed property.
void notifyChange(DmrObject* object, const char* property) {
    // The new value must already be stored when this runs: the reaction gets only the property's
    // name and reads the value back from the object.
    if (object->objClass != nullptr && object->objClass->cfgChange != nullptr) {
        object->objClass->cfgChange(object, property);
    }
}

// Sets a property through one of the typed map setters, then notifies.
template <class T>
void setTyped(DmrObject* object, const char* name, T value, void (*put)(DmrStringToStringMap*, const char*, T)) {
    // Only live objects take properties. A map made after unlinkObject has dropped the old one
    // would never be freed, because freeRecord does not look at it. T is deduced from both the
    // value and the setter, so their types must match exactly.
    if (object == nullptr || name == nullptr || object->detached != STATE_LIVE) return;
    if (object->props == nullptr) object->props = dmrIntlAllocStringToStringMap();
    put(object->props, name, value);
    notifyChange(object, name);
}

// Replaces the object's listeners by the objects named in text.
void setListenerNames(DmrObject* object, const char* text) {
    // The old list is dropped in full before the new one is read, so a null or empty text leaves
    // the object without listeners. A listener held only by the old list is destroyed here and
    // made anew if the text names it again.
    DmrListenerGroup* old = object->listeners;
    object->listeners = nullptr;
    dmrIntlFreeListenerGroup(old);
    for (DmrStrTok it = DmrStrTokIterator(text, LISTENER_SEPARATORS); DmrStrTokIterHasNext(it);
         it = DmrStrTokIterNext(it)) {
        char* listenerName = DmrStrTokIterGet(it);
        // Without a class name, an object not yet registered is created from its configuration,
        // which can in turn create its own listeners.
        DmrObject* listener = dmrIntlGetObject(listenerName, nullptr);
        // A name that yields no object gives null here. Both this call and the release below
        // ignore null, so the remaining names are still added.
        dmrIntlAddListener(object, listener);
        // From here on the list's own reference keeps the listener alive. One that the list did
        // not take and nobody else holds is destroyed by this release.
        dmrIntlReleaseObject(listener);
        KubMemoryFree(listenerName);
    }
}

// The class description, made when the class has none.
DmrI18Msg* classDescription(DmrObjClass* cls, const char* text) {
    // The description hangs on the class, not on the object: setting a description property on one
    // object changes the text that dmrIntlGetObjectDesc gives for every object of that class.
    if (cls->description == nullptr) cls->description = dmrIntlAllocI18Msg(nullptr, 0, 0, text);
    return cls->description;
}

}  // namespace

// Hands the containers the functions they use to count references and to copy, free and compare
// parameters. It has to run before the registry is first filled; dmrIntlGetObject calls it before
// each creation, and repeating it just sets the same functions.
void dmrInstallContainerHooks() {
    dmrIntlSetObjectRefHooks(dmrIntlAcquireObject, dmrIntlReleaseObject);
    dmrIntlSetObjCfgRefHooks(dmrIntlAcquireObjCfg, dmrIntlReleaseObjCfg);
    dmrIntlSetParmHooks(DmrCopyParm, DmrFreeParm, DmrCmpParms);
}

// Returns its argument, so a reference can be taken and stored in one expression.
DmrObject* dmrIntlAcquireObject(DmrObject* object) {
    if (object != nullptr) ++object->refCount;
    return object;
}

// A live object goes when the count falls to 1, not 0, because the registry holds that last
// reference. A fresh object has 1 from the registry and 1 from its caller; the caller's release
// takes 2 to 1 and destroyObject runs. The pointer must not be used after this call.
void dmrIntlReleaseObject(DmrObject* object) {
    if (object == nullptr) return;
    --object->refCount;
    // The test follows the decrement on purpose: dmrToolkitFreeObjects decides by the remaining
    // counts which records to free.
    if (closing || object->detached == STATE_DESTROYING) return;
    // After the close no registry holds a reference, so this record lives until the count reaches
    // 0.
    if (object->detached == STATE_DETACHED) {
        if (object->refCount > 0) return;
        unlinkObject(object);
        freeRecord(object);
        return;
    }
    // A count of 1 means "only the registry" just for a registered object. For one that is not
    // registered, that reference belongs to somebody else.
    if (object->detached == STATE_LIVE && object->refCount == 1 && isRegistered(object)) destroyObject(object);
}

// A found object comes with a reference that the caller must release.
DmrObject* dmrToolkitFindObject(const char* name) { return dmrIntlStringToObjMapGet(DMR_TK_INSTANCES, name); }

// Returns the registered object of that name, or creates, registers and configures one. Either way
// the caller owns one reference. Null means a null name, no usable class, a class mismatch or lack
// of memory.
DmrObject* dmrIntlGetObject(const char* name, const char* className) {
    if (name == nullptr) return nullptr;
    if (DmrObject* existing = dmrToolkitFindObject(name)) return existingObject(existing, name, className);
    dmrInstallContainerHooks();

    // The classes must be set up before findClass looks one up.
    dmrToolkitInitObjClasses();
    DmrObjClass* cls = findClass(name, className);
    if (cls == nullptr) return nullptr;
    // Made before the default formatter below is fetched, as that call comes back into this
    // function and uses the same registry.
    if (DMR_TK_INSTANCES == nullptr) DMR_TK_INSTANCES = dmrIntlAllocStringToObjMap();
    DmrObject* object = newObject(name, cls);
    if (object == nullptr) return nullptr;
    if (cls->type == DMR_TYPE_HANDLER) {
        // The reference that comes back is kept in the field and given up by unlinkObject or when
        // dmrIntlHandlerSetFormatter replaces it.
        object->formatter = dmrIntlGetObject(DEFAULT_FORMATTER_NAME, DEFAULT_FORMATTER_CLASS);
    }
    if (cls->allocVars != nullptr) object->vars = cls->allocVars();
    // Registration comes before the configuration is applied, so a listener list that leads back
    // to this name finds this object instead of creating it again without end. If it fails, no one
    // else knows the record, and it is taken apart directly rather than released.
    if (dmrIntlStringToObjMapPut(DMR_TK_INSTANCES, name, object) == 0) {
        unlinkObject(object);
        freeRecord(object);
        dmrIntlLogVA(DMR_LEVEL_ERROR, DMR_KEY_OUT_OF_MEMORY, DMR_TXT_OUT_OF_MEMORY, 0);
        return nullptr;
    }
    // The caller's reference is taken before the configuration is applied, so
    // that nothing a cfgChange does can bring the count down to the registry's
    // alone and destroy the object half made.
    dmrIntlAcquireObject(object);
    dmrIntlLogMgrApplyCfg(object, name);
    return object;
}

// Closes all handlers, cuts the links between objects, drops the registry and then frees each
// record or leaves it to its outside holders. The pointers are copied first because they are
// needed after the map is gone.
void dmrToolkitFreeObjects() {
    std::vector<DmrObject*> objects;
    for (DmrStringToObjMapNode* node = dmrIntlStringToObjMapIterator(DMR_TK_INSTANCES); node != nullptr;
         node = dmrIntlStringToObjMapIterNext(node)) {
        objects.push_back(node->value);
    }
    // Without this, a release made while unlinking could destroy an object that the list still
    // points to.
    closing = true;
    // Every handler is closed before anything is torn down, as destroying it
    // would: its formatter is still whole and writes its trailer.
    for (DmrObject* object : objects) {
        if (typeOf(object) == DMR_TYPE_HANDLER && object->objClass->op3.close != nullptr) {
            object->objClass->op3.close(object);
        }
    }
    // All links go before any record is freed, since one object's listeners and formatter are
    // other entries of the same list.
    for (DmrObject* object : objects) unlinkObject(object);
    dmrIntlFreeStringToObjMap(DMR_TK_INSTANCES);
    DMR_TK_INSTANCES = nullptr;
    for (DmrObject* object : objects) {
        // What is left now are references from outside. A handler held by the registry, one logger
        // and one caller starts at 3, falls to 2 when the logger is unlinked and to 1 with the
        // registry, so it stays. Without the caller it reaches 0 and is freed.
        if (object->refCount <= 0) {
            freeRecord(object);
        } else {
            // A caller still holds it: it stays a harmless husk until then.
            object->objClass = nullptr;
            object->enabled.store(0, std::memory_order_relaxed);
            object->detached = STATE_DETACHED;
        }
    }
    // From now on the last release of a detached object frees it, and dmrIntlGetObject can start a
    // new registry.
    closing = false;
}

// Loggers, filters and handlers can have listeners; for any other type the result is null even
// with create set. With create 0 it is also null when no group was made yet.
DmrListenerGroup* dmrFetchListenerGroup(DmrObject* object, char create) {
    const uint32_t type = typeOf(object);
    if (type != DMR_TYPE_LOGGER && type != DMR_TYPE_FILTER && type != DMR_TYPE_HANDLER) return nullptr;
    if (object->listeners == nullptr && create == 1) object->listeners = dmrIntlAllocListenerGroup();
    return object->listeners;
}

// A null formatter is accepted and leaves the handler without one.
void dmrIntlHandlerSetFormatter(DmrObject* handler, DmrObject* formatter) {
    if (typeOf(handler) != DMR_TYPE_HANDLER) return;
    DmrObject* old = handler->formatter;
    // The new formatter is acquired before the old one is released, because they may be the same
    // object. With a count of 2, from the registry and this handler, releasing first would bring
    // it to 1 and destroy the formatter about to be stored.
    handler->formatter = dmrIntlAcquireObject(formatter);
    dmrIntlReleaseObject(old);
}

char* dmrIntlGetObjectDesc(DmrObject* object) {
    if (object == nullptr || object->objClass == nullptr) return nullptr;
    return dmrIntlBindI18Msg(object->objClass->description);
}

// Answers 0, not loggable, for an object that is no filter, for a filter whose class has no test
// and for a missing event.
char dmrIntlIsLoggableByFilter(DmrObject* filter, DmrEvent* event) {
    if (typeOf(filter) != DMR_TYPE_FILTER || filter->objClass->op2.isLoggable == nullptr || event == nullptr) {
        return 0;
    }
    return filter->objClass->op2.isLoggable(filter, event);
}

// The caller gets its own copy, which stays valid when the object is gone.
char* dmrIntlGetObjectName(DmrObject* object) { return object != nullptr ? KubStringDup(object->name) : nullptr; }

char dmrIntlIsObjectEnabled(DmrObject* object) {
    return object != nullptr ? object->enabled.load(std::memory_order_relaxed) : static_cast<char>(0);
}

// Sets the flag alone: unlike the "logging" property it stores no property and does not call
// cfgChange. Any value other than 0 counts as enabled.
void dmrIntlSetObjectEnabled(DmrObject* object, char enabled) {
    if (object != nullptr) object->enabled.store(enabled, std::memory_order_relaxed);
}

// The getters look only in the object's own property map and leave the conversion to the map
// functions. The text returned here belongs to the caller, as its use in DmrBasicObjectFCfgChange
// shows.
char* dmrIntlGetObjProp(DmrObject* object, const char* name, char* found) {
    return DmrGetMapProp(propsOf(object), name, found);
}
char dmrIntlGetObjPropBool(DmrObject* object, const char* name, char* found) {
    return DmrGetMapPropBool(propsOf(object), name, found);
}
int32_t dmrIntlGetObjPropInt(DmrObject* object, const char* name, char* found) {
    return DmrGetMapPropInt(propsOf(object), name, found);
}
int64_t dmrIntlGetObjPropLong(DmrObject* object, const char* name, char* found) {
    return DmrGetMapPropLong(propsOf(object), name, found);
}
float dmrIntlGetObjPropFloat(DmrObject* object, const char* name, char* found) {
    return DmrGetMapPropFloat(propsOf(object), name, found);
}
double dmrIntlGetObjPropDouble(DmrObject* object, const char* name, char* found) {
    return DmrGetMapPropDouble(propsOf(object), name, found);
}

// The setters all go through setTyped, so each stores the value first and then lets the class
// react to it, even when the value is the same as before.
void dmrIntlSetObjProp(DmrObject* object, const char* name, const char* text) {
    setTyped(object, name, text, DmrSetMapProp);
}
void dmrIntlSetObjPropBool(DmrObject* object, const char* name, char value) {
    setTyped(object, name, value, DmrSetMapPropBool);
}
void dmrIntlSetObjPropInt(DmrObject* object, const char* name, int32_t value) {
    setTyped(object, name, value, DmrSetMapPropInt);
}
void dmrIntlSetObjPropLong(DmrObject* object, const char* name, int32_t value) {
    setTyped(object, name, value, DmrSetMapPropLong);
}
void dmrIntlSetObjPropFloat(DmrObject* object, const char* name, float value) {
    setTyped(object, name, value, DmrSetMapPropFloat);
}
void dmrIntlSetObjPropDouble(DmrObject* object, const char* name, double value) {
    setTyped(object, name, value, DmrSetMapPropDouble);
}

// Gives the first node of the object's own list, not a copy, and takes no references on the
// listeners.
DmrListenerGroupNode* dmrIntlGetListeners(DmrObject* object) {
    return dmrIntlListenerGroupIterator(dmrFetchListenerGroup(object, 0));
}

void dmrIntlAddListener(DmrObject* object, DmrObject* listener) {
    // An object that is being torn down must not enter a list, which would keep pointing to it
    // after its record is freed.
    if (listener == nullptr || listener->detached != STATE_LIVE) return;
    dmrIntlListenerGroupAdd(dmrFetchListenerGroup(object, 1), listener);
}

void dmrIntlRemListener(DmrObject* object, DmrObject* listener) {
    // Passes 0 so that removing from an object without listeners does not create a group.
    dmrIntlListenerGroupRem(dmrFetchListenerGroup(object, 0), listener);
}

// Passes an event to the object's listeners in list order, in three steps: take a reference on
// each listener, call them, release them. The walk uses the copied pointers, so listeners may
// change the list meanwhile.
void DmrBasicObjectFLog(DmrObject* object, DmrEvent* event) {
    if (object == nullptr || event == nullptr || object->enabled.load(std::memory_order_relaxed) == 0) return;
    // A listener cycle brings the event back to an object that is passing it
    // on already; it stops there.
    if (object->dispatching != 0) return;
    DmrListenerGroupNode* node = dmrIntlListenerGroupIterator(object->listeners);
    if (node == nullptr) {
        // Only loggers report an empty list. The error logger is left out because a report that
        // came back to it would find its own list empty again, and dispatching, still 0 here,
        // would not stop the repetition.
        if (typeOf(object) == DMR_TYPE_LOGGER && KubStringCmp(object->name, ERROR_LOGGER_NAME) != 0) {
            dmrIntlLogVA(DMR_LEVEL_ERROR, DMR_KEY_NO_LISTENERS, DMR_TXT_NO_LISTENERS, DMR_PARM_STRING, object->name,
                         0);
        }
        return;
    }
    // The listeners are held for the walk, so one that a listener's work
    // unlinks stays valid until its turn is over.
    constexpr size_t INLINE_LISTENERS = 16;
    // Up to 16 listeners need no allocation. With 18, indexes 0 to 15 are stored here and 16 and
    // 17 become moreListeners[0] and moreListeners[1].
    DmrObject* inlineListeners[INLINE_LISTENERS];
    std::vector<DmrObject*> moreListeners;
    size_t count = 0;
    for (; node != nullptr; node = node->next) {
        DmrObject* listener = dmrIntlAcquireObject(node->element);
        if (count < INLINE_LISTENERS) {
            inlineListeners[count] = listener;
        } else {
            moreListeners.push_back(listener);
        }
        ++count;
    }
    object->dispatching = 1;
    for (size_t i = 0; i < count; ++i) {
        DmrObject* listener = i < INLINE_LISTENERS ? inlineListeners[i] : moreListeners[i - INLINE_LISTENERS];
        const uint32_t type = typeOf(listener);
        // A listener that is passing this event on already has handled it:
        // an object that lists itself (a handler named below its logger
        // inherits the logger's list) or a cycle would handle it twice.
        if (listener->dispatching != 0) continue;
        // Loggers and formatters in the list are passed over. The type is read at each turn, so a
        // listener that has lost its class in the meantime gives 0 and is skipped as well.
        if ((type == DMR_TYPE_FILTER || type == DMR_TYPE_HANDLER) && listener->objClass->op1.process != nullptr) {
            listener->objClass->op1.process(listener, event);
        }
    }
    object->dispatching = 0;
    for (size_t i = 0; i < count; ++i) {
        // Can destroy a listener that was unlinked during the walk. The object itself is not
        // touched after dispatching is reset, so this holds even when it lists itself.
        dmrIntlReleaseObject(i < INLINE_LISTENERS ? inlineListeners[i] : moreListeners[i - INLINE_LISTENERS]);
    }
}

// Reads the changed property back as text, whichever typed setter stored it, and applies it. Names
// not listed here have no effect.
void DmrBasicObjectFCfgChange(DmrObject* object, const char* property) {
    if (object == nullptr || object->objClass == nullptr || property == nullptr) return;
    DmrObjClass* cls = object->objClass;
    char found = 0;
    const KubText owned(dmrIntlGetObjProp(object, property, &found));
    char* text = owned.get();
    if (KubStringCmp(property, "description") == 0) {
        if (DmrI18Msg* description = classDescription(cls, text)) DmrSetI18MsgTxt(description, text);
    } else if (KubStringCmp(property, "descriptionFile") == 0) {
        // The catalogue file, set and key can arrive in any order: the first one to come creates a
        // description without text, and the others fill in their part.
        if (DmrI18Msg* description = classDescription(cls, nullptr)) DmrSetI18MsgCat(description, text);
    } else if (KubStringCmp(property, "descriptionSet") == 0) {
        if (DmrI18Msg* description = classDescription(cls, nullptr)) {
            DmrSetI18MsgSet(description, dmrPropStrToInt32(text, nullptr));
        }
    } else if (KubStringCmp(property, "descriptionKey") == 0) {
        if (DmrI18Msg* description = classDescription(cls, nullptr)) {
            DmrSetI18MsgKey(description, dmrPropStrToInt32(text, nullptr));
        }
    } else if (KubStringCmp(property, "logging") == 0) {
        // Case does not matter. Any other text, such as "yes" or "1", leaves the flag as it was.
        if (KubStringICmp(text, "on") == 0 || KubStringICmp(text, "true") == 0) {
            object->enabled.store(1, std::memory_order_relaxed);
        } else if (KubStringICmp(text, "off") == 0 || KubStringICmp(text, "false") == 0) {
            object->enabled.store(0, std::memory_order_relaxed);
        }
    } else if (KubStringCmp(property, "listenerNames") == 0) {
        // A property that is not set is passed as null, which clears the list.
        setListenerNames(object, found == 1 ? text : nullptr);
    }
}

// ---- Public forms ----

DmrObject* DmrGetObject(const char* name, const char* className) {
    // The public forms take the API lock once and call the internal form, while internal functions
    // call each other directly without it.
    return dmrWithAPILock<DmrObject*>(nullptr, [&] { return dmrIntlGetObject(name, className); });
}

DmrObject* DmrAcquireObject(DmrObject* object) {
    return dmrWithAPILock<DmrObject*>(nullptr, [&] { return dmrIntlAcquireObject(object); });
}

void DmrReleaseObject(DmrObject* object) {
    // The last release runs the class's close and freeVars while the lock is held.
    dmrWithAPILock([&] { dmrIntlReleaseObject(object); });
}

char* DmrGetObjectName(DmrObject* object) {
    return dmrWithAPILock<char*>(nullptr, [&] { return dmrIntlGetObjectName(object); });
}

char* DmrGetObjectDesc(DmrObject* object) {
    return dmrWithAPILock<char*>(nullptr, [&] { return dmrIntlGetObjectDesc(object); });
}

// Compares identity only, so it reads nothing from the objects and needs no lock. Two null
// pointers are equal.
char DmrAreObjectsEqual(DmrObject* a, DmrObject* b) { return a == b ? 1 : 0; }

char DmrIsObjectEnabled(DmrObject* object) {
    return dmrWithAPILock<char>(0, [&] { return dmrIntlIsObjectEnabled(object); });
}

void DmrSetObjectEnabled(DmrObject* object, char enabled) {
    dmrWithAPILock([&] { dmrIntlSetObjectEnabled(object, enabled); });
}

char DmrIsLoggableByFilter(DmrObject* filter, DmrEvent* event) {
    return dmrWithAPILock<char>(0, [&] { return dmrIntlIsLoggableByFilter(filter, event); });
}

char* DmrGetObjProp(DmrObject* object, const char* name, char* found) {
    return dmrLockedPropGet(object, name, found, dmrIntlGetObjProp);
}
char DmrGetObjPropBool(DmrObject* object, const char* name, char* found) {
    return dmrLockedPropGet(object, name, found, dmrIntlGetObjPropBool);
}
int32_t DmrGetObjPropInt(DmrObject* object, const char* name, char* found) {
    return dmrLockedPropGet(object, name, found, dmrIntlGetObjPropInt);
}
int64_t DmrGetObjPropLong(DmrObject* object, const char* name, char* found) {
    return dmrLockedPropGet(object, name, found, dmrIntlGetObjPropLong);
}
float DmrGetObjPropFloat(DmrObject* object, const char* name, char* found) {
    return dmrLockedPropGet(object, name, found, dmrIntlGetObjPropFloat);
}
double DmrGetObjPropDouble(DmrObject* object, const char* name, char* found) {
    return dmrLockedPropGet(object, name, found, dmrIntlGetObjPropDouble);
}

void DmrSetObjProp(DmrObject* object, const char* name, const char* text) {
    // The class's cfgChange runs inside this call too, so with "listenerNames" whole objects may
    // be created before it returns.
    dmrLockedPropSet(object, name, text, dmrIntlSetObjProp);
}
void DmrSetObjPropBool(DmrObject* object, const char* name, char value) {
    dmrLockedPropSet(object, name, value, dmrIntlSetObjPropBool);
}
void DmrSetObjPropInt(DmrObject* object, const char* name, int32_t value) {
    dmrLockedPropSet(object, name, value, dmrIntlSetObjPropInt);
}
void DmrSetObjPropLong(DmrObject* object, const char* name, int32_t value) {
    dmrLockedPropSet(object, name, value, dmrIntlSetObjPropLong);
}
void DmrSetObjPropFloat(DmrObject* object, const char* name, float value) {
    dmrLockedPropSet(object, name, value, dmrIntlSetObjPropFloat);
}
void DmrSetObjPropDouble(DmrObject* object, const char* name, double value) {
    dmrLockedPropSet(object, name, value, dmrIntlSetObjPropDouble);
}

void DmrAddListener(DmrObject* object, DmrObject* listener) {
    dmrWithAPILock([&] { dmrIntlAddListener(object, listener); });
}

void DmrRemListener(DmrObject* object, DmrObject* listener) {
    dmrWithAPILock([&] { dmrIntlRemListener(object, listener); });
}

DmrListenerGroupNode* DmrGetListeners(DmrObject* object) {
    // The lock covers only fetching the first node, so the list must not change while the caller
    // walks it.
    return dmrWithAPILock<DmrListenerGroupNode*>(nullptr, [&] { return dmrIntlGetListeners(object); });
}
