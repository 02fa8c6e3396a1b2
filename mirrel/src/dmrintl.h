// The toolkit's internal interface: the dmrIntl twins of the public calls
// (they expect the API lock held), the operations of the built-in classes
// that other classes reuse, and the internal error report. Class operations,
// cfgChange functions and program callbacks run under the lock and may call
// only these and the public calls that take no lock.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "cxcontainers_intl.h"
#include "cxmutex.h"
#include "cxplatform.h"
#include "dmr.h"
#include "dmrmsg.h"
#include "pov_cs.h"

// ---- Classes (dmrclass.cpp) ----

// A class record with the three functions; NULL for a NULL or registered name
// (no message) or short memory (key 20). The description is copied.
DmrObjClass* dmrInitObjectClass(const char* name, uint32_t type, DmrI18Msg* description,
                                DmrAllocVarsFn allocVars, DmrFreeVarsFn freeVars, DmrCfgChangeFn cfgChange);
char dmrIntlAddLoggerClass(const char* name, DmrI18Msg* description, DmrAllocVarsFn allocVars,
                           DmrFreeVarsFn freeVars, DmrCfgChangeFn cfgChange, DmrEventOp log);
char dmrIntlAddFilterClass(const char* name, DmrI18Msg* description, DmrAllocVarsFn allocVars,
                           DmrFreeVarsFn freeVars, DmrCfgChangeFn cfgChange, DmrEventOp process,
                           DmrTestOp isLoggable, DmrEventOp log);
char dmrIntlAddHandlerClass(const char* name, DmrI18Msg* description, DmrAllocVarsFn allocVars,
                            DmrFreeVarsFn freeVars, DmrCfgChangeFn cfgChange, DmrEventOp process,
                            DmrObjectOp open, DmrObjectOp close);
char dmrIntlAddFormatterClass(const char* name, DmrI18Msg* description, DmrAllocVarsFn allocVars,
                              DmrFreeVarsFn freeVars, DmrCfgChangeFn cfgChange, DmrFormatOp format,
                              DmrTextOp getHeader, DmrTextOp getTrailer, DmrBindOp bind);
// Registers the record under its name (the built-in classes first); 1 when added.
char dmrToolkitAddClassDef(const char* name, DmrObjClass* cls);
// Makes the class registry and registers the built-in classes, once.
void dmrToolkitInitObjClasses();
// Frees every class record and the registry (toolkit close).
void dmrToolkitFreeObjClasses();
DmrObjClass* dmrToolkitGetClass(const char* name);
// Iterators over the class names of one type, in registration order.
DmrStringGroupNode* dmrIntlGetLoggerClasses();
DmrStringGroupNode* dmrIntlGetFilterClasses();
DmrStringGroupNode* dmrIntlGetHandlerClasses();
DmrStringGroupNode* dmrIntlGetFormatterClasses();
void dmrFreeObjClass(DmrObjClass* cls);

// ---- Objects (dmrobject.cpp) ----

DmrObject* dmrIntlGetObject(const char* name, const char* className);
DmrObject* dmrIntlAcquireObject(DmrObject* object);
void dmrIntlReleaseObject(DmrObject* object);
char* dmrIntlGetObjectDesc(DmrObject* object);
char dmrIntlIsLoggableByFilter(DmrObject* filter, DmrEvent* event);
char* dmrIntlGetObjectName(DmrObject* object);
char dmrIntlIsObjectEnabled(DmrObject* object);
void dmrIntlSetObjectEnabled(DmrObject* object, char enabled);
char* dmrIntlGetObjProp(DmrObject* object, const char* name, char* found);
char dmrIntlGetObjPropBool(DmrObject* object, const char* name, char* found);
int32_t dmrIntlGetObjPropInt(DmrObject* object, const char* name, char* found);
int64_t dmrIntlGetObjPropLong(DmrObject* object, const char* name, char* found);
float dmrIntlGetObjPropFloat(DmrObject* object, const char* name, char* found);
double dmrIntlGetObjPropDouble(DmrObject* object, const char* name, char* found);
void dmrIntlSetObjProp(DmrObject* object, const char* name, const char* text);
void dmrIntlSetObjPropBool(DmrObject* object, const char* name, char value);
void dmrIntlSetObjPropInt(DmrObject* object, const char* name, int32_t value);
void dmrIntlSetObjPropLong(DmrObject* object, const char* name, int32_t value);
void dmrIntlSetObjPropFloat(DmrObject* object, const char* name, float value);
void dmrIntlSetObjPropDouble(DmrObject* object, const char* name, double value);
void dmrIntlAddListener(DmrObject* object, DmrObject* listener);
void dmrIntlRemListener(DmrObject* object, DmrObject* listener);
DmrListenerGroupNode* dmrIntlGetListeners(DmrObject* object);
// The listener group of a logger, filter or handler; made when create is 1.
DmrListenerGroup* dmrFetchListenerGroup(DmrObject* object, char create);
// Replaces a handler's formatter: holds the new one, releases the old one.
void dmrIntlHandlerSetFormatter(DmrObject* handler, DmrObject* formatter);
// The object of that name if it is registered, with a reference; NULL otherwise.
DmrObject* dmrToolkitFindObject(const char* name);
// Toolkit close: every object is torn down; objects that callers still hold
// are left disabled and classless, freed at their last release.
void dmrToolkitFreeObjects();
// Installs the reference and copy hooks through which the containers count
// objects and configurations and copy parameters.
void dmrInstallContainerHooks();

