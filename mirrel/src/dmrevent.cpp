// Events: one per log call, built from the call's typed list, carrying the
// message, its level and time, an optional message id and named properties.
#include "dmrintl.h"
#include "kubmemory.h"
#include "kubstring.h"

namespace {

// At most this many entries are read from a typed list.
constexpr int MAX_LIST_ENTRIES = 64;

// Levels and parameter tags share one list in a log call. A tag found here carries no value behind
// it; it replaces the level of the event.
bool isLevelTag(int tag) {
    switch (tag) {
        case DMR_LEVEL_NONE:
        case DMR_LEVEL_ALL:
        case DMR_LEVEL_DEBUG_MAX:
        case DMR_LEVEL_DEBUG_MID:
        case DMR_LEVEL_DEBUG_MIN:
        case DMR_LEVEL_INFO:
        case DMR_LEVEL_WARN:
        case DMR_LEVEL_ERROR:
        case DMR_LEVEL_FATAL:
        case DMR_LEVEL_OFF:
            return true;
        default:
            return false;
    }
}

// Reads one value of a parameter tag from the list.
DmrParm readValue(int tag, va_list* args) {
    // Zeroed first, so the bytes of the value that the tag does not use are defined.
    DmrParm parm{};
    parm.type = tag;
    switch (tag) {
        case DMR_PARM_BOOL:
        case DMR_PARM_CHAR:
            // Small integers reach a variable argument list as int, so they must be read as int
            // and narrowed afterwards.
            parm.value.c = static_cast<char>(va_arg(*args, int));
            break;
        case DMR_PARM_INT:
            parm.value.i = va_arg(*args, int);
            break;
        case DMR_PARM_LONG:
            // A long parameter is passed as 32 bits. A caller that hands over a 64-bit value
            // breaks the reading of the list from there on.
            parm.value.l = va_arg(*args, int);
            break;
        case DMR_PARM_FLOAT:
            // A float is promoted to double in a variable argument list, hence the wider read.
            parm.value.f = static_cast<float>(va_arg(*args, double));
            break;
        case DMR_PARM_DOUBLE:
            parm.value.d = va_arg(*args, double);
            break;
        default:
            // The text pointer is taken as it is, without a copy at this point.
            parm.value.s = va_arg(*args, char*);
            break;
    }
    return parm;
}

// The text kept by dmrKeepBoundEventMsg, with what it was made from.
struct BoundText {
    // Serves as an identity to compare with; the event is not owned here.
    const DmrEvent* event = nullptr;
    DmrBindOp bind = nullptr;
    const DmrI18Msg* message = nullptr;
    // A plain copy of the fields. Its pointers are compared with the current ones, not followed.
    DmrI18Msg made{};  // the message's fields when it was bound
    int32_t parmCount = 0;
    char* text = nullptr;
};
// One kept text per thread, so no lock is needed, and a text kept on one thread is not found from
// another.
thread_local BoundText kept;

// Every event is the first member of its store.
DmrEventStore* storeOf(DmrEvent* event) { return reinterpret_cast<DmrEventStore*>(event); }

// A message without parameters has a NULL list, which counts as 0.
int32_t parmCount(const DmrI18Msg* message) { return message->parms != nullptr ? message->parms->count : 0; }

// Frees the text before the reset, which would otherwise lose the last pointer to it.
void forgetBound() {
    KubMemoryFree(kept.text);
    kept = BoundText{};
}

// The kept text when it is what bind would make of the event's message now.
char* takeBound(const DmrEvent* event, DmrBindOp bind) {
    // A kept text implies a message that was not NULL, so once the pointers match, the event's
    // message can be followed below.
    if (kept.text == nullptr || kept.event != event || kept.bind != bind || kept.message != event->message) {
        return nullptr;
    }
    const DmrI18Msg& m = *event->message;
    const DmrI18Msg& was = kept.made;
    // Any field that can change the bound text counts. The parameter count is compared apart from
    // the list pointer because appending to a list can leave the pointer the same.
    if (m.catalog != was.catalog || m.set != was.set || m.key != was.key || m.defaultText != was.defaultText ||
        m.parms != was.parms || m.locale != was.locale || parmCount(&m) != kept.parmCount) {
        return nullptr;
    }
    char* text = kept.text;
    // The text is handed out once: ownership goes to the caller, and the next bind has to do the
    // work again.
    kept = BoundText{};
    return text;
}

void addParm(DmrEvent* event, const DmrParm& parm) {
    DmrEventStore* store = storeOf(event);
    // The list inside the store is linked in at the first parameter, so a message without any
    // keeps a NULL list. dmrIntlEndEvent later recognises the built-in list by this address.
    if (event->message == &store->message && store->message.parms == nullptr) store->message.parms = &store->parms;
    DmrParmList* list = dmrGetI18MsgParmList(event->message);
    if (list == nullptr) return;
    // A NULL text is kept as a parameter too, so that those behind it keep
    // their positions.
    dmrIntlParmListAppend(list, const_cast<DmrParm*>(&parm));
}

}  // namespace

