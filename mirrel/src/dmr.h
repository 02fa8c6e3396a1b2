// The logging toolkit's public interface: named, reference-counted objects
// (loggers, filters, handlers, formatters) built from registered classes and
// configured by dotted-name configurations; events carrying internationalised
// messages with typed parameters; and the logging calls.
//
// Every public call (Dmr...) takes the toolkit's API lock unless its comment
// says otherwise, and gives a neutral result (NULL, 0, 0.0) when it fails.
// Every string returned is a new copy freed with KubMemoryFree; every object
// or configuration returned carries a reference given back with
// DmrReleaseObject or DmrReleaseObjCfg; iterators point into live lists.
//
// Typed lists: each logging call ends in entries closed by 0. An entry is a
// DmrParmType tag (501-507) and its value (a message parameter), or 201, a
// name, a tag and a value (a named event property), or a DmrLevel value alone
// (overrides the call's level). A 503 value is a 32-bit int read as int.
// dmrargs.h has C++ forms of the calls that build such lists from the
// arguments' types, checked at compile time.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>

#include "cxcontainers.h"
#include "pov_lang.h"

struct DmrObject;
struct DmrObjClass;
struct DmrObjCfg;
struct DmrEvent;
struct DmrI18Msg;
struct DmrParm;

// ---- Levels and type tags ----

enum DmrLevel : int {
    DMR_LEVEL_FATAL = 7000,
    DMR_LEVEL_ERROR = 6000,
    DMR_LEVEL_WARN = 5000,
    DMR_LEVEL_INFO = 4000,
    DMR_LEVEL_DEBUG_MIN = 3000,
    DMR_LEVEL_DEBUG_MID = 2000,
    DMR_LEVEL_DEBUG_MAX = 1000,
    DMR_LEVEL_ALL = 0,
    DMR_LEVEL_OFF = 9999,
    DMR_LEVEL_NONE = -9999,  // passes every threshold
};

enum DmrParmType : int {
    DMR_PARM_END = 0,
    DMR_PARM_NAMED = 201,  // name, tag, value: a named event property
    DMR_PARM_BOOL = 501,
    DMR_PARM_INT = 502,
    DMR_PARM_LONG = 503,  // 32-bit
    DMR_PARM_FLOAT = 504,
    DMR_PARM_DOUBLE = 505,
    DMR_PARM_CHAR = 506,
    DMR_PARM_STRING = 507,
};

// Object types, the type word of a class.
enum : uint32_t {
    DMR_TYPE_LOGGER = 101,
    DMR_TYPE_FILTER = 102,
    DMR_TYPE_HANDLER = 103,
    DMR_TYPE_FORMATTER = 104,
};

// ---- Records ----

struct DmrParm {
    int type;  // a DmrParmType tag
    union {
        char c;     // 501, 506
        int i;      // 502
        int32_t l;  // 503
        float f;    // 504
        double d;   // 505
        char* s;    // 507, owned
    } value;
};

struct DmrI18Msg {
    char* catalog;  // NULL: the default text is the text
    int set;
    int key;
    char* defaultText;  // a format of the toolkit's printf engine, UTF-8
    DmrParmList* parms;  // NULL until the first parameter
    pov_loc_t locale;    // borrowed; NULL: the catalogue search's default
};

struct DmrEvent {
    char isMessage;  // 1 for a catalogue message, 0 for a trace or plain text
    int64_t time;    // ms since the epoch
    int level;
    DmrI18Msg* message;
    char* messageId;  // NULL until looked up or set
    pov_loc_t locale;  // borrowed, set by a formatter before binding
    DmrStringToStringMap* props;
};

// Class operations. What op1 to op4 mean depends on the type:
//   logger:    op1 log
//   filter:    op1 process, op2 isLoggable, op3 log (the pass-on)
//   handler:   op1 process, op2 open, op3 close
//   formatter: op1 format, op2 getHeader, op3 getTrailer, op4 bind
// Only the member of the class's own type is ever set or read.
using DmrEventOp = void (*)(DmrObject* object, DmrEvent* event);
using DmrTestOp = char (*)(DmrObject* object, DmrEvent* event);
using DmrObjectOp = void (*)(DmrObject* object);
using DmrFormatOp = char* (*)(DmrObject* object, DmrEvent* event);  // new UTF-8 line
using DmrTextOp = char* (*)(DmrObject* object);                    // new UTF-8 text
using DmrBindOp = char* (*)(DmrI18Msg* message);                   // new UTF-8 text
using DmrAllocVarsFn = void* (*)();
using DmrFreeVarsFn = void (*)(void* vars);
using DmrCfgChangeFn = void (*)(DmrObject* object, const char* property);

