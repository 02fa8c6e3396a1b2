// The printf engine against glibc's snprintf on the same formats: a
// message with positional arguments as translated texts use them, and the
// same message with sequential ones. Each pair is checked once for identical
// output before it is timed; the paired benchmarks run both in alternating
// batches and name both figures.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "bench_paired.h"
#include "pov_print.h"

namespace {

#pragma GCC diagnostic ignored "-Wformat-nonliteral"

const char* const kPositional = "%3$s: %1$d of %2$d files sent, %4$.2f%% done, id %5$08x, host %6$-12s|\n";
const char* const kSequential = "%s: %d of %d files sent, %.2f%% done, id %08x, host %-12s|\n";

int viaEngine(char* buf, size_t size, bool positional) {
    return positional ? pov_snprintf(nullptr, nullptr, buf, size, kPositional, 17, 40, "upload", 42.5, 0xbeefu, "node7")
                      : pov_snprintf(nullptr, nullptr, buf, size, kSequential, "upload", 17, 40, 42.5, 0xbeefu, "node7");
}

int viaGlibc(char* buf, size_t size, bool positional) {
    return positional ? std::snprintf(buf, size, kPositional, 17, 40, "upload", 42.5, 0xbeefu, "node7")
                      : std::snprintf(buf, size, kSequential, "upload", 17, 40, 42.5, 0xbeefu, "node7");
}

// False when the two disagree on the text.
bool sameOutput(bool positional) {
    char a[256], b[256];
    int na = viaEngine(a, sizeof a, positional), nb = viaGlibc(b, sizeof b, positional);
    return na == nb && std::strcmp(a, b) == 0;
}

template <int (*Format)(char*, size_t, bool)>
void run(benchmark::State& state, bool positional) {
    if (!sameOutput(positional)) {
        state.SkipWithError("engine and snprintf disagree");
        return;
    }
    char buf[256];
    for (auto _ : state) {
        benchmark::DoNotOptimize(Format(buf, sizeof buf, positional));
        benchmark::ClobberMemory();
    }
}

void BM_PovPositional(benchmark::State& s) { run<viaEngine>(s, true); }
void BM_SnprintfPositional(benchmark::State& s) { run<viaGlibc>(s, true); }
void BM_PovSequential(benchmark::State& s) { run<viaEngine>(s, false); }
void BM_SnprintfSequential(benchmark::State& s) { run<viaGlibc>(s, false); }

// Ours beside snprintf in rounds of 512 calls each.
void paired(benchmark::State& state, bool positional) {
    if (!sameOutput(positional)) {
        state.SkipWithError("engine and snprintf disagree");
        return;
    }
    char buf[256];
    benchpair::rounds(
        state, 512,
        [&] {
            benchmark::DoNotOptimize(viaEngine(buf, sizeof buf, positional));
            benchmark::ClobberMemory();
        },
        [&] {
            benchmark::DoNotOptimize(viaGlibc(buf, sizeof buf, positional));
            benchmark::ClobberMemory();
        });
}

void BM_Positional_vs_Snprintf(benchmark::State& s) { paired(s, true); }
void BM_Sequential_vs_Snprintf(benchmark::State& s) { paired(s, false); }

BENCHMARK(BM_PovPositional);
BENCHMARK(BM_SnprintfPositional);
BENCHMARK(BM_PovSequential);
BENCHMARK(BM_SnprintfSequential);
BENCHMARK(BM_Positional_vs_Snprintf)->Threads(1)->Threads(8);
BENCHMARK(BM_Sequential_vs_Snprintf)->Threads(1)->Threads(8);

}  // namespace

BENCHMARK_MAIN();