// The fan-out of loggers and the pass-on of filters.
void DmrBasicObjectFLog(DmrObject* object, DmrEvent* event);
// The common properties: description*, logging, listenerNames.
void DmrBasicObjectFCfgChange(DmrObject* object, const char* property);

// ---- Toolkit (dmrtoolkit.cpp) ----

// The internal error logger while the toolkit is open, else NULL.
DmrObject* dmrToolkitLogger();
// Binds a toolkit message by key and prints it on standard error in the
// local code set, followed by "\n" (used while no error logger exists).
void dmrToolkitPrintError(int key, const char* text, const char* stringParm);
DmrObject* dmrFFDCLogger();
void cffdcIntlLogVA(int level, int key, const char* defaultText, ...);
void* dmrFFDCCheckPtr(void* pointer);

// Reads a properties file into the log manager; 1 on success. Provided by
// the properties-file reader, reached through dmrToolkitPropsReader.
char dmrDoReadProps(const char* path, void* list);

// ---- Configurations and the log manager (dmrobjcfg.cpp, dmrlogmanager.cpp) ----

DmrObjCfg* dmrIntlAllocObjCfg(const char* name);
DmrObjCfg* dmrIntlAcquireObjCfg(DmrObjCfg* cfg);
void dmrIntlReleaseObjCfg(DmrObjCfg* cfg);
char* dmrIntlObjCfgGetName(DmrObjCfg* cfg);
char dmrIntlObjCfgIsFromFile(DmrObjCfg* cfg);
void dmrIntlObjCfgSetFromFile(DmrObjCfg* cfg, char fromFile);
DmrObjCfg* dmrIntlObjCfgGetParent(DmrObjCfg* cfg);
void dmrIntlObjCfgSetParent(DmrObjCfg* cfg, DmrObjCfg* parent);
void dmrIntlObjCfgAddChild(DmrObjCfg* parent, DmrObjCfg* child);
void dmrIntlObjCfgRemChild(DmrObjCfg* parent, DmrObjCfg* child);
DmrStringGroupNode* dmrIntlObjCfgChildrenNames(DmrObjCfg* cfg);
char* dmrIntlGetInheritedObjCfgProp(DmrObjCfg* cfg, const char* name, char* found);
char* dmrIntlGetObjCfgProp(DmrObjCfg* cfg, const char* name, char* found);
char dmrIntlGetObjCfgPropBool(DmrObjCfg* cfg, const char* name, char* found);
int32_t dmrIntlGetObjCfgPropInt(DmrObjCfg* cfg, const char* name, char* found);
int64_t dmrIntlGetObjCfgPropLong(DmrObjCfg* cfg, const char* name, char* found);
float dmrIntlGetObjCfgPropFloat(DmrObjCfg* cfg, const char* name, char* found);
double dmrIntlGetObjCfgPropDouble(DmrObjCfg* cfg, const char* name, char* found);
void dmrIntlSetObjCfgProp(DmrObjCfg* cfg, const char* name, const char* text);
void dmrIntlSetObjCfgPropBool(DmrObjCfg* cfg, const char* name, char value);
void dmrIntlSetObjCfgPropInt(DmrObjCfg* cfg, const char* name, int32_t value);
void dmrIntlSetObjCfgPropLong(DmrObjCfg* cfg, const char* name, int32_t value);
void dmrIntlSetObjCfgPropFloat(DmrObjCfg* cfg, const char* name, float value);
void dmrIntlSetObjCfgPropDouble(DmrObjCfg* cfg, const char* name, double value);
DmrStringToStringMapNode* dmrIntlObjCfgProperties(DmrObjCfg* cfg);