struct DmrObjClass {
    uint32_t type;
    char* name;
    DmrI18Msg* description;  // may be NULL
    union {
        DmrEventOp log;      // logger
        DmrEventOp process;  // filter, handler
        DmrFormatOp format;  // formatter
    } op1;
    union {
        DmrTestOp isLoggable;  // filter
        DmrObjectOp open;      // handler
        DmrTextOp getHeader;   // formatter
    } op2;
    union {
        DmrEventOp log;         // filter
        DmrObjectOp close;      // handler
        DmrTextOp getTrailer;  // formatter
    } op3;
    union {
        DmrBindOp bind;  // formatter
    } op4;
    DmrAllocVarsFn allocVars;
    DmrFreeVarsFn freeVars;
    DmrCfgChangeFn cfgChange;
};

// An object. The type-specific words are kept as named members:
//   logger, filter: threshold and listeners
//   handler:        listeners and formatter
//   formatter:      separator, dateFormat and locale
// threshold and enabled are atomics so that DmrIsLoggable can read them
// without the lock while a configuration change writes them.
struct DmrObject {
    DmrObjClass* objClass;  // borrowed from the class registry; NULL once the
                            // toolkit closed under a caller's reference
    int refCount;
    char* name;
    std::atomic<char> enabled;
    std::atomic<int> threshold;
    DmrListenerGroup* listeners;
    DmrObject* formatter;  // a held reference
    char* separator;
    char* dateFormat;
    pov_loc_t locale;  // owned
    DmrStringToStringMap* props;
    void* vars;  // from the class's allocVars
    // Internal: 1 while the object passes an event on (a listener cycle
    // meets it again and stops there); 1 once the toolkit closed while a
    // caller still held the object (it is freed at the caller's last release).
    char dispatching;
    char detached;
};

struct DmrObjCfg {
    int refCount;
    char* name;
    char* parentName;  // NULL: no known parent (under the root "/")
    DmrStringGroup* children;
    DmrStringToStringMap* props;
    char fromFile;
};

// ---- Classes ----

void DmrAddLoggerClass(const char* name, DmrI18Msg* description, DmrAllocVarsFn allocVars,
                       DmrFreeVarsFn freeVars, DmrCfgChangeFn cfgChange, DmrEventOp log);
void DmrAddFilterClass(const char* name, DmrI18Msg* description, DmrAllocVarsFn allocVars,
                       DmrFreeVarsFn freeVars, DmrCfgChangeFn cfgChange, DmrEventOp process,
                       DmrTestOp isLoggable, DmrEventOp log);
void DmrAddHandlerClass(const char* name, DmrI18Msg* description, DmrAllocVarsFn allocVars,
                        DmrFreeVarsFn freeVars, DmrCfgChangeFn cfgChange, DmrEventOp process,
                        DmrObjectOp open, DmrObjectOp close);
void DmrAddFormatterClass(const char* name, DmrI18Msg* description, DmrAllocVarsFn allocVars,
                          DmrFreeVarsFn freeVars, DmrCfgChangeFn cfgChange, DmrFormatOp format,
                          DmrTextOp getHeader, DmrTextOp getTrailer, DmrBindOp bind);
DmrStringGroupNode* DmrGetLoggerClasses();
DmrStringGroupNode* DmrGetFilterClasses();
DmrStringGroupNode* DmrGetHandlerClasses();
DmrStringGroupNode* DmrGetFormatterClasses();

// ---- Objects ----

// The object, created on first use (className NULL: from the configuration's
// inherited "className"), with a reference for the caller; NULL on failure.
DmrObject* DmrGetObject(const char* name, const char* className);
DmrObject* DmrAcquireObject(DmrObject* object);
void DmrReleaseObject(DmrObject* object);
char* DmrGetObjectName(DmrObject* object);
char* DmrGetObjectDesc(DmrObject* object);
char DmrAreObjectsEqual(DmrObject* a, DmrObject* b);  // no lock
char DmrIsObjectEnabled(DmrObject* object);
void DmrSetObjectEnabled(DmrObject* object, char enabled);
char DmrIsLoggableByFilter(DmrObject* filter, DmrEvent* event);

