// The logging calls, the logger's level test, the toolkit's own error report
// and the configuration of the basic logger.
#include "cxmutex.h"
#include "dmrintl.h"
#include "kubmemory.h"
#include "kubstring.h"

namespace {

// Set while this thread delivers a toolkit error report: a failure met on
// the way would report again and again, so such reports are dropped.
thread_local bool reportingError = false;

// Builds a message event from the list and hands it to the logger.
void dmrLogMessageEntry(DmrObject* logger, int level, const char* catalog, int set, int key, const char* defaultText,
                  va_list args) {
    // The operation is fetched before any event is built, so a disabled object or one that is not
    // a logger costs no formatting work. The lock must already be held: lockedMessage takes it,
    // and dmrIntlLogCatalogV is called under it.
    DmrEventOp log = dmrIntlLoggerGetFLog(logger);
    if (log == nullptr) return;
    DmrEventStore store;
    DmrEvent* event = dmrIntlInitEvent(&store, level, catalog, set, key, defaultText, args);
    // This flag tells message events from trace events, for which dmrLogDebugEntry sets 0; it has
    // to be in place before the logger sees the event.
    DmrSetEventIsMessage(event, 1);
    log(logger, event);
    // Releases what the event holds but not the store, which belongs to this stack frame. It must
    // come after the log operation has returned.
    dmrIntlEndEvent(event);
}

// A trace travels as the same kind of event as a message, with no catalogue, set and key 0, and
// the format in the place of the default text.
void dmrLogDebugEntry(DmrObject* logger, int level, const char* file, const char* function, int line,
                const char* format, va_list args) {
    DmrEventOp log = dmrIntlLoggerGetFLog(logger);
    if (log == nullptr) return;
    // The event lives on this call's stack: nothing keeps it past the log.
    DmrEventStore store;
    DmrEvent* event = dmrIntlInitEvent(&store, level, nullptr, 0, 0, format, args);
    DmrSetEventIsMessage(event, 0);
    // The line number is stored only together with a file name. DmrLogText passes neither a file
    // nor a function, so its events get none of these three properties here.
    if (file != nullptr) {
        DmrSetEventProp(event, "dmr_prop_srcfile", file);
        DmrSetEventPropInt(event, "dmr_prop_srcline", line);
    }
    if (function != nullptr) DmrSetEventProp(event, "dmr_prop_srcfunction", function);
    log(logger, event);
    dmrIntlEndEvent(event);
}

void lockedMessage(DmrObject* logger, int level, const char* catalog, int set, int key, const char* defaultText,
                   va_list args) {
    // Tested before the lock is taken, so a suppressed call does not wait for other threads. The
    // level is not tested again under the lock, but a logger disabled in between is still caught
    // by dmrIntlLoggerGetFLog.
    if (DmrIsLoggable(logger, level) == 0) return;
    dmrWithAPILock([&] { dmrLogMessageEntry(logger, level, catalog, set, key, defaultText, args); });
}

void lockedTrace(DmrObject* logger, int level, const char* file, const char* function, int line,
                 const char* format, va_list args) {
    if (DmrIsLoggable(logger, level) == 0) return;
    // The lambda captures by reference and runs within this call, so the argument list is still
    // valid and is consumed once.
    dmrWithAPILock([&] { dmrLogDebugEntry(logger, level, file, function, line, format, args); });
}

}  // namespace

char DmrIsLoggable(DmrObject* logger, int level) { return dmrIsLoggableInline(logger, level); }

DmrEventOp dmrIntlLoggerGetFLog(DmrObject* logger) {
    // The type is checked before op1 is read as a log operation, since other classes keep other
    // operations in their records. NULL therefore covers a missing object, a classless one, one of
    // another type and a disabled one.
    if (logger == nullptr || logger->objClass == nullptr || logger->objClass->type != DMR_TYPE_LOGGER ||
        logger->enabled.load(std::memory_order_relaxed) == 0) {
        return nullptr;
    }
    return logger->objClass->op1.log;
}

// The answer describes the logger at the moment of the call: once the lock is released, the logger
// may be disabled while the caller still holds the pointer.
DmrEventOp DmrLoggerGetFLog(DmrObject* logger) {
    return dmrWithAPILock<DmrEventOp>(nullptr, [&] { return dmrIntlLoggerGetFLog(logger); });
}

char dmrIntlIsLoggable() { return 0; }

void dmrIntlLogCatalogV(const char* catalog, int level, int key, const char* defaultText, va_list args) {
    // Only this function sets the flag, so a failure met during an ordinary logging call is still
    // reported. A second failure, met while that report is delivered on the same thread, ends
    // here.
    if (reportingError) return;
    DmrObject* logger = dmrToolkitLogger();
    if (DmrIsLoggable(logger, level) == 0) return;
    reportingError = true;
    // Goes straight to dmrLogMessageEntry rather than through lockedMessage, because internal
    // callers already hold the API lock. The flag is raised after the last early return, so no
    // path leaves it set.
    dmrLogMessageEntry(logger, level, catalog, DMR_MSG_SET, key, defaultText, args);
    reportingError = false;
}

void dmrIntlLogV(int level, int key, const char* defaultText, va_list args) {
    dmrIntlLogCatalogV(DMR_MSG_CATALOG, level, key, defaultText, args);
}

