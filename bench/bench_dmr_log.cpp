// The cost of a logging call: one below the logger's threshold (against an
// empty inline function, the floor of any call), and one that passes to a
// handler that does nothing, on 1 and 8 threads.
#include <benchmark/benchmark.h>

#include "dmrargs.h"

namespace {

void nullProcess(DmrObject*, DmrEvent*) {}

// A logger at INFO wired to a handler of a class that does nothing. Made
// once for the program; the toolkit stays open until it ends.
DmrObject* benchLogger() {
    static DmrObject* logger = [] {
        DmrAddHandlerClass("bench_null", nullptr, nullptr, nullptr, nullptr, nullProcess, nullptr, nullptr);
        DmrOpenToolkit(nullptr);
        DmrObject* l = DmrGetObject("bench.logger", "dmr_basiclogger");
        DmrObject* handler = DmrGetObject("bench.null", "bench_null");
        DmrAddListener(l, handler);
        DmrReleaseObject(handler);
        DmrSetObjProp(l, "level", "INFO");
        return l;
    }();
    return logger;
}

inline void emptyCall(DmrObject* logger, int value) {
    benchmark::DoNotOptimize(logger);
    benchmark::DoNotOptimize(value);
}

void BM_EmptyInlineFunction(benchmark::State& state) {
    DmrObject* logger = benchLogger();
    int i = 0;
    for (auto _ : state) emptyCall(logger, ++i);
}

void BM_BelowThreshold(benchmark::State& state) {
    DmrObject* logger = benchLogger();
    int i = 0;
    for (auto _ : state) {
        DmrLogDebugMin(logger, __FILE__, "bench", __LINE__, "value %1$d", DMR_PARM_INT, ++i, 0);
    }
}

// The C++ front end tests the level inline, before any argument is passed.
void BM_BelowThresholdTemplate(benchmark::State& state) {
    DmrObject* logger = benchLogger();
    int i = 0;
    for (auto _ : state) dmrLogDebugMin(logger, __FILE__, "bench", __LINE__, "value %1$d", ++i);
}

void BM_ToNullHandler(benchmark::State& state) {
    DmrObject* logger = benchLogger();
    int i = 0;
    for (auto _ : state) {
        DmrLogInfo(logger, nullptr, 0, 0, "value %1$d", DMR_PARM_INT, ++i, 0);
    }
}

void BM_TraceToNullHandler(benchmark::State& state) {
    DmrObject* logger = benchLogger();
    int i = 0;
    for (auto _ : state) {
        DmrLogWarn(logger, nullptr, 0, 0, "trace %1$s %2$d", DMR_PARM_STRING, "text", DMR_PARM_INT, ++i,
                   DMR_PARM_NAMED, "dmr_prop_srcfile", DMR_PARM_STRING, __FILE__, 0);
    }
}

BENCHMARK(BM_EmptyInlineFunction)->Threads(1)->Threads(8);
BENCHMARK(BM_BelowThreshold)->Threads(1)->Threads(8);
BENCHMARK(BM_BelowThresholdTemplate)->Threads(1)->Threads(8);
BENCHMARK(BM_ToNullHandler)->Threads(1)->Threads(8);
BENCHMARK(BM_TraceToNullHandler)->Threads(1)->Threads(8);

}  // namespace

BENCHMARK_MAIN();