// Builds an event in a store the caller provides. Returns NULL when a text cannot be copied; the
// store then still belongs to the caller. A faulty list does not fail the call: the event keeps
// what was read before the fault.
DmrEvent* dmrIntlInitEvent(DmrEventStore* store, int level, const char* catalog, int set, int key,
                           const char* defaultText, va_list args) {
    // The room is not cleared: each node taken from it is.
    store->event = DmrEvent{};
    store->message = DmrI18Msg{};
    store->parms = DmrParmList{};
    store->props = DmrStringToStringMap{};
    store->arena = DmrContainerArena{};
    DmrEvent* event = &store->event;
    DmrI18Msg* message = &store->message;
    message->catalog = KubStringDup(catalog);
    message->defaultText = KubStringDup(defaultText);
    // A NULL copy means failure only if there was something to copy; both texts may be NULL.
    if ((catalog != nullptr && message->catalog == nullptr) ||
        (defaultText != nullptr && message->defaultText == nullptr)) {
        KubMemoryFree(message->catalog);
        KubMemoryFree(message->defaultText);
        return nullptr;
    }
    message->set = set;
    message->key = key;
    event->message = message;
    event->time = CxSystemGetTimestamp();
    event->level = level;
    // An event with a message catalogue counts as a message, one without as plain text.
    event->isMessage = catalog != nullptr ? 1 : 0;

    va_list list;
    // Reading works on a copy, so the caller's own list is left where it was.
    va_copy(list, args);
    int entries = 0;
    bool badTag = false;
    // The counter rises before the test, so 63 tags can be read, the end marker included. With 62
    // values and the marker it stops at 63 and no error is logged; with 63 values it reaches 64. A
    // named property counts as one entry although it takes four arguments.
    while (++entries < MAX_LIST_ENTRIES) {
        int tag = va_arg(list, int);
        if (tag == DMR_PARM_END) break;
        const char* name = nullptr;
        if (tag == DMR_PARM_NAMED) {
            // A name and the tag of its value follow. The map is made at once, so the event has
            // one even if the value turns out to be unusable.
            dmrFetchEventPropMap(event);
            name = va_arg(list, const char*);
            tag = va_arg(list, int);
        }
        if (isLevelTag(tag)) {
            event->level = tag;
        } else if (tag >= DMR_PARM_BOOL && tag <= DMR_PARM_STRING) {
            const DmrParm parm = readValue(tag, &list);
            if (name != nullptr) {
                // A bool is "true" exactly when its low byte is 1.
                dmrSetMapPropParm(dmrFetchEventPropMap(event), name, &parm);
            } else {
                addParm(event, parm);
            }
        } else {
            // The size of an unknown value is not known, so nothing behind it can be read
            // correctly and reading has to stop.
            badTag = true;
            break;
        }
    }
    va_end(list);
    // Logged after the list is closed; the two errors exclude each other.
    if (badTag) {
        dmrIntlLogVA(DMR_LEVEL_ERROR, DMR_KEY_LIST_NO_MARKER, DMR_TXT_LIST_NO_MARKER, 0);
    } else if (entries >= MAX_LIST_ENTRIES) {
        dmrIntlLogVA(DMR_LEVEL_ERROR, DMR_KEY_LIST_NOT_ENDED, DMR_TXT_LIST_NOT_ENDED, 0);
    }
    return event;
}

