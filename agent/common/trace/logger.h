// The agent's loggers: twelve component trace loggers, the message, console
// and trace-error loggers, and the calls every function of the agent traces
// through. The handles are got once at start-up (assignAgentComponentHandlers)
// and read without a lock afterwards; before that they are NULL and every
// trace call is a no-op.
//
// Tracing from C++ code goes through the macros at the end, which check the
// logger's level inline before anything is built (the arguments are not even
// evaluated below the threshold, so a trace costs a load and a compare), and
// whose arguments are type-checked into the toolkit's typed list:
//
//   ZOR_TRACE_MIN(ZOR_COMP_NETWORK, "connected to %1$s:%2$d", host, port);
//   ZOR_ERROR(ZOR_COMP_CORE, "cannot open %1$s (errno %2$d)", path, errno);
//
// Values are int (502), DmrLong32 (503), double (505), const char* (507),
// and ZorTraceI64 for 64-bit values, which travel as decimal text.
#pragma once

#include <cstdint>

#include "dmr.h"
#include "dmrargs.h"

// Index of each component trace logger in traceLoggers.
enum ZorComponent : int {
    ZOR_COMP_3RDPARTY = 0,
    ZOR_COMP_NETWORK = 1,
    ZOR_COMP_SERVICES = 2,
    ZOR_COMP_START_STOP = 3,
    ZOR_COMP_CATALOG = 4,
    ZOR_COMP_LICENSE = 5,
    ZOR_COMP_INVENTORY = 6,
    ZOR_COMP_SYSTEM = 7,
    ZOR_COMP_CORE = 8,
    ZOR_COMP_MESSAGE = 9,
    ZOR_COMP_AGENT_CLI = 10,
    ZOR_COMP_INSTALL = 11,
};
inline constexpr int ZOR_COMPONENT_COUNT = 12;

extern DmrObject* consoleLogger;
extern DmrObject* messageLogger;
extern DmrObject* traceErrorLogger;
extern DmrObject* traceLoggers[ZOR_COMPONENT_COUNT];

// Logs the trace record at DEBUG_MIN on logger and then on traceErrorLogger.
// The list after format is the toolkit's typed list, ended by 0.
void Error(DmrObject* logger, const char* file, const char* function, int line, const char* format, ...);

// Gets "agentLogger.agentTraceLogger" + suffix into traceLoggers[index].
// 0, or -1 for an index out of range or a name that does not fit.
int initComponentTrace(int index, const char* suffix);
// Gets the console, message and trace-error loggers, then the twelve
// component loggers in index order. A handle that cannot be got stays NULL.
void assignAgentComponentHandlers();
// Gives every handle back and sets it to NULL; the log shut-down calls it so
// that closing the toolkit frees the loggers.
void releaseAgentComponentHandlers();
// The named logger, got with class dmr_pdlogger.
DmrObject* logCustomComponent(const char* loggerName);

// A 64-bit value in a trace, as decimal text (the typed list has no 64-bit
// tag). The text is made only when the record is built.
struct ZorTraceI64 {
    explicit ZorTraceI64(int64_t v) : value(v) {}
    int64_t value;
    mutable char text[24];
};
// Writes v's decimal text into v.text and returns it.
const char* zorTraceI64Text(const ZorTraceI64& v);
inline std::tuple<int, const char*> tagged(const ZorTraceI64& v) { return {DMR_PARM_STRING, zorTraceI64Text(v)}; }

// The type-checked form of Error: the level tests come first.
template <class... A>
void zorError(DmrObject* logger, const char* file, const char* function, int line, const char* format,
              const A&... args) {
    if (dmrIsLoggableInline(logger, DMR_LEVEL_DEBUG_MIN) == 0 &&
        dmrIsLoggableInline(traceErrorLogger, DMR_LEVEL_DEBUG_MIN) == 0)
        return;
    dmrargs::send([&](auto... words) { Error(logger, file, function, line, format, words...); }, args...);
}

// The level is tested before the arguments are evaluated.
#define ZOR_TRACE_AT_(level, call, component, ...)                          \
    do {                                                                    \
        DmrObject* const zorTraceLogger_ = traceLoggers[component];         \
        if (dmrIsLoggableInline(zorTraceLogger_, level) != 0)               \
            call(zorTraceLogger_, __FILE__, __func__, __LINE__, __VA_ARGS__); \
    } while (0)

#define ZOR_TRACE_MIN(component, ...) ZOR_TRACE_AT_(DMR_LEVEL_DEBUG_MIN, dmrLogDebugMin, component, __VA_ARGS__)
#define ZOR_TRACE_MID(component, ...) ZOR_TRACE_AT_(DMR_LEVEL_DEBUG_MID, dmrLogDebugMid, component, __VA_ARGS__)
#define ZOR_TRACE_MAX(component, ...) ZOR_TRACE_AT_(DMR_LEVEL_DEBUG_MAX, dmrLogDebugMax, component, __VA_ARGS__)
#define ZOR_ERROR(component, ...)                                                          \
    do {                                                                                   \
        DmrObject* const zorTraceLogger_ = traceLoggers[component];                        \
        if (dmrIsLoggableInline(zorTraceLogger_, DMR_LEVEL_DEBUG_MIN) != 0 ||              \
            dmrIsLoggableInline(traceErrorLogger, DMR_LEVEL_DEBUG_MIN) != 0)               \
            zorError(zorTraceLogger_, __FILE__, __func__, __LINE__, __VA_ARGS__);          \
    } while (0)
