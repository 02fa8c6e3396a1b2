// The file handler class: its properties, and each event formatted and
// written through the file layer, which rotates the log by size.
#include "dmrfilehandler.h"

#include <cstdint>

#include "dmrhandler.h"
#include "dmrintl.h"
#include "kubmemory.h"
#include "kubstring.h"

namespace {

DmrFileHandlerVars* varsOf(DmrObject* handler) {
    return handler != nullptr ? static_cast<DmrFileHandlerVars*>(handler->vars) : nullptr;
}

bool isBlank(const char* text) {
    return text == nullptr || KubStringStrspn(text, " \t\r\n\f\v") == static_cast<int64_t>(KubStringLen(text));
}

// fileName: an empty value falls back to "default.log" with key 4.
void configureName(DmrObject* handler, DmrFileHandlerVars* v, const char* key) {
    char* value = dmrIntlGetObjProp(handler, key, nullptr);
    if (isBlank(value)) {
        dmrIntlLogVA(DMR_LEVEL_WARN, DMR_KEY_EMPTY_PROPERTY, DMR_TXT_EMPTY_PROPERTY, DMR_PARM_STRING, key,
                     DMR_PARM_STRING, handler->name, 0);
        dmrFHGetFileNameParts(DMR_FH_DEFAULT_NAME, v);
    } else {
        char* name = dmrFHConfiguredName(value);
        dmrFHGetFileNameParts(name, v);
        KubMemoryFree(name);
    }
    KubMemoryFree(value);
}

// maxFileBytes and maxFileSize: a value not above 0 is ignored with key 78;
// one that cannot be read gives 1024 bytes. A maxFileBytes given while the
// log has one file still applies, with key 79: such a log never rotates.
void configureMaxBytes(DmrObject* handler, DmrFileHandlerVars* v, const char* key) {
    char found = 0;
    const int64_t value = DmrGetMapPropLong(handler->props, key, &found);
    if (!found) {
        v->maxFileBytes = DMR_FH_CONFIGURED_MAX_BYTES;
    } else if (value <= 0) {
        dmrIntlLogVA(DMR_LEVEL_WARN, DMR_KEY_FH_BAD_MAXBYTES, DMR_TXT_FH_BAD_MAXBYTES, DMR_PARM_STRING, handler->name,
                     DMR_PARM_INT, static_cast<int>(value < INT32_MIN ? INT32_MIN : value), 0);
    } else {
        v->maxFileBytes = value;
        if (v->maxFiles == 1 && KubStringCmp(key, "maxFileBytes") == 0) {
            dmrIntlLogVA(DMR_LEVEL_WARN, DMR_KEY_FH_MAXBYTES_ONE_FILE, DMR_TXT_FH_MAXBYTES_ONE_FILE, DMR_PARM_STRING,
                         handler->name, 0);
        }
    }
}

void configureMaxFiles(DmrObject* handler, DmrFileHandlerVars* v, const char* key) {
    char found = 0;
    const int32_t value = DmrGetMapPropInt(handler->props, key, &found);
    if (found && value > 0) {
        v->maxFiles = value;
        return;
    }
    if (found) {
        dmrIntlLogVA(DMR_LEVEL_WARN, DMR_KEY_FH_BAD_MAXFILES, DMR_TXT_FH_BAD_MAXFILES, DMR_PARM_STRING, handler->name,
                     DMR_PARM_INT, value, 0);
    }
    v->maxFiles = DMR_FH_DEFAULT_MAX_FILES;
}

// A boolean property, true when absent or unreadable.
char boolProperty(DmrObject* handler, const char* key) {
    char found = 0;
    const char value = DmrGetMapPropBool(handler->props, key, &found);
    return found ? value : 1;
}

void configureEncoding(DmrObject* handler, DmrFileHandlerVars* v, const char* key) {
    if (v->codeSet != nullptr) pov_cs_free(v->codeSet);
    v->codeSet = nullptr;
    char* name = dmrIntlGetObjProp(handler, key, nullptr);
    if (name != nullptr) {
        v->codeSet = pov_cs_new(name);
        if (v->codeSet == nullptr && v->logInternalErrs) {
            dmrIntlLogVA(DMR_LEVEL_WARN, DMR_KEY_FH_NO_CODESET, DMR_TXT_FH_NO_CODESET, DMR_PARM_STRING, name, 0);
        }
    }
    KubMemoryFree(name);
}

void configurePermission(DmrObject* handler, const char* text, int* mode) {
    DmrFileHandlerVars* v = varsOf(handler);
    if (v == nullptr) return;
    if (dmrFHParsePermission(text, mode)) return;
    if (v->logInternalErrs) {
        dmrIntlLogVA(DMR_LEVEL_WARN, DMR_KEY_FH_BAD_PERMISSION, DMR_TXT_FH_BAD_PERMISSION, DMR_PARM_STRING,
                     text != nullptr ? text : "", DMR_PARM_STRING, handler->name, 0);
    }
}

// A permission key, only when the property is present.
void configureModeKey(DmrObject* handler, const char* key, void (*apply)(DmrObject*, const char*)) {
    char found = 0;
    char* text = dmrIntlGetObjProp(handler, key, &found);
    if (found) {
        DmrFileHandlerFClose(handler);
        apply(handler, text);
    }
    KubMemoryFree(text);
}

}  // namespace

