/*
 * Holds the global logger handles, fills and releases them, and writes error records to two
 * loggers at once. assignAgentComponentHandlers goes through replaceHandle for every handle, so it
 * can be called again without piling up references. The toolkit has to be open when the handles
 * are got.
 */
#include "agent/common/trace/logger.h"

#include <charconv>
#include <cstdarg>
#include <iterator>
#include <string>

DmrObject* consoleLogger = nullptr;
DmrObject* messageLogger = nullptr;
DmrObject* traceErrorLogger = nullptr;
DmrObject* traceLoggers[ZOR_COMPONENT_COUNT] = {};

namespace {

constexpr const char* kLoggerClass = "dmr_pdlogger";
constexpr const char* kTracePrefix = "agentLogger.agentTraceLogger";
constexpr size_t kMaxLoggerName = 1023;

// The component loggers' suffixes, by index.
constexpr const char* kComponentSuffix[ZOR_COMPONENT_COUNT] = {
    ".3RDPARTY", ".NETWORK", ".SERVICES", ".START_STOP", ".CATALOG",   ".LICENSE",
    ".INVENTORY", ".SYSTEM", ".CORE",     ".MESSAGE",    ".AGENT_CLI", ".INSTALL",
};

// Puts a newly got logger into a handle. A handle got before is given back,
// so that getting the handles again does not keep a reference for ever.
void replaceHandle(DmrObject*& handle, const char* name) {
    // The new reference is taken before the old one is dropped, so a logger that is got again is
    // not released in between. A failed get leaves the handle NULL.
    DmrObject* const old = handle;
    handle = DmrGetObject(name, kLoggerClass);
    DmrReleaseObject(old);
}

}  // namespace

void Error(DmrObject* logger, const char* file, const char* function, int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The first call uses up args, so the second logger needs its own copy of the list.
    va_list again;
    va_copy(again, args);
    DmrLogDebugMinVA(logger, file, function, line, format, args);
    DmrLogDebugMinVA(traceErrorLogger, file, function, line, format, again);
    va_end(again);
    va_end(args);
}

int initComponentTrace(int index, const char* suffix) {
    if (index < 0 || index >= ZOR_COMPONENT_COUNT || suffix == nullptr) return -1;
    const std::string name = std::string(kTracePrefix) + suffix;
    // Both checks come before the handle is touched, so a refused call leaves the earlier logger
    // in place.
    if (name.size() > kMaxLoggerName) return -1;
    replaceHandle(traceLoggers[index], name.c_str());
    return 0;
}

void assignAgentComponentHandlers() {
    replaceHandle(consoleLogger, "agentLogger.agentConsoleLogger");
    replaceHandle(messageLogger, "agentLogger.agentMessageLogger");
    replaceHandle(traceErrorLogger, "agentLogger.agentTraceErrorLogger");
    for (int i = 0; i < ZOR_COMPONENT_COUNT; ++i) initComponentTrace(i, kComponentSuffix[i]);
}

void releaseAgentComponentHandlers() {
    for (DmrObject** handle : {&consoleLogger, &messageLogger, &traceErrorLogger}) {
        DmrReleaseObject(*handle);
        *handle = nullptr;
    }
    for (DmrObject*& logger : traceLoggers) {
        DmrReleaseObject(logger);
        logger = nullptr;
    }
}

DmrObject* logCustomComponent(const char* loggerName) {
    // The logger is not stored in any handle here, so releaseAgentComponentHandlers does not give
    // it back; that is left to the caller.
    return loggerName != nullptr ? DmrGetObject(loggerName, kLoggerClass) : nullptr;
}

const char* zorTraceI64Text(const ZorTraceI64& v) {
    // to_chars writes no terminator, so one byte is held back for it. The longest value,
    // -9223372036854775808, takes 20 of the 23 characters left. The text lives inside v and is
    // valid only as long as v is.
    const auto end = std::to_chars(v.text, v.text + sizeof v.text - 1, v.value).ptr;
    *end = '\0';
    return v.text;
}