char* DmrGetObjProp(DmrObject* object, const char* name, char* found);
char DmrGetObjPropBool(DmrObject* object, const char* name, char* found);
int32_t DmrGetObjPropInt(DmrObject* object, const char* name, char* found);
int64_t DmrGetObjPropLong(DmrObject* object, const char* name, char* found);
float DmrGetObjPropFloat(DmrObject* object, const char* name, char* found);
double DmrGetObjPropDouble(DmrObject* object, const char* name, char* found);
void DmrSetObjProp(DmrObject* object, const char* name, const char* text);
void DmrSetObjPropBool(DmrObject* object, const char* name, char value);
void DmrSetObjPropInt(DmrObject* object, const char* name, int32_t value);
void DmrSetObjPropLong(DmrObject* object, const char* name, int32_t value);
void DmrSetObjPropFloat(DmrObject* object, const char* name, float value);
void DmrSetObjPropDouble(DmrObject* object, const char* name, double value);

void DmrAddListener(DmrObject* object, DmrObject* listener);
void DmrRemListener(DmrObject* object, DmrObject* listener);
DmrListenerGroupNode* DmrGetListeners(DmrObject* object);

// ---- Toolkit ----

char DmrIsToolkitOpen();  // no lock
char DmrOpenToolkit(const char* propertiesPath);
char DmrLoadAdditionalProperties(const char* propertiesPath);
void DmrCloseToolkit();
void DmrInitFFDCExtensions();

// ---- Object configurations ----

DmrObjCfg* DmrAllocObjCfg(const char* name);
DmrObjCfg* DmrAcquireObjCfg(DmrObjCfg* cfg);
void DmrReleaseObjCfg(DmrObjCfg* cfg);
char* DmrObjCfgGetName(DmrObjCfg* cfg);
char DmrObjCfgIsFromFile(DmrObjCfg* cfg);
void DmrObjCfgSetFromFile(DmrObjCfg* cfg, char fromFile);
DmrObjCfg* DmrObjCfgGetParent(DmrObjCfg* cfg);
void DmrObjCfgSetParent(DmrObjCfg* cfg, DmrObjCfg* parent);
void DmrObjCfgAddChild(DmrObjCfg* parent, DmrObjCfg* child);
void DmrObjCfgRemChild(DmrObjCfg* parent, DmrObjCfg* child);
DmrStringGroupNode* DmrObjCfgChildrenNames(DmrObjCfg* cfg);
char* DmrGetInheritedObjCfgProp(DmrObjCfg* cfg, const char* name, char* found);
char* DmrGetObjCfgProp(DmrObjCfg* cfg, const char* name, char* found);
char DmrGetObjCfgPropBool(DmrObjCfg* cfg, const char* name, char* found);
int32_t DmrGetObjCfgPropInt(DmrObjCfg* cfg, const char* name, char* found);
int64_t DmrGetObjCfgPropLong(DmrObjCfg* cfg, const char* name, char* found);
float DmrGetObjCfgPropFloat(DmrObjCfg* cfg, const char* name, char* found);
double DmrGetObjCfgPropDouble(DmrObjCfg* cfg, const char* name, char* found);
void DmrSetObjCfgProp(DmrObjCfg* cfg, const char* name, const char* text);
void DmrSetObjCfgPropBool(DmrObjCfg* cfg, const char* name, char value);
void DmrSetObjCfgPropInt(DmrObjCfg* cfg, const char* name, int32_t value);
void DmrSetObjCfgPropLong(DmrObjCfg* cfg, const char* name, int32_t value);
void DmrSetObjCfgPropFloat(DmrObjCfg* cfg, const char* name, float value);
void DmrSetObjCfgPropDouble(DmrObjCfg* cfg, const char* name, double value);
DmrStringToStringMapNode* DmrObjCfgProperties(DmrObjCfg* cfg);

// ---- Log manager ----

DmrObjCfg* DmrLogMgrGetCfg(const char* name);
char DmrLogMgrHasCfg(const char* name);
void DmrLogMgrAddCfg(DmrObjCfg* cfg);
void DmrLogMgrRemCfg(DmrObjCfg* cfg);
void DmrLogMgrUpdateCfg(DmrObjCfg* cfg);
DmrStringGroupNode* DmrLogMgrConfigNames();
char DmrLogMgrApplyCfg(DmrObject* object, const char* name);

// ---- Events (no lock: used under the lock of the logging calls) ----

DmrEvent* DmrVaAllocEvent(int level, const char* catalog, int set, int key, const char* defaultText,
                          va_list args);
