// The two filter classes: by level, and by message id with repeat
// suppression; and the message-id patterns.
#include <cinttypes>
#include <cstdio>

#include "DmrStrTok.h"
#include "dmrintl.h"
#include "kubmemory.h"
#include "kubstring.h"

namespace {

// Decides whether an event may go on and, if so, passes it to the class's log operation.
// DmrBasicFilterFProcess drives this through the class's operation table: isLoggable answers, log
// forwards. The level filter compares the event with a threshold kept in the object. The
// message-id filter keeps variables of its own, which the configuration method changes and the
// test reads: patterns first, then the repeat window, so an event stopped by the patterns leaves
// no time behind.
constexpr int MODE_BLOCK = 1;
constexpr int MODE_PASSTHRU = 2;
// Read by the same splitter as the msgIds property. Together with the initial block mode, a new
// filter stops an id such as DMRFH0036W and lets DMRBC0030E through.
constexpr const char* INITIAL_PATTERNS = "*W *I";
constexpr const char* PATTERN_SEPARATORS = " \t\n\r";
constexpr const char* MSGID_FORMATTER = "msgFormatter";
constexpr const char* MSGID_FORMATTER_CLASS = "dmr_xmlformatter";

struct MsgIdFilterVars {
    int mode;
    // Owned. NULL matches no id, so block mode then lets everything past the pattern test and
    // passthru mode lets nothing past.
    DmrStringList* patterns;
    // Obtained in DmrMsgIdFilterFAllocVars and released in DmrMsgIdFilterFFreeVars; used to put an
    // id on events that arrive without one.
    DmrObject* formatter;
    int64_t repeatTime;  // ms; 0: no suppression
    DmrStringToStringMap* lastPassed;  // id -> ms, "%lld"
};

MsgIdFilterVars* varsOf(DmrObject* filter) {
    return filter != nullptr ? static_cast<MsgIdFilterVars*>(filter->vars) : nullptr;
}

// True when an event with this id passed less than repeatTime ago; records
// the time otherwise. The window end is computed without overflow.
bool suppressedRepeat(MsgIdFilterVars* vars, const char* id, int64_t now) {
    char* text = dmrIntlStringToStringMapGet(vars->lastPassed, id);
    const bool seen = dmrIntlStringToStringMapHasKey(vars->lastPassed, id) == 1;
    char valid = 0;
    int64_t last = dmrPropStrToInt64(text, &valid);
    KubMemoryFree(text);
    // A stamp that cannot be read counts as time 0, so the window then ends at repeatTime itself.
    if (valid == 0) last = 0;
    int64_t windowEnd = 0;
    const bool beyondRange = __builtin_add_overflow(last, vars->repeatTime, &windowEnd);
    // With repeatTime 5000 and a pass at 10000, an event at 14999 is held back and one at 15000
    // passes. An end beyond the int64_t range is later than any time, so that repeat is held back
    // too.
    if (seen && (beyondRange || now < windowEnd)) return true;
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%" PRId64, now);
    // Reached only when the event passes. A suppressed repeat does not move the stamp, so a steady
    // stream still lets one event through per window.
    dmrIntlStringToStringMapPut(vars->lastPassed, id, stamp);
    return false;
}

}  // namespace

// ---- Shared filter processing and the level filter ----

void DmrBasicFilterFProcess(DmrObject* filter, DmrEvent* event) {
    if (filter == nullptr || filter->enabled.load(std::memory_order_relaxed) == 0) return;
    DmrObjClass* cls = filter->objClass;
    // The type is tested before op2 and op3, so their entries are used as filter operations only
    // for a filter class. If either operation is missing, the event goes no further.
    if (cls == nullptr || cls->type != DMR_TYPE_FILTER || cls->op2.isLoggable == nullptr || cls->op3.log == nullptr) {
        return;
    }
    if (cls->op2.isLoggable(filter, event) == 1) cls->op3.log(filter, event);
}

char DmrLevelFilterFIsLoggable(DmrObject* filter, DmrEvent* event) {
    if (filter == nullptr || event == nullptr) return 0;
    const int threshold = filter->threshold.load(std::memory_order_relaxed);
    if (threshold == DMR_LEVEL_ALL) return 1;
    // A level of DMR_LEVEL_NONE passes whatever the threshold is. Otherwise the threshold itself
    // is included: at 5000, level 5000 passes and 4000 does not.
    return event->level == DMR_LEVEL_NONE || event->level >= threshold ? 1 : 0;
}

void DmrLevelFilterFCfgChange(DmrObject* object, const char* property) {
    // The level property reads as it does for loggers.
    DmrBasicLoggerFCfgChange(object, property);
}

// ---- Message-id patterns ----

char DmrPatternMatch(const char* pattern, const char* id) {
    // The whole id must match, with case, and '*' is the only wildcard: "DMR" does not match
    // "DMRFH0036W", but "DMR*" does.
    if (pattern == nullptr || id == nullptr) return 0;
    // Greedy match with one backtrack point: the last '*' seen and where in
    // the id its run currently ends. Linear in practice, never recursive.
    const char* star = nullptr;
    const char* resume = nullptr;
    const char* p = pattern;
    const char* s = id;
    while (*s != '\0') {
        if (*p == '*') {
            // The star first stands for an empty run; the pattern moves on while the id stays
            // where it is.
            star = p++;
            resume = s;
        } else if (*p == *s) {
            ++p;
            ++s;
        } else if (star != nullptr) {
            // On a mismatch the last star takes one more character and the rest of the pattern is
            // tried again. For "*W" against "AWBW" the first W matches too early, the B sends the
            // match back here, and the final W completes it.
            p = star + 1;
            s = ++resume;
        } else {
            return 0;
        }
    }
    while (*p == '*') ++p;
    // Stars left at the end stand for empty runs; anything else left in the pattern means the id
    // was too short.
    return *p == '\0' ? 1 : 0;
}

