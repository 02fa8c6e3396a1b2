// The toolkit's printf engine with catalogue-style positional formats and the
// same messages with sequential arguments, beside glibc's snprintf appending
// to a std::string. Each benchmark first checks that both produce the same
// text; the paired benchmarks run both in alternating batches and name both
// figures.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_paired.h"
#include "cxprintf.h"

namespace {

#pragma GCC diagnostic ignored "-Wformat-nonliteral"

// Message texts shaped like catalogue entries: the arguments are named by
// position and taken in another order than they are given.
const char kOpenFailed[] = "VIVAR031E The file %2$s could not be opened for %3$s: error %1$d (%4$s).";
// The number before each $ picks the argument: with PROGRESS_ARGS, %3$s takes "Upload Data", and
// %4$5.1f pads 42.5 to five characters, giving "Upload Data: 17 of 40 files sent,  42.5% done,
// next try in 300 s."
const char kProgress[] = "VIVAR044I %3$s: %1$d of %2$d files sent, %4$5.1f%% done, next try in %5$d s.";
const char kShort[] = "%2$s=%1$d";
// The same messages with their arguments in order.
const char kOpenFailedSeq[] = "VIVAR031E The file %s could not be opened for %s: error %d (%s).";
const char kProgressSeq[] = "VIVAR044I %s: %d of %d files sent, %5.1f%% done, next try in %d s.";
const char kShortSeq[] = "%s=%d";

// The text has to stay under 512 bytes and the format has to be valid: snprintf returns the length
// of the whole text, not of what fitted, or a negative number on error, and that number is the
// count of bytes appended.
std::string viaSnprintf(const char* format, auto... args) {
    std::string out;
    char buf[512];
    const int n = snprintf(buf, sizeof buf, format, args...);
    out.append(buf, static_cast<size_t>(n));
    return out;
}

std::string viaEngine(const char* format, auto... args) {
    CxStringBuff b{};
    CxStringBuffPrintf(nullptr, &b, format, args...);
    // The text is copied by its length, so a NUL inside it would show up in the comparison. The
    // copy must come before the discard, and a null data pointer becomes an empty string.
    std::string out = b.data == nullptr ? std::string() : std::string(b.data, b.length);
    CxStringBuffDiscard(&b);
    return out;
}

// On false the state is already marked as skipped, so callers just return before their timing
// loop.
bool requireSame(benchmark::State& state, const std::string& a, const std::string& b) {
    if (a != b) state.SkipWithError(("outputs differ: [" + a + "] vs [" + b + "]").c_str());
    return a == b;
}

template <typename... Args>
void runEngine(benchmark::State& state, const char* format, Args... args) {
    if (!requireSame(state, viaEngine(format, args...), viaSnprintf(format, args...))) return;
    // One buffer serves all iterations and is discarded after the loop, so the timing leaves out
    // the fresh buffer, copy and discard that viaEngine makes per call.
    CxStringBuff b{};
    for (auto _ : state) {
        CxStringBuffRestart(&b);
        benchmark::DoNotOptimize(CxStringBuffPrintf(nullptr, &b, format, args...));
        benchmark::DoNotOptimize(b.data);
    }
    CxStringBuffDiscard(&b);
}

template <typename... Args>
void runSnprintf(benchmark::State& state, const char* format, Args... args) {
    if (!requireSame(state, viaEngine(format, args...), viaSnprintf(format, args...))) return;
    // Kept outside the loop so that clear() can leave the capacity in place for the next append.
    std::string out;
    char buf[512];
    for (auto _ : state) {
        out.clear();
        const int n = snprintf(buf, sizeof buf, format, args...);
        out.append(buf, static_cast<size_t>(n));
        benchmark::DoNotOptimize(out.data());
    }
}

// Ours beside snprintf in rounds of 512 calls each.
template <typename... Args>
void runPaired(benchmark::State& state, const char* format, Args... args) {
    // All threads of a run must get the same verdict here: rounds waits at a barrier sized for the
    // full thread count, so one returning alone would leave the others waiting.
    if (!requireSame(state, viaEngine(format, args...), viaSnprintf(format, args...))) return;
    CxStringBuff b{};
    std::string out;
    char buf[512];
    // The engine must be the first callable, since vs_peer divides the second one's time by the
    // first's.
    benchpair::rounds(
        state, 512,
        [&] {
            CxStringBuffRestart(&b);
            benchmark::DoNotOptimize(CxStringBuffPrintf(nullptr, &b, format, args...));
            benchmark::DoNotOptimize(b.data);
        },
        [&] {
            out.clear();
            const int n = snprintf(buf, sizeof buf, format, args...);
            out.append(buf, static_cast<size_t>(n));
            benchmark::DoNotOptimize(out.data());
        });
    CxStringBuffDiscard(&b);
}

// The formats reach printf as plain pointers, so the compiler doesn't check these lists: types and
// order must be matched to the format by hand.
#define OPEN_FAILED_ARGS 13, "/var/opt/agent/cache/agent.properties", "writing", "Permission denied"
// The same values in reading order, so both forms yield one text, ending "for writing: error 13
// (Permission denied)."
#define OPEN_FAILED_SEQ_ARGS "/var/opt/agent/cache/agent.properties", "writing", 13, "Permission denied"
#define PROGRESS_ARGS 17, 40, "Upload Data", 42.5, 300
#define PROGRESS_SEQ_ARGS "Upload Data", 17, 40, 42.5, 300

void BM_Engine_OpenFailed(benchmark::State& s) { runEngine(s, kOpenFailed, OPEN_FAILED_ARGS); }
void BM_Snprintf_OpenFailed(benchmark::State& s) { runSnprintf(s, kOpenFailed, OPEN_FAILED_ARGS); }
void BM_Engine_Progress(benchmark::State& s) { runEngine(s, kProgress, PROGRESS_ARGS); }
void BM_Snprintf_Progress(benchmark::State& s) { runSnprintf(s, kProgress, PROGRESS_ARGS); }
// Both short forms print "agent_id=4711".
void BM_Engine_Short(benchmark::State& s) { runEngine(s, kShort, 4711, "agent_id"); }
void BM_Snprintf_Short(benchmark::State& s) { runSnprintf(s, kShort, 4711, "agent_id"); }

void BM_OpenFailed_vs_Snprintf(benchmark::State& s) { runPaired(s, kOpenFailed, OPEN_FAILED_ARGS); }
void BM_Progress_vs_Snprintf(benchmark::State& s) { runPaired(s, kProgress, PROGRESS_ARGS); }
void BM_Short_vs_Snprintf(benchmark::State& s) { runPaired(s, kShort, 4711, "agent_id"); }
// Set beside its positional twin, this shows what argument reordering costs, as the text is the
// same.
void BM_OpenFailedSeq_vs_Snprintf(benchmark::State& s) { runPaired(s, kOpenFailedSeq, OPEN_FAILED_SEQ_ARGS); }
void BM_ProgressSeq_vs_Snprintf(benchmark::State& s) { runPaired(s, kProgressSeq, PROGRESS_SEQ_ARGS); }
void BM_ShortSeq_vs_Snprintf(benchmark::State& s) { runPaired(s, kShortSeq, "agent_id", 4711); }

BENCHMARK(BM_Engine_OpenFailed);
BENCHMARK(BM_Snprintf_OpenFailed);
BENCHMARK(BM_Engine_Progress);
BENCHMARK(BM_Snprintf_Progress);
BENCHMARK(BM_Engine_Short);
BENCHMARK(BM_Snprintf_Short);
BENCHMARK(BM_OpenFailed_vs_Snprintf)->Threads(1)->Threads(8);
BENCHMARK(BM_Progress_vs_Snprintf)->Threads(1)->Threads(8);
BENCHMARK(BM_Short_vs_Snprintf)->Threads(1)->Threads(8);
BENCHMARK(BM_OpenFailedSeq_vs_Snprintf)->Threads(1)->Threads(8);
BENCHMARK(BM_ProgressSeq_vs_Snprintf)->Threads(1)->Threads(8);
BENCHMARK(BM_ShortSeq_vs_Snprintf)->Threads(1)->Threads(8);

}  // namespace

// Stays outside the unnamed namespace because it defines the program's main.
BENCHMARK_MAIN();