void DmrFreeEvent(DmrEvent* event);
int64_t DmrGetEventTime(DmrEvent* event);
int DmrGetEventLevel(DmrEvent* event);
char* DmrBindEventMsg(DmrEvent* event, DmrBindOp bind);
char* DmrGetEventMessageId(DmrEvent* event);
DmrEvent* DmrSetEventMessageId(DmrEvent* event, const char* id);
char* DmrGetEventProp(DmrEvent* event, const char* name, char* found);
char DmrGetEventPropBool(DmrEvent* event, const char* name, char* found);
int32_t DmrGetEventPropInt(DmrEvent* event, const char* name, char* found);
int64_t DmrGetEventPropLong(DmrEvent* event, const char* name, char* found);
float DmrGetEventPropFloat(DmrEvent* event, const char* name, char* found);
double DmrGetEventPropDouble(DmrEvent* event, const char* name, char* found);
void DmrSetEventProp(DmrEvent* event, const char* name, const char* value);
void DmrSetEventPropBool(DmrEvent* event, const char* name, char value);
void DmrSetEventPropInt(DmrEvent* event, const char* name, int32_t value);
void DmrSetEventPropLong(DmrEvent* event, const char* name, int32_t value);
void DmrSetEventPropFloat(DmrEvent* event, const char* name, float value);
void DmrSetEventPropDouble(DmrEvent* event, const char* name, double value);
char DmrSetEventIsMessage(DmrEvent* event, char isMessage);
char DmrGetEventIsMessage(DmrEvent* event);

// ---- Messages ----

DmrI18Msg* DmrAllocI18Msg(const char* catalog, int set, int key, const char* defaultText);
DmrI18Msg* DmrCopyI18Msg(DmrI18Msg* message);
void DmrFreeI18Msg(DmrI18Msg* message);
void DmrAddI18MsgParmBool(DmrI18Msg* message, char value);
void DmrAddI18MsgParmChar(DmrI18Msg* message, char value);
void DmrAddI18MsgParmInt(DmrI18Msg* message, int value);
void DmrAddI18MsgParmLong(DmrI18Msg* message, int32_t value);
void DmrAddI18MsgParmFloat(DmrI18Msg* message, float value);
void DmrAddI18MsgParmDouble(DmrI18Msg* message, double value);
void DmrAddI18MsgParmString(DmrI18Msg* message, const char* value);
char* DmrBindI18Msg(DmrI18Msg* message);
// No lock:
DmrI18Msg* DmrSetI18MsgCat(DmrI18Msg* message, const char* catalog);
DmrI18Msg* DmrSetI18MsgTxt(DmrI18Msg* message, const char* text);
DmrI18Msg* DmrSetI18MsgSet(DmrI18Msg* message, int set);
DmrI18Msg* DmrSetI18MsgKey(DmrI18Msg* message, int key);

// ---- Parameters and formatting (no lock) ----

// The format filled from the list (parameter n feeds position n + 1): a new
// text, "" when the format yields no characters, NULL on failure (parse
// error, missing parameter, unusable value).
char* DmrAprintf(const char* format, DmrParmList* parms);
DmrParm* DmrCopyParm(DmrParm* parm);
void DmrFreeParm(DmrParm* parm);
int DmrCmpParms(DmrParm* a, DmrParm* b);

// ---- Logging calls ----
// Each tests DmrIsLoggable first, without a lock, and reads nothing of the
// typed list when the level does not pass.

void DmrLogMsg(DmrObject* logger, const char* catalog, int set, int key, const char* defaultText, ...);
void DmrLogInfo(DmrObject* logger, const char* catalog, int set, int key, const char* defaultText, ...);
void DmrLogWarn(DmrObject* logger, const char* catalog, int set, int key, const char* defaultText, ...);
void DmrLogError(DmrObject* logger, const char* catalog, int set, int key, const char* defaultText, ...);
void DmrLogFatal(DmrObject* logger, const char* catalog, int set, int key, const char* defaultText, ...);
void DmrLogMsgVA(DmrObject* logger, const char* catalog, int set, int key, const char* defaultText,
                 va_list args);
void DmrLogInfoVA(DmrObject* logger, const char* catalog, int set, int key, const char* defaultText,
                  va_list args);
void DmrLogWarnVA(DmrObject* logger, const char* catalog, int set, int key, const char* defaultText,
                  va_list args);
void DmrLogErrorVA(DmrObject* logger, const char* catalog, int set, int key, const char* defaultText,
                   va_list args);
void DmrLogFatalVA(DmrObject* logger, const char* catalog, int set, int key, const char* defaultText,
                   va_list args);
void DmrLogDebugMin(DmrObject* logger, const char* file, const char* function, int line, const char* format,
                    ...);
void DmrLogDebugMid(DmrObject* logger, const char* file, const char* function, int line, const char* format,
                    ...);