DmrStringList* DmrMsgIdFilterGetStringList(const char* text) {
    DmrStringList* list = dmrIntlAllocStringList();
    if (list == nullptr) return nullptr;
    for (DmrStrTok it = DmrStrTokIterator(text, PATTERN_SEPARATORS); DmrStrTokIterHasNext(it);
         it = DmrStrTokIterNext(it)) {
        char* word = DmrStrTokIterGet(it);
        if (word != nullptr) dmrIntlStringListAppend(list, word);
        KubMemoryFree(word);
    }
    return list;
}

char DmrMsgIdFilterMatchMsgId(DmrStringList* patterns, const char* id) {
    // An event without an id counts as unmatched, so it passes this test in block mode and is
    // stopped in passthru mode.
    if (patterns == nullptr || id == nullptr) return 0;
    for (DmrStringListNode* node = dmrIntlStringListIterator(patterns); node != nullptr; node = node->next) {
        if (DmrPatternMatch(node->element, id) == 1) return 1;
    }
    return 0;
}

// ---- The message-id filter ----

void* DmrMsgIdFilterFAllocVars() {
    // The zeroed memory sets repeatTime to 0, so repeats are not suppressed until msgIdRepeatTime
    // is configured.
    auto* vars = static_cast<MsgIdFilterVars*>(KubMemoryCalloc(1, sizeof(MsgIdFilterVars)));
    if (vars == nullptr) return nullptr;
    vars->mode = MODE_BLOCK;
    vars->patterns = DmrMsgIdFilterGetStringList(INITIAL_PATTERNS);
    vars->formatter = dmrIntlGetObject(MSGID_FORMATTER, MSGID_FORMATTER_CLASS);
    vars->lastPassed = dmrIntlAllocStringToStringMap();
    return vars;
}

void DmrMsgIdFilterFFreeVars(void* raw) {
    auto* vars = static_cast<MsgIdFilterVars*>(raw);
    if (vars == nullptr) return;
    dmrIntlFreeStringList(vars->patterns);
    dmrIntlReleaseObject(vars->formatter);
    dmrIntlFreeStringToStringMap(vars->lastPassed);
    KubMemoryFree(vars);
}

void DmrMsgIdFilterFCfgChange(DmrObject* object, const char* property) {
    MsgIdFilterVars* vars = varsOf(object);
    const bool mode = KubStringCmp(property, "mode") == 0;
    const bool ids = KubStringCmp(property, "msgIds") == 0;
    const bool repeat = KubStringCmp(property, "msgIdRepeatTime") == 0;
    if (!mode && !ids && !repeat) {
        DmrBasicObjectFCfgChange(object, property);
        return;
    }
    char found = 0;
    char* value = dmrIntlGetObjProp(object, property, &found);
    // A property that is absent leaves the present setting as it is.
    if (vars != nullptr && found == 1) {
        if (mode) {
            if (KubStringICmp(value, "BLOCK") == 0) {
                vars->mode = MODE_BLOCK;
            } else if (KubStringICmp(value, "PASSTHRU") == 0) {
                vars->mode = MODE_PASSTHRU;
            } else {
                dmrIntlLogVA(DMR_LEVEL_WARN, DMR_KEY_BAD_MODE, DMR_TXT_BAD_MODE, DMR_PARM_STRING, object->name,
                             DMR_PARM_STRING, value != nullptr ? value : "", 0);
                // An unknown mode does not keep the former one: the filter goes back to blocking.
                vars->mode = MODE_BLOCK;
            }
        } else if (ids) {
            // The new list is built before the old one is freed, so the present patterns survive a
            // failed allocation. It replaces the former patterns and does not add to them.
            if (DmrStringList* patterns = DmrMsgIdFilterGetStringList(value)) {
                dmrIntlFreeStringList(vars->patterns);
                vars->patterns = patterns;
            }
        } else {
            char valid = 0;
            const int64_t ms = dmrPropStrToInt64(value, &valid);
            // Text that is no number keeps the former time. A value of 0 or below switches
            // suppression off, since the test asks for more than 0.
            if (valid == 1) vars->repeatTime = ms;
        }
    }
    KubMemoryFree(value);
}

char DmrMsgIdFilterFIsLoggable(DmrObject* filter, DmrEvent* event) {
    MsgIdFilterVars* vars = varsOf(filter);
    if (filter == nullptr || event == nullptr || vars == nullptr) return 0;
    if (event->messageId == nullptr) dmrIntlCacheEventMessageId(vars->formatter, event);
    const char* id = event->messageId;
    const bool matched = DmrMsgIdFilterMatchMsgId(vars->patterns, id) == 1;
    if ((vars->mode == MODE_BLOCK && matched) || (vars->mode == MODE_PASSTHRU && !matched)) return 0;
    // This test comes last because it records the time. Were it made earlier, an event blocked by
    // its pattern would start a window. Events without an id are not held back as repeats.
    if (id != nullptr && id[0] != '\0' && vars->repeatTime > 0 && suppressedRepeat(vars, id, event->time)) return 0;
    return 1;
}
