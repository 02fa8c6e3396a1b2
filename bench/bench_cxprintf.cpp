// The toolkit's printf engine with catalogue-style positional formats, beside
// glibc's snprintf appending to a std::string, on the same messages. Each
// benchmark first checks that both produce the same text.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cxprintf.h"

namespace {

// Message texts shaped like catalogue entries: the arguments are named by
// position and taken in another order than they are given.
const char kOpenFailed[] = "VIVAR031E The file %2$s could not be opened for %3$s: error %1$d (%4$s).";
const char kProgress[] = "VIVAR044I %3$s: %1$d of %2$d files sent, %4$5.1f%% done, next try in %5$d s.";
const char kShort[] = "%2$s=%1$d";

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
    std::string out = b.data == nullptr ? std::string() : std::string(b.data, b.length);
    CxStringBuffDiscard(&b);
    return out;
}

void requireSame(benchmark::State& state, const std::string& a, const std::string& b) {
    if (a != b) state.SkipWithError(("outputs differ: [" + a + "] vs [" + b + "]").c_str());
}

template <typename... Args>
void runEngine(benchmark::State& state, const char* format, Args... args) {
    requireSame(state, viaEngine(format, args...), viaSnprintf(format, args...));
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
    requireSame(state, viaEngine(format, args...), viaSnprintf(format, args...));
    std::string out;
    char buf[512];
    for (auto _ : state) {
        out.clear();
        const int n = snprintf(buf, sizeof buf, format, args...);
        out.append(buf, static_cast<size_t>(n));
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_Engine_OpenFailed(benchmark::State& s) {
    runEngine(s, kOpenFailed, 13, "/var/opt/agent/cache/agent.properties", "writing", "Permission denied");
}
void BM_Snprintf_OpenFailed(benchmark::State& s) {
    runSnprintf(s, kOpenFailed, 13, "/var/opt/agent/cache/agent.properties", "writing", "Permission denied");
}
void BM_Engine_Progress(benchmark::State& s) { runEngine(s, kProgress, 17, 40, "Upload Data", 42.5, 300); }
void BM_Snprintf_Progress(benchmark::State& s) { runSnprintf(s, kProgress, 17, 40, "Upload Data", 42.5, 300); }
void BM_Engine_Short(benchmark::State& s) { runEngine(s, kShort, 4711, "agent_id"); }
void BM_Snprintf_Short(benchmark::State& s) { runSnprintf(s, kShort, 4711, "agent_id"); }

BENCHMARK(BM_Engine_OpenFailed);
BENCHMARK(BM_Snprintf_OpenFailed);
BENCHMARK(BM_Engine_Progress);
BENCHMARK(BM_Snprintf_Progress);
BENCHMARK(BM_Engine_Short);
BENCHMARK(BM_Snprintf_Short);

}  // namespace

BENCHMARK_MAIN();