void DmrLogDebugMax(DmrObject* logger, const char* file, const char* function, int line, const char* format,
                    ...);
void DmrLogDebugMinVA(DmrObject* logger, const char* file, const char* function, int line,
                      const char* format, va_list args);
void DmrLogDebugMidVA(DmrObject* logger, const char* file, const char* function, int line,
                      const char* format, va_list args);
void DmrLogDebugMaxVA(DmrObject* logger, const char* file, const char* function, int line,
                      const char* format, va_list args);
void DmrLogText(DmrObject* logger, const char* format, ...);
void DmrLogTextVA(DmrObject* logger, const char* format, va_list args);

// 1 when the logger is enabled and the level passes its threshold. No lock.
char DmrIsLoggable(DmrObject* logger, int level);
// The same test, inlined where the call's cost matters.
inline char dmrIsLoggableInline(const DmrObject* logger, int level) {
    if (logger == nullptr || logger->enabled.load(std::memory_order_relaxed) == 0) return 0;
    const int threshold = logger->threshold.load(std::memory_order_relaxed);
    return level == DMR_LEVEL_NONE || threshold == DMR_LEVEL_NONE || level >= threshold ? 1 : 0;
}
DmrEventOp DmrLoggerGetFLog(DmrObject* logger);
int DmrGetLevelFromString(const char* text);

// The logging calls test the level inline, ahead of the call: below the
// threshold a call costs a load and a compare, no variadic call is made and
// the typed list is not evaluated (as with the C++ front end of dmrargs.h).
// The logger expression is evaluated once. The functions themselves stay
// reachable by name, in parentheses or through a pointer.
#define DMR_LOG_GATE_(level, call, logger, ...)                                     \
    __extension__({                                                                 \
        DmrObject* const dmrGateLogger_ = (logger);                                 \
        if (dmrIsLoggableInline(dmrGateLogger_, (level)) != 0) (call)(dmrGateLogger_, __VA_ARGS__); \
    })
#define DmrLogMsg(logger, ...) DMR_LOG_GATE_(DMR_LEVEL_NONE, DmrLogMsg, logger, __VA_ARGS__)
#define DmrLogInfo(logger, ...) DMR_LOG_GATE_(DMR_LEVEL_INFO, DmrLogInfo, logger, __VA_ARGS__)
#define DmrLogWarn(logger, ...) DMR_LOG_GATE_(DMR_LEVEL_WARN, DmrLogWarn, logger, __VA_ARGS__)
#define DmrLogError(logger, ...) DMR_LOG_GATE_(DMR_LEVEL_ERROR, DmrLogError, logger, __VA_ARGS__)
#define DmrLogFatal(logger, ...) DMR_LOG_GATE_(DMR_LEVEL_FATAL, DmrLogFatal, logger, __VA_ARGS__)
#define DmrLogDebugMin(logger, ...) DMR_LOG_GATE_(DMR_LEVEL_DEBUG_MIN, DmrLogDebugMin, logger, __VA_ARGS__)
#define DmrLogDebugMid(logger, ...) DMR_LOG_GATE_(DMR_LEVEL_DEBUG_MID, DmrLogDebugMid, logger, __VA_ARGS__)
#define DmrLogDebugMax(logger, ...) DMR_LOG_GATE_(DMR_LEVEL_DEBUG_MAX, DmrLogDebugMax, logger, __VA_ARGS__)
#define DmrLogText(logger, ...) DMR_LOG_GATE_(DMR_LEVEL_NONE, DmrLogText, logger, __VA_ARGS__)

// ---- Handler and formatter calls made outside the lock ----
// The agent's log set-up closes a file handler, changes its fileName and
// filePermission with DmrSetObjProp and opens it again; its formatters
// format the event time the toolkit's way. None of these takes the API lock.

void DmrFileHandlerFOpen(DmrObject* handler);
void DmrFileHandlerFClose(DmrObject* handler);
void DmrMultiProcFileHandlerFOpen(DmrObject* handler);
void DmrMultiProcFileHandlerFClose(DmrObject* handler);
// The event time's date text by the formatter's dateTimeFormat, or the
// built-in layout when it has none or formatter is NULL. New UTF-8 text.
char* DmrBasicFormatterFormatDate(DmrObject* formatter, int64_t ms);

// ---- Utilities ----

// Joins the non-NULL texts among the first count with separator between them.
char* DmrStrACat(int count, const char* const* texts, const char* separator);
char DmrPatternMatch(const char* pattern, const char* id);