void* DmrFileHandlerFAllocVars() {
    auto* v = static_cast<DmrFileHandlerVars*>(KubMemoryMalloc(sizeof(DmrFileHandlerVars)));
    if (v != nullptr) dmrFileHandlerInitVars(v, DmrReportPlatformErr, dmrIntlLogVA);
    return v;
}

void DmrFileHandlerFFreeVars(void* vars) {
    auto* v = static_cast<DmrFileHandlerVars*>(vars);
    dmrFileHandlerDiscardVars(v);
    KubMemoryFree(v);
}

char* dmrFileHandlerHeader(void* handler) { return dmrIntlHandlerGetFmtHeader(static_cast<DmrObject*>(handler)); }

char* dmrFileHandlerTrailer(void* handler) { return dmrIntlHandlerGetFmtTrailer(static_cast<DmrObject*>(handler)); }

void dmrFileHandlerCfgPerms(DmrObject* handler, const char* text) {
    if (DmrFileHandlerVars* v = varsOf(handler)) configurePermission(handler, text, &v->filePermission);
}

void dmrFileHandlerCfgDirPerms(DmrObject* handler, const char* text) {
    if (DmrFileHandlerVars* v = varsOf(handler)) configurePermission(handler, text, &v->dirPermission);
}

// Every setting but the formatter and logInternalErrs closes the file, so
// that it takes effect at the next open.
void DmrFileHandlerFCfgChange(DmrObject* handler, const char* key) {
    DmrFileHandlerVars* v = varsOf(handler);
    if (v == nullptr || key == nullptr) {
        DmrBasicHandlerFCfgChange(handler, key);
        return;
    }
    const auto is = [key](const char* name) { return KubStringCmp(key, name) == 0; };
    if (is("filePermission")) {
        configureModeKey(handler, key, dmrFileHandlerCfgPerms);
        return;
    }
    if (is("dirPermission")) {
        configureModeKey(handler, key, dmrFileHandlerCfgDirPerms);
        return;
    }
    if (is("logInternalErrs")) {
        v->logInternalErrs = boolProperty(handler, key);
        return;
    }
    const bool fileKey = is("fileName") || is("maxFileBytes") || is("maxFileSize") || is("maxFiles") ||
                         is("appending") || is("fileEncoding") || is("MPFileSemKey");
    if (!fileKey) {
        DmrBasicHandlerFCfgChange(handler, key);
        return;
    }
    DmrFileHandlerFClose(handler);
    if (is("fileName")) {
        configureName(handler, v, key);
    } else if (is("maxFileBytes") || is("maxFileSize")) {
        configureMaxBytes(handler, v, key);
    } else if (is("maxFiles")) {
        configureMaxFiles(handler, v, key);
    } else if (is("appending")) {
        v->appending = boolProperty(handler, key);
    } else if (is("fileEncoding")) {
        configureEncoding(handler, v, key);
    } else {
        char found = 0;
        const int32_t semKey = DmrGetMapPropInt(handler->props, key, &found);
        v->semaphoreKey = found ? semKey : 0;
        // The set of the old key is left to the other processes that use it;
        // the next event opens the set of the new one.
        v->semaphoreReady = 0;
    }
}

void DmrFileHandlerFOpen(DmrObject* handler) {
    dmrFileHandlerOpenFile(varsOf(handler), dmrFileHandlerHeader, dmrFileHandlerTrailer, handler);
}

void DmrFileHandlerFClose(DmrObject* handler) {
    dmrFileHandlerCloseFile(varsOf(handler), dmrFileHandlerTrailer, handler);
}

// The size test runs once per event, before the event is written, so a file
// grows past its limit by at most the last event.
void DmrFileHandlerFProcess(DmrObject* handler, DmrEvent* event) {
    DmrFileHandlerVars* v = varsOf(handler);
    if (v == nullptr || !handler->enabled.load(std::memory_order_relaxed)) return;
    DmrFileHandlerFOpen(handler);
    if (char* text = dmrIntlHandlerDoFmt(handler, event)) {
        dmrFileHandlerWriteText(v, text);
        KubMemoryFree(text);
    }
    DmrBasicObjectFLog(handler, event);
}