char dmrInitLogMgr();
void dmrCloseLogMgr();
DmrObjCfg* dmrIntlLogMgrGetCfg(const char* name);
char dmrIntlLogMgrHasCfg(const char* name);
void dmrIntlLogMgrAddCfg(DmrObjCfg* cfg);
void dmrIntlLogMgrRemCfg(DmrObjCfg* cfg);
void dmrIntlLogMgrUpdateCfg(DmrObjCfg* cfg);
DmrStringGroupNode* dmrIntlLogMgrConfigNames();
char dmrIntlLogMgrApplyCfg(DmrObject* object, const char* name);
// The parent's name (a copy): the stored one, else the nearest registered
// dotted prefix (then stored), else "/".
char* dmrLogMgrGetParentConfigName(DmrObjCfg* cfg);
char dmrLogMgrAddCfgFromFile(const char* objectName, const char* propertyName, const char* text);

// ---- Typed property accessors (DmrProps.cpp) ----

// The public form of a property getter or setter of objects or configurations:
// its internal twin under the API lock; neutral (found 0) without the lock.
template <class Record, class T>
T dmrLockedPropGet(Record* record, const char* name, char* found, T (*get)(Record*, const char*, char*)) {
    if (found != nullptr) *found = 0;
    return dmrWithAPILock<T>(T{}, [&] { return get(record, name, found); });
}
template <class Record, class T>
void dmrLockedPropSet(Record* record, const char* name, T value, void (*set)(Record*, const char*, T)) {
    dmrWithAPILock([&] { set(record, name, value); });
}

char* DmrGetMapProp(DmrStringToStringMap* map, const char* key, char* found);
char DmrGetMapPropBool(DmrStringToStringMap* map, const char* key, char* found);
char DmrGetMapPropChar(DmrStringToStringMap* map, const char* key, char* found);
int32_t DmrGetMapPropInt(DmrStringToStringMap* map, const char* key, char* found);
int64_t DmrGetMapPropLong(DmrStringToStringMap* map, const char* key, char* found);
float DmrGetMapPropFloat(DmrStringToStringMap* map, const char* key, char* found);
double DmrGetMapPropDouble(DmrStringToStringMap* map, const char* key, char* found);
void DmrSetMapProp(DmrStringToStringMap* map, const char* key, const char* text);
// Stores a typed value as the setters below do (a string is copied as it is).
void dmrSetMapPropParm(DmrStringToStringMap* map, const char* key, const DmrParm* parm);
void DmrSetMapPropBool(DmrStringToStringMap* map, const char* key, char value);
void DmrSetMapPropChar(DmrStringToStringMap* map, const char* key, char value);
void DmrSetMapPropInt(DmrStringToStringMap* map, const char* key, int32_t value);
void DmrSetMapPropLong(DmrStringToStringMap* map, const char* key, int32_t value);
void DmrSetMapPropFloat(DmrStringToStringMap* map, const char* key, float value);
void DmrSetMapPropDouble(DmrStringToStringMap* map, const char* key, double value);
char dmrPropStrToBool(const char* text, char* found);
char dmrPropStrToChar(const char* text, char* found);
int32_t dmrPropStrToInt32(const char* text, char* found);
int64_t dmrPropStrToInt64(const char* text, char* found);
float dmrPropStrToFloat32(const char* text, char* found);
double dmrPropStrToFloat64(const char* text, char* found);

// ---- Messages and events (dmri18msg.cpp, dmrevent.cpp) ----

DmrI18Msg* dmrIntlAllocI18Msg(const char* catalog, int set, int key, const char* defaultText);
DmrI18Msg* dmrIntlCopyI18Msg(DmrI18Msg* message);
void dmrIntlFreeI18Msg(DmrI18Msg* message);
int dmrIntlAddI18MsgParmBool(DmrI18Msg* message, char value);
int dmrIntlAddI18MsgParmChar(DmrI18Msg* message, char value);
int dmrIntlAddI18MsgParmInt(DmrI18Msg* message, int value);
int dmrIntlAddI18MsgParmLong(DmrI18Msg* message, int32_t value);
int dmrIntlAddI18MsgParmFloat(DmrI18Msg* message, float value);
int dmrIntlAddI18MsgParmDouble(DmrI18Msg* message, double value);
int dmrIntlAddI18MsgParmString(DmrI18Msg* message, const char* value);
char* dmrIntlBindI18Msg(DmrI18Msg* message);

