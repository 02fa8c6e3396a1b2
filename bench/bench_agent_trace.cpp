// The cost of an agent trace below its logger's threshold: the component
// front end (ZOR_TRACE_MIN) beside an empty call, the floor of any call, and
// beside the toolkit's C entry point with its typed list.
#include <benchmark/benchmark.h>

#include "agent/common/trace/logger.h"

namespace {

// The core component's logger at INFO, so DEBUG_MIN traces stay below it.
// Made once for the program; the toolkit stays open until it ends.
DmrObject* coreLogger() {
    static DmrObject* logger = [] {
        DmrOpenToolkit(nullptr);
        initComponentTrace(ZOR_COMP_CORE, ".CORE");
        DmrSetObjProp(traceLoggers[ZOR_COMP_CORE], "level", "INFO");
        return traceLoggers[ZOR_COMP_CORE];
    }();
    return logger;
}

inline void emptyCall(DmrObject* logger, int value) {
    benchmark::DoNotOptimize(logger);
    benchmark::DoNotOptimize(value);
}

// The logger passes INFO, so what the traces meet is its threshold.
bool belowThreshold(benchmark::State& state) {
    DmrObject* logger = coreLogger();
    if (DmrIsLoggable(logger, DMR_LEVEL_INFO) == 0 || DmrIsLoggable(logger, DMR_LEVEL_DEBUG_MIN) != 0) {
        state.SkipWithError("the core logger is not at INFO");
        return false;
    }
    return true;
}

void BM_EmptyCall(benchmark::State& state) {
    DmrObject* logger = coreLogger();
    int i = 0;
    for (auto _ : state) emptyCall(logger, ++i);
}

void BM_TraceMinBelowThreshold(benchmark::State& state) {
    if (!belowThreshold(state)) return;
    int i = 0;
    for (auto _ : state) {
        ZOR_TRACE_MIN(ZOR_COMP_CORE, "value %1$d of %2$s", ++i, "bench");
        benchmark::DoNotOptimize(i);
    }
}

// A 64-bit value costs nothing either: its text is made only for a record.
void BM_TraceMinBelowThreshold64(benchmark::State& state) {
    if (!belowThreshold(state)) return;
    int64_t i = 0;
    for (auto _ : state) {
        ZOR_TRACE_MIN(ZOR_COMP_CORE, "value %1$s", ZorTraceI64(++i));
        benchmark::DoNotOptimize(i);
    }
}

void BM_CEntryPointBelowThreshold(benchmark::State& state) {
    if (!belowThreshold(state)) return;
    DmrObject* logger = coreLogger();
    int i = 0;
    for (auto _ : state) {
        DmrLogDebugMin(logger, __FILE__, "bench", __LINE__, "value %1$d of %2$s", DMR_PARM_INT, ++i,
                       DMR_PARM_STRING, "bench", 0);
    }
}

BENCHMARK(BM_EmptyCall)->Threads(1)->Threads(8);
BENCHMARK(BM_TraceMinBelowThreshold)->Threads(1)->Threads(8);
BENCHMARK(BM_TraceMinBelowThreshold64)->Threads(1)->Threads(8);
BENCHMARK(BM_CEntryPointBelowThreshold)->Threads(1)->Threads(8);

}  // namespace

BENCHMARK_MAIN();
