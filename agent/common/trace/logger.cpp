#include "agent/common/trace/logger.h"

#include <cstdarg>
#include <cstdio>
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

}  // namespace

void Error(DmrObject* logger, const char* file, const char* function, int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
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
    if (name.size() > kMaxLoggerName) return -1;
    traceLoggers[index] = DmrGetObject(name.c_str(), kLoggerClass);
    return 0;
}

void assignAgentComponentHandlers() {
    consoleLogger = DmrGetObject("agentLogger.agentConsoleLogger", kLoggerClass);
    messageLogger = DmrGetObject("agentLogger.agentMessageLogger", kLoggerClass);
    traceErrorLogger = DmrGetObject("agentLogger.agentTraceErrorLogger", kLoggerClass);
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
    return loggerName != nullptr ? DmrGetObject(loggerName, kLoggerClass) : nullptr;
}

ZorTraceI64::ZorTraceI64(int64_t value) {
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
}