void dmrI18InitPov();
void dmrI18UninitPov();
pov_cs_t* dmrI18GetCsUTF8();
pov_cs_t* dmrI18GetCs1047();
pov_cs_t* dmrI18GetCs37();
void dmrI18PrintUTF8AsLocal(FILE* stream, const char* text);
char* dmrI18Str1047ToUTF8(const char* text);
char* dmrI18Str37ToUTF8(const char* text);
char* dmrI18StrUTF8To1047(const char* text);
char* dmrI18StrUTF8To37(const char* text);

// ---- Event and message fields, parameters (no lock) ----

pov_loc_t dmrGetEventLocale(DmrEvent* event);
void dmrSetEventLocale(DmrEvent* event, pov_loc_t locale);
DmrStringToStringMap* dmrFetchEventPropMap(DmrEvent* event);
// Every event lives in one of these, with room for its message, the
// message's parameter list and the property map: a logging call keeps it on
// its stack, DmrVaAllocEvent on the heap.
struct DmrEventStore {
    DmrEvent event;
    DmrI18Msg message;
    DmrParmList parms;
    DmrStringToStringMap props;
    // Room for the properties' nodes: those of a trace record fit.
    DmrContainerArena arena;
    alignas(16) char room[1536];
};
// Builds the event in store as DmrVaAllocEvent does; NULL when memory runs out
// (store then holds nothing).
DmrEvent* dmrIntlInitEvent(DmrEventStore* store, int level, const char* catalog, int set, int key,
                           const char* defaultText, va_list args);
// Frees what the event holds, as DmrFreeEvent does, but not its store.
void dmrIntlEndEvent(DmrEvent* event);
DmrParmList* dmrGetI18MsgParmList(DmrI18Msg* message);
pov_loc_t dmrSetI18MsgLocale(DmrI18Msg* message, pov_loc_t locale);
char* dmrParmToUTF8Str(const char* format, DmrParm* parm);
char* dmrParmToLocalStr(const char* format, DmrParm* parm);
int dmrPrintfParm();

// ---- Loggers, levels and filters ----

// The toolkit's own error report: a "dmrmsg" message on the error logger.
// A report raised while one is being delivered is dropped.
void dmrIntlLogVA(int level, int key, const char* defaultText, ...);
void dmrIntlLogV(int level, int key, const char* defaultText, va_list args);
// The same for a message of any catalogue (set 1) on the error logger.
void dmrIntlLogCatalogV(const char* catalog, int level, int key, const char* defaultText, va_list args);
DmrEventOp dmrIntlLoggerGetFLog(DmrObject* logger);
char dmrIntlIsLoggable();
void DmrReportPlatformErr(CxResult result);

void DmrBasicLoggerFCfgChange(DmrObject* object, const char* property);
void DmrLevelFilterFCfgChange(DmrObject* object, const char* property);
void DmrBasicFilterFProcess(DmrObject* filter, DmrEvent* event);
char DmrLevelFilterFIsLoggable(DmrObject* filter, DmrEvent* event);

void* DmrMsgIdFilterFAllocVars();
void DmrMsgIdFilterFFreeVars(void* vars);
void DmrMsgIdFilterFCfgChange(DmrObject* object, const char* property);
char DmrMsgIdFilterFIsLoggable(DmrObject* filter, DmrEvent* event);
DmrStringList* DmrMsgIdFilterGetStringList(const char* text);
char DmrMsgIdFilterMatchMsgId(DmrStringList* patterns, const char* id);

void* DmrPDLoggerFAllocVars();
void DmrPDLoggerFFreeVars(void* vars);
void DmrPDLoggerFCfgChange(DmrObject* object, const char* property);
void DmrPDLoggerFLog(DmrObject* logger, DmrEvent* event);

// Makes sure the event carries its message id: the id already set, or the one
// at the start of the message as the formatter binds it, or "" when none.
void dmrIntlCacheEventMessageId(DmrObject* formatter, DmrEvent* event);
// Keeps text, what bind just made of the event's message (DmrBindEventMsg),
// for the next DmrBindEventMsg of the event with the same bind function,
// which then hands it out instead of binding again, as long as the message
// still has the same texts, numbers, parameter count and locale. Takes the
// text over; one text per thread, given up when the event is freed.
void dmrKeepBoundEventMsg(DmrEvent* event, DmrBindOp bind, char* text);