// The suffixes run opposite to those of the public calls: here VA takes "..." and V takes a
// va_list, while DmrLogErrorVA and its siblings take a va_list.
void dmrIntlLogVA(int level, int key, const char* defaultText, ...) {
    va_list args;
    va_start(args, defaultText);
    dmrIntlLogV(level, key, defaultText, args);
    va_end(args);
}

// Only "level" is handled here; other properties, and a NULL object, go on to the common handler.
void DmrBasicLoggerFCfgChange(DmrObject* object, const char* property) {
    if (object == nullptr || KubStringCmp(property, "level") != 0) {
        DmrBasicObjectFCfgChange(object, property);
        return;
    }
    char* value = dmrIntlGetObjProp(object, property, nullptr);
    // The leading run of white space equals the whole length only when nothing else is there: ""
    // gives 0 and 0, two blanks give 2 and 2, but " 5" gives 1 and 2 and is not blank.
    const bool blank = value == nullptr || KubStringStrspn(value, " \t\r\n\f\v") == static_cast<int64_t>(KubStringLen(value));
    if (blank) {
        // Parameters are passed as pairs of type and value, and the closing 0 ends the list.
        dmrIntlLogVA(DMR_LEVEL_WARN, DMR_KEY_EMPTY_PROPERTY, DMR_TXT_EMPTY_PROPERTY, DMR_PARM_STRING, "level",
                     DMR_PARM_STRING, object->name, 0);
    }
    // A blank value falls back to INFO, while a text that is neither a number nor a known name
    // stores DMR_LEVEL_NONE without a warning. The store is atomic because logging calls test the
    // level outside the lock.
    object->threshold.store(blank ? DMR_LEVEL_INFO : DmrGetLevelFromString(value), std::memory_order_relaxed);
    KubMemoryFree(value);
}

// ---- The logging calls ----

#define DMR_MESSAGE_CALL(NAME, LEVEL)                                                                          \
    void NAME##VA(DmrObject* logger, const char* catalog, int set, int key, const char* defaultText,          \
                  va_list args) {                                                                              \
        lockedMessage(logger, LEVEL, catalog, set, key, defaultText, args);                                    \
    }                                                                                                          \
    void(NAME)(DmrObject* logger, const char* catalog, int set, int key, const char* defaultText, ...) {      \
        if (DmrIsLoggable(logger, LEVEL) == 0) return;                                                         \
        va_list args;                                                                                          \
        va_start(args, defaultText);                                                                           \
        lockedMessage(logger, LEVEL, catalog, set, key, defaultText, args);                                    \
        va_end(args);                                                                                          \
    }

// Each use makes two functions, such as DmrLogDebugMinVA and DmrLogDebugMin. The parentheses
// around NAME keep a function-like macro of the same name from expanding in the definition. The
// "..." form tests the level before va_start, so a suppressed call never touches its arguments;
// lockedTrace tests again because the VA form reaches it directly.
#define DMR_TRACE_CALL(NAME, LEVEL)                                                                            \
    void NAME##VA(DmrObject* logger, const char* file, const char* function, int line, const char* format,    \
                  va_list args) {                                                                              \
        lockedTrace(logger, LEVEL, file, function, line, format, args);                                        \
    }                                                                                                          \
    void(NAME)(DmrObject* logger, const char* file, const char* function, int line, const char* format, ...) { \
        if (DmrIsLoggable(logger, LEVEL) == 0) return;                                                         \
        va_list args;                                                                                          \
        va_start(args, format);                                                                                \
        lockedTrace(logger, LEVEL, file, function, line, format, args);                                        \
        va_end(args);                                                                                          \
    }

// The level is fixed in each generated function, so callers choose it by the function they call.
// DmrLogMsg passes DMR_LEVEL_NONE to both the level test and the event.
DMR_MESSAGE_CALL(DmrLogMsg, DMR_LEVEL_NONE)
DMR_MESSAGE_CALL(DmrLogInfo, DMR_LEVEL_INFO)
DMR_MESSAGE_CALL(DmrLogWarn, DMR_LEVEL_WARN)
DMR_MESSAGE_CALL(DmrLogError, DMR_LEVEL_ERROR)
DMR_MESSAGE_CALL(DmrLogFatal, DMR_LEVEL_FATAL)
DMR_TRACE_CALL(DmrLogDebugMin, DMR_LEVEL_DEBUG_MIN)
DMR_TRACE_CALL(DmrLogDebugMid, DMR_LEVEL_DEBUG_MID)
DMR_TRACE_CALL(DmrLogDebugMax, DMR_LEVEL_DEBUG_MAX)

#undef DMR_MESSAGE_CALL
#undef DMR_TRACE_CALL

void DmrLogTextVA(DmrObject* logger, const char* format, va_list args) {
    // Free text goes the trace way, so its event is marked as not being a message.
    lockedTrace(logger, DMR_LEVEL_NONE, nullptr, nullptr, 0, format, args);
}

void(DmrLogText)(DmrObject* logger, const char* format, ...) {
    // Returning before va_start also keeps every started list paired with its va_end.
    if (DmrIsLoggable(logger, DMR_LEVEL_NONE) == 0) return;
    va_list args;
    va_start(args, format);
    lockedTrace(logger, DMR_LEVEL_NONE, nullptr, nullptr, 0, format, args);
    va_end(args);
}
