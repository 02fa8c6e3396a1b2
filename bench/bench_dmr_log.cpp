// The cost of a logging call: one below the logger's threshold through the
// C entry points (DmrLogDebugMin and the rest) beside the C++ front end of
// dmrargs.h and an empty inline function, the floor of any call; and one that
// passes to a handler that only counts, on 1 and 8 threads. Before timing,
// the counting handler shows that the calls below the threshold deliver
// nothing and those above deliver one event each.
#include <benchmark/benchmark.h>

#include <atomic>

#include "bench_paired.h"
#include "dmrargs.h"

namespace {

std::atomic<long> delivered{0};

void countingProcess(DmrObject*, DmrEvent* event) {
    if (event != nullptr) delivered.fetch_add(1, std::memory_order_relaxed);
}

// A logger at INFO wired to a handler that counts its events. Made once for
// the program; the toolkit stays open until it ends.
DmrObject* benchLogger() {
    static DmrObject* logger = [] {
        DmrAddHandlerClass("bench_count", nullptr, nullptr, nullptr, nullptr, countingProcess, nullptr, nullptr);
        DmrOpenToolkit(nullptr);
        DmrObject* l = DmrGetObject("bench.logger", "dmr_basiclogger");
        DmrObject* handler = DmrGetObject("bench.count", "bench_count");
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

// Every C entry point below the threshold, and one call of each level that
// passes, must deliver exactly what the threshold lets through.
bool deliveryChecked(benchmark::State& state) {
    static const bool right = [] {
        DmrObject* l = benchLogger();
        const long before = delivered.load();
        DmrLogDebugMin(l, __FILE__, "bench", __LINE__, "v %1$d", DMR_PARM_INT, 1, 0);
        DmrLogDebugMid(l, __FILE__, "bench", __LINE__, "v %1$d", DMR_PARM_INT, 1, 0);
        DmrLogDebugMax(l, __FILE__, "bench", __LINE__, "v %1$d", DMR_PARM_INT, 1, 0);
        dmrLogDebugMin(l, __FILE__, "bench", __LINE__, "v %1$d", 1);
        const bool silent = delivered.load() == before;
        DmrLogInfo(l, nullptr, 0, 0, "v %1$d", DMR_PARM_INT, 1, 0);
        DmrLogWarn(l, nullptr, 0, 0, "v %1$d", DMR_PARM_INT, 1, 0);
        DmrLogError(l, nullptr, 0, 0, "v %1$d", DMR_PARM_INT, 1, 0);
        DmrLogFatal(l, nullptr, 0, 0, "v %1$d", DMR_PARM_INT, 1, 0);
        DmrLogMsg(l, nullptr, 0, 0, "v %1$d", DMR_PARM_INT, 1, 0);
        DmrLogText(l, "v %1$d", DMR_PARM_INT, 1, 0);
        return silent && delivered.load() == before + 6;
    }();
    if (!right) state.SkipWithError("the logger delivered the wrong events");
    return right;
}

void BM_EmptyInlineFunction(benchmark::State& state) {
    DmrObject* logger = benchLogger();
    int i = 0;
    for (auto _ : state) emptyCall(logger, ++i);
}

void BM_BelowThreshold(benchmark::State& state) {
    if (!deliveryChecked(state)) return;
    DmrObject* logger = benchLogger();
    int i = 0;
    for (auto _ : state) {
        DmrLogDebugMin(logger, __FILE__, "bench", __LINE__, "value %1$d", DMR_PARM_INT, ++i, 0);
        benchmark::DoNotOptimize(i);
    }
}

// The C++ front end tests the level inline, before any argument is passed.
void BM_BelowThresholdTemplate(benchmark::State& state) {
    if (!deliveryChecked(state)) return;
    DmrObject* logger = benchLogger();
    int i = 0;
    for (auto _ : state) {
        dmrLogDebugMin(logger, __FILE__, "bench", __LINE__, "value %1$d", ++i);
        benchmark::DoNotOptimize(i);
    }
}

// The C entry point (ours) beside the C++ front end (the peer), in paired
// rounds of 2^18 calls each.
void BM_BelowThreshold_vs_Template(benchmark::State& state) {
    if (!deliveryChecked(state)) return;
    DmrObject* logger = benchLogger();
    int i = 0;
    benchpair::rounds(
        state, 1 << 18,
        [&] {
            DmrLogDebugMin(logger, __FILE__, "bench", __LINE__, "value %1$d", DMR_PARM_INT, ++i, 0);
            benchmark::DoNotOptimize(i);
        },
        [&] {
            dmrLogDebugMin(logger, __FILE__, "bench", __LINE__, "value %1$d", ++i);
            benchmark::DoNotOptimize(i);
        });
}

void BM_ToCountingHandler(benchmark::State& state) {
    if (!deliveryChecked(state)) return;
    DmrObject* logger = benchLogger();
    int i = 0;
    for (auto _ : state) {
        DmrLogInfo(logger, nullptr, 0, 0, "value %1$d", DMR_PARM_INT, ++i, 0);
    }
}

void BM_TraceToCountingHandler(benchmark::State& state) {
    if (!deliveryChecked(state)) return;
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
BENCHMARK(BM_BelowThreshold_vs_Template)->Threads(1)->Threads(8);
BENCHMARK(BM_ToCountingHandler)->Threads(1)->Threads(8);
BENCHMARK(BM_TraceToCountingHandler)->Threads(1)->Threads(8);

}  // namespace

BENCHMARK_MAIN();
