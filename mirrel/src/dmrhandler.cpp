// What every handler shares: its formatter and the text it asks of it.
#include "dmrhandler.h"

#include "cxmutex.h"
#include "dmrintl.h"
#include "kubmemory.h"
#include "kubstring.h"

namespace {

// A null object or one without a class gives false, so callers can pass a handler's formatter
// field without checking it first.
bool isType(DmrObject* object, uint32_t type) {
    return object != nullptr && object->objClass != nullptr && object->objClass->type == type;
}

// The handler's formatter when it is one with a class of formatter type.
DmrObject* formatterOf(DmrObject* handler) {
    // The type test comes before the field is read, since only an object of handler type can be
    // relied on to have a formatter there.
    if (!isType(handler, DMR_TYPE_HANDLER)) return nullptr;
    DmrObject* formatter = handler->formatter;
    return isType(formatter, DMR_TYPE_FORMATTER) ? formatter : nullptr;
}

}  // namespace

// Unlike formatterOf, this does not test the formatter's own type, and the reference it acquires
// is the caller's to release.
DmrObject* dmrIntlHandlerGetFormatter(DmrObject* handler) {
    return isType(handler, DMR_TYPE_HANDLER) ? dmrIntlAcquireObject(handler->formatter) : nullptr;
}

DmrObject* DmrHandlerGetFormatter(DmrObject* handler) {
    return dmrWithAPILock<DmrObject*>(nullptr, [&] { return dmrIntlHandlerGetFormatter(handler); });
}

void DmrHandlerSetFormatter(DmrObject* handler, DmrObject* formatter) {
    dmrWithAPILock([&] { dmrIntlHandlerSetFormatter(handler, formatter); });
}

// The formatter is borrowed without a reference, so it must stay bound until the operation
// returns; this form takes no lock itself.
char* dmrIntlHandlerGetFmtHeader(DmrObject* handler) {
    DmrObject* formatter = formatterOf(handler);
    if (formatter == nullptr || formatter->objClass->op2.getHeader == nullptr) return nullptr;
    return formatter->objClass->op2.getHeader(formatter);
}

char* DmrHandlerGetFmtHeader(DmrObject* handler) {
    return dmrWithAPILock<char*>(nullptr, [&] { return dmrIntlHandlerGetFmtHeader(handler); });
}

char* dmrIntlHandlerGetFmtTrailer(DmrObject* handler) {
    DmrObject* formatter = formatterOf(handler);
    if (formatter == nullptr || formatter->objClass->op3.getTrailer == nullptr) return nullptr;
    return formatter->objClass->op3.getTrailer(formatter);
}

char* DmrHandlerGetFmtTrailer(DmrObject* handler) {
    return dmrWithAPILock<char*>(nullptr, [&] { return dmrIntlHandlerGetFmtTrailer(handler); });
}

// The event is handed on unchecked, so what a NULL event does is up to the formatter class.
char* dmrIntlHandlerDoFmt(DmrObject* handler, DmrEvent* event) {
    DmrObject* formatter = formatterOf(handler);
    if (formatter == nullptr || formatter->objClass->op1.format == nullptr) return nullptr;
    return formatter->objClass->op1.format(formatter, event);
}

char* DmrHandlerDoFmt(DmrObject* handler, DmrEvent* event) {
    return dmrWithAPILock<char*>(nullptr, [&] { return dmrIntlHandlerDoFmt(handler, event); });
}

// The formatter is got by name alone, so its own configuration gives its
// class; when it cannot be made the handler is left without one.
void DmrBasicHandlerFCfgChange(DmrObject* handler, const char* key) {
    if (KubStringCmp(key, "formatterName") != 0) {
        DmrBasicObjectFCfgChange(handler, key);
        return;
    }
    char found = 0;
    char* name = dmrIntlGetObjProp(handler, key, &found);
    // When the property is not found, the formatter already bound stays in place.
    if (found) {
        DmrObject* formatter = dmrIntlGetObject(name, nullptr);
        dmrIntlHandlerSetFormatter(handler, formatter);
        // Gives up the reference obtained by name above, once the handler has been handed the
        // formatter.
        dmrIntlReleaseObject(formatter);
    }
    // Reached whether or not the property was found, so the text is freed on both paths.
    KubMemoryFree(name);
}

// The event is neither formatted nor released here.
void DmrBasicHandlerFProcess(DmrObject*, DmrEvent*) {}

void DmrBasicHandlerFOpen(DmrObject*) {}

// No trailer is asked for, so a class that needs one must supply its own close operation.
void DmrBasicHandlerFClose(DmrObject*) {}