// Releases what the event holds but not the store, so it also serves stores that were not
// allocated by DmrVaAllocEvent.
void dmrIntlEndEvent(DmrEvent* event) {
    if (event == nullptr) return;
    // A later event may be built at the same address and must not meet the old text.
    if (kept.event == event) forgetBound();
    DmrEventStore* store = storeOf(event);
    if (event->message == &store->message) {
        // Parts inside the store are emptied; parts that were put in their place are separate
        // allocations and are freed whole. The same choice is made for the properties below.
        if (store->message.parms == &store->parms) {
            dmrIntlEmptyParmList(&store->parms);
        } else {
            dmrIntlFreeParmList(store->message.parms);
        }
        KubMemoryFree(store->message.catalog);
        KubMemoryFree(store->message.defaultText);
    } else {
        dmrIntlFreeI18Msg(event->message);
    }
    if (event->props == &store->props) {
        dmrIntlEmptyStringToStringMap(event->props);
    } else {
        dmrIntlFreeStringToStringMap(event->props);
    }
    KubMemoryFree(event->messageId);
}

// Allocates the store together with the event. The result must go back through DmrFreeEvent.
DmrEvent* DmrVaAllocEvent(int level, const char* catalog, int set, int key, const char* defaultText,
                          va_list args) {
    auto* store = static_cast<DmrEventStore*>(KubMemoryMalloc(sizeof(DmrEventStore)));
    if (store == nullptr) return nullptr;
    DmrEvent* event = dmrIntlInitEvent(store, level, catalog, set, key, defaultText, args);
    if (event == nullptr) KubMemoryFree(store);
    return event;
}

void DmrFreeEvent(DmrEvent* event) {
    if (event == nullptr) return;
    dmrIntlEndEvent(event);
    // The event sits at the start of its store, so this is the address that was allocated.
    KubMemoryFree(storeOf(event));
}

int64_t DmrGetEventTime(DmrEvent* event) { return event != nullptr ? event->time : 0; }
int DmrGetEventLevel(DmrEvent* event) { return event != nullptr ? event->level : DMR_LEVEL_NONE; }

// Returns the message text, which the caller owns.
char* DmrBindEventMsg(DmrEvent* event, DmrBindOp bind) {
    if (event == nullptr || bind == nullptr) return nullptr;
    // Comes before the lookup, which compares locales: a text bound under another locale is then
    // refused and made anew.
    if (event->locale != nullptr) dmrSetI18MsgLocale(event->message, event->locale);
    if (event->message != nullptr) {
        if (char* text = takeBound(event, bind)) return text;
    }
    return bind(event->message);
}

// Takes over the text in every case: it is either kept for the next matching DmrBindEventMsg on
// this thread or freed here. A text kept earlier is dropped first.
void dmrKeepBoundEventMsg(DmrEvent* event, DmrBindOp bind, char* text) {
    forgetBound();
    if (event == nullptr || event->message == nullptr || text == nullptr) {
        KubMemoryFree(text);
        return;
    }
    kept.event = event;
    kept.bind = bind;
    kept.message = event->message;
    kept.made = *event->message;
    kept.parmCount = parmCount(event->message);
    kept.text = text;
}

char* DmrGetEventMessageId(DmrEvent* event) {
    return event != nullptr ? KubStringDup(event->messageId) : nullptr;
}

// Returns the same event, also when the copy fails; the old id then stays. A NULL id clears it.
DmrEvent* DmrSetEventMessageId(DmrEvent* event, const char* id) {
    if (event == nullptr) return nullptr;
    char* copy = KubStringDup(id);
    if (copy == nullptr && id != nullptr) return event;
    KubMemoryFree(event->messageId);
    event->messageId = copy;
    return event;
}

pov_loc_t dmrGetEventLocale(DmrEvent* event) { return event != nullptr ? event->locale : nullptr; }
void dmrSetEventLocale(DmrEvent* event, pov_loc_t locale) {
    if (event != nullptr) event->locale = locale;
}

// Makes the map on first use, inside the store. The arena points into the store's own room, so a
// store must not be moved or copied once it has properties.
DmrStringToStringMap* dmrFetchEventPropMap(DmrEvent* event) {
    if (event == nullptr) return nullptr;
    if (event->props == nullptr) {
        DmrEventStore* store = storeOf(event);
        store->arena = DmrContainerArena{store->room, store->room, store->room + sizeof store->room};
        store->props.arena = &store->arena;
        event->props = &store->props;
    }
    return event->props;
}

// Reading does not create the map; an event without properties passes NULL on.
char* DmrGetEventProp(DmrEvent* event, const char* name, char* found) {
    return DmrGetMapProp(event != nullptr ? event->props : nullptr, name, found);
}
char DmrGetEventPropBool(DmrEvent* event, const char* name, char* found) {
    return DmrGetMapPropBool(event != nullptr ? event->props : nullptr, name, found);
}
int32_t DmrGetEventPropInt(DmrEvent* event, const char* name, char* found) {
    return DmrGetMapPropInt(event != nullptr ? event->props : nullptr, name, found);
}
int64_t DmrGetEventPropLong(DmrEvent* event, const char* name, char* found) {
    return DmrGetMapPropLong(event != nullptr ? event->props : nullptr, name, found);
}
float DmrGetEventPropFloat(DmrEvent* event, const char* name, char* found) {
    return DmrGetMapPropFloat(event != nullptr ? event->props : nullptr, name, found);
}
double DmrGetEventPropDouble(DmrEvent* event, const char* name, char* found) {
    return DmrGetMapPropDouble(event != nullptr ? event->props : nullptr, name, found);
}

// Writing goes through dmrFetchEventPropMap, so the first property set also creates the map.
void DmrSetEventProp(DmrEvent* event, const char* name, const char* value) {
    DmrSetMapProp(dmrFetchEventPropMap(event), name, value);
}
void DmrSetEventPropBool(DmrEvent* event, const char* name, char value) {
    DmrSetMapPropBool(dmrFetchEventPropMap(event), name, value);
}
void DmrSetEventPropInt(DmrEvent* event, const char* name, int32_t value) {
    DmrSetMapPropInt(dmrFetchEventPropMap(event), name, value);
}
void DmrSetEventPropLong(DmrEvent* event, const char* name, int32_t value) {
    DmrSetMapPropLong(dmrFetchEventPropMap(event), name, value);
}
void DmrSetEventPropFloat(DmrEvent* event, const char* name, float value) {
    DmrSetMapPropFloat(dmrFetchEventPropMap(event), name, value);
}
void DmrSetEventPropDouble(DmrEvent* event, const char* name, double value) {
    DmrSetMapPropDouble(dmrFetchEventPropMap(event), name, value);
}

// Returns the value just set, or 0 without an event.
char DmrSetEventIsMessage(DmrEvent* event, char isMessage) {
    if (event == nullptr) return 0;
    event->isMessage = isMessage;
    return isMessage;
}
char DmrGetEventIsMessage(DmrEvent* event) { return event != nullptr ? event->isMessage : 0; }
