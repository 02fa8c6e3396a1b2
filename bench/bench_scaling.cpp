// How the hot paths' costs grow with the work: each at 1x, 10x and 100x.
//   Printf/<engine>/<kind>/<directives>: one format of 10, 100 or 1000
//     directives (ints and strings, sequential or positional), ours beside
//     glibc's snprintf in paired rounds; per_directive_ns should stay flat.
//   Properties/<objects>: a logging configuration of 3 lines per logger
//     (100, 1000 or 10000 loggers) read by DmrOpenToolkit, every logger got,
//     the toolkit closed; per_line_ns should stay flat.
//   TraceRecords/<records>: batches of 1000, 10000 or 100000 trace records
//     into a rotating file handler beside spdlog's flushed rotating sink.
//   BelowThreshold/<loggers>: a C entry point call below the threshold with
//     12, 120 or 1200 loggers in the toolkit.
// Every printf pair is checked for identical output before it is timed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#define SPDLOG_HEADER_ONLY
#define FMT_HEADER_ONLY
#include <spdlog/logger.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include "bench_paired.h"
#include "cxprintf.h"
#include "dmr.h"
#include "pov_print.h"
#include "qamtest.h"

namespace {

#pragma GCC diagnostic ignored "-Wformat-nonliteral"

// ---- Printf ----

constexpr size_t kOutSize = 64 * 1024;

// Argument I of a long format: ints at even positions, texts at odd ones.
template <size_t I>
auto argument() {
    // The branch is chosen at compile time, so the return type differs with I: int for even
    // positions, const char* for odd ones. longFormat() picks its conversions by the same parity;
    // the two must change together, or a %s would be handed an int.
    if constexpr (I % 2 == 0) {
        // Spreads the values over one to five digits: I = 0 gives 0, I = 2 gives 15838, and I = 14
        // gives 110866 % 100000 = 10866. The remainder also keeps the cast to int in range.
        return static_cast<int>(I * 7919 % 100000);
    } else {
        return "word";
    }
}

std::string longFormat(size_t directives, bool positional) {
    std::string f;
    for (size_t i = 0; i < directives; ++i) {
        // Positional numbers start at 1 while i starts at 0: i = 0 adds "%1$d" and i = 1 adds
        // "%2$s". The sequential form adds "%d" and "%s" for the same arguments, so both forms
        // print the same text.
        f += positional ? "%" + std::to_string(i + 1) + (i % 2 == 0 ? "$d" : "$s") : (i % 2 == 0 ? "%d" : "%s");
        f += " x ";
    }
    return f;
}

enum Engine { kPov, kCx };

// The index sequence unpacks into one argument per index, so its length must equal the number of
// directives in the format.
template <size_t... I>
int viaEngine(Engine engine, char* out, CxStringBuff* buff, const char* format, std::index_sequence<I...>) {
    if (engine == kPov) return pov_snprintf(nullptr, nullptr, out, kOutSize, format, argument<I>()...);
    // One buffer serves all the calls of a run, so it is restarted before each print; the check in
    // printfScaling() expects it to hold the output of a single call.
    CxStringBuffRestart(buff);
    return CxStringBuffPrintf(nullptr, buff, format, argument<I>()...);
}

template <size_t... I>
int viaGlibc(char* out, const char* format, std::index_sequence<I...>) {
    return std::snprintf(out, kOutSize, format, argument<I>()...);
}

// N is a template parameter because the argument list is built at compile time. The longest output
// is well inside kOutSize: 1000 directives give at most 500 * 5 digits, 500 * 4 letters and 1000 *
// 3 separator bytes, 7500 in all.
template <size_t N>
void printfScaling(benchmark::State& state, Engine engine, bool positional) {
    const std::string format = longFormat(N, positional);
    std::vector<char> ours(kOutSize), peer(kOutSize);
    CxStringBuff buff{};
    const int n = viaEngine(engine, ours.data(), &buff, format.c_str(), std::make_index_sequence<N>());
    const int m = viaGlibc(peer.data(), format.c_str(), std::make_index_sequence<N>());
    // The two engines leave their text in different places: kPov in ours, with its length as the
    // result, and kCx in the buffer, with its own length field. A negative result from kPov
    // becomes an empty string instead of a huge size.
    const std::string got = engine == kPov ? std::string(ours.data(), n > 0 ? size_t(n) : 0)
                                           : std::string(buff.data != nullptr ? buff.data : "", size_t(buff.length));
    if (n != m || got != std::string(peer.data(), size_t(m))) {
        state.SkipWithError("engine and snprintf disagree");
        // The buffer is a plain struct released by hand, so this early return needs its own
        // discard beside the one at the end.
        CxStringBuffDiscard(&buff);
        return;
    }
    benchpair::rounds(
        state, 4,
        [&] {
            // The result is kept alive here, and the clobber after it makes the written text count
            // as used, so the compiler can't drop the call or its stores.
            benchmark::DoNotOptimize(viaEngine(engine, ours.data(), &buff, format.c_str(), std::make_index_sequence<N>()));
            benchmark::ClobberMemory();
        },
        [&] {
            benchmark::DoNotOptimize(viaGlibc(peer.data(), format.c_str(), std::make_index_sequence<N>()));
            benchmark::ClobberMemory();
        });
    // Looking the counter up first matters, because operator[] would create a missing ours_ns with
    // the value 0.
    if (state.counters.count("ours_ns") != 0) state.counters["per_directive_ns"] = state.counters["ours_ns"].value / N;
    CxStringBuffDiscard(&buff);
}

// The sizes are template arguments and can't come from Arg(), so each use defines and registers
// three functions. k##ENGINE turns Pov or Cx into the enumerator.
#define PRINTF_SCALING(ENGINE, KIND, POSITIONAL)                                                           \
    void BM_Printf_##ENGINE##_##KIND##_10(benchmark::State& s) { printfScaling<10>(s, k##ENGINE, POSITIONAL); }   \
    void BM_Printf_##ENGINE##_##KIND##_100(benchmark::State& s) { printfScaling<100>(s, k##ENGINE, POSITIONAL); } \
    void BM_Printf_##ENGINE##_##KIND##_1000(benchmark::State& s) {                                           \
        printfScaling<1000>(s, k##ENGINE, POSITIONAL);                                                     \
    }                                                                                                      \
    BENCHMARK(BM_Printf_##ENGINE##_##KIND##_10);                                                            \
    BENCHMARK(BM_Printf_##ENGINE##_##KIND##_100);                                                           \
    BENCHMARK(BM_Printf_##ENGINE##_##KIND##_1000);

PRINTF_SCALING(Pov, Sequential, false)
PRINTF_SCALING(Pov, Positional, true)
PRINTF_SCALING(Cx, Sequential, false)
PRINTF_SCALING(Cx, Positional, true)

// ---- Properties ----

std::string loggingConfiguration(int loggers) {
    std::string text = "agentLogger.level = INFO\n";
    for (int f = 0; f < 10; ++f) {
        const std::string name = "agentHandler.filter" + std::to_string(f);
        text += name + ".className = dmr_levelfilter\n" + name + ".level = INFO\n";
    }
    for (int i = 0; i < loggers; ++i) {
        const std::string name = "agentLogger.comp" + std::to_string(i);
        text += name + ".className = dmr_pdlogger\n";
        text += name + ".level = DEBUG_MIN\n";
        // Loggers share the ten filters in turn: comp23 listens to filter3, and with 100 loggers
        // each filter has ten.
        text += name + ".listenerNames = agentHandler.filter" + std::to_string(i % 10) + "\n";
    }
    return text;
}

void BM_Properties(benchmark::State& state) {
    const int loggers = static_cast<int>(state.range(0));
    qamtest::TempTree tree;
    const std::string path = tree.write("qamlog.properties", loggingConfiguration(loggers));
    // One line for the root level, two for each of the ten filters and three per logger: 321 lines
    // for 100 loggers. This must follow loggingConfiguration(), or per_line_ns is wrong.
    const int64_t lines = 21 + 3 * int64_t{loggers};
    std::vector<std::string> names;
    // The names are built ahead so that the timed lookups don't include string building.
    for (int i = 0; i < loggers; ++i) names.push_back("agentLogger.comp" + std::to_string(i));
    std::vector<DmrObject*> got(static_cast<size_t>(loggers));
    std::chrono::nanoseconds timed{0};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (DmrOpenToolkit(path.c_str()) != 1) {
            state.SkipWithError("the configuration was not read");
            break;
        }
        for (int i = 0; i < loggers; ++i) got[size_t(i)] = DmrGetObject(names[size_t(i)].c_str(), nullptr);
        // Only the open and the lookups count towards per_line_ns. The checks, releases and close
        // below still fall within the time the benchmark library reports itself.
        timed += std::chrono::steady_clock::now() - start;
        // Every logger must exist with its configured level and listener.
        bool right = true;
        for (DmrObject* logger : got) {
            // DEBUG_MIN must pass and DEBUG_MID must not, which pins the level from both sides.
            // The null test comes first, so a missing logger is never queried.
            right = right && logger != nullptr && DmrIsLoggable(logger, DMR_LEVEL_DEBUG_MIN) == 1 &&
                    DmrIsLoggable(logger, DMR_LEVEL_DEBUG_MID) == 0 && DmrGetListeners(logger) != nullptr;
        }
        for (DmrObject* logger : got) DmrReleaseObject(logger);
        DmrCloseToolkit();
        if (!right) {
            state.SkipWithError("a logger was not configured");
            break;
        }
    }
    state.counters["lines"] = double(lines);
    if (state.iterations() > 0)
        state.counters["per_line_ns"] = double(timed.count()) / double(lines) / double(state.iterations());
}

// Runs before the trace records, whose toolkit stays open to the end.
BENCHMARK(BM_Properties)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// ---- Trace records ----

struct TraceSetup {
    qamtest::TempTree tree;
    DmrObject* logger = nullptr;
    std::shared_ptr<spdlog::logger> peer;
};

TraceSetup& traceSetup() {
    // Built on the first call and never deleted, so the logger, the peer and the directory stay
    // valid however often the library reruns the benchmark.
    static TraceSetup* s = [] {
        // Set before either side formats a time, so that both work in the same zone.
        setenv("TZ", "UTC", 1);
        auto* made = new TraceSetup;
        const std::string properties =
            "scale.className = dmr_pdlogger\nscale.level = ALL\nscale.server = host.example.com\n"
            "scale.listenerNames = scaleHandler.file\nscaleHandler.file.className = dmr_filehandler\n"
            "scaleHandler.file.fileName = " + made->tree.path() + "/ours.log\n"
            "scaleHandler.file.maxFileBytes = 1048576\nscaleHandler.file.maxFiles = 3\n"
            "scaleHandler.file.formatterName = scale.trace\nscale.trace.className = dmr_zeltraceformatter\n";
        if (DmrOpenToolkit(made->tree.write("scale.properties", properties).c_str()) != 1) std::abort();
        made->logger = DmrGetObject("scale", nullptr);
        // spdlog counts only the rotated files, so 2 plus the current one matches maxFiles = 3
        // above.
        auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(made->tree.path() + "/peer.log",
                                                                           1048576, 2);
        made->peer = std::make_shared<spdlog::logger>("scalePeer", sink);
        // A new spdlog logger starts at info and would drop the debug records measured here.
        made->peer->set_level(spdlog::level::trace);
        made->peer->flush_on(spdlog::level::trace);
        made->peer->set_pattern("\x1e[%Y-%m-%d %H:%M:%S.%e%z] -  MIN  - host - p%P:t%t - %s:%!(%#) -  - %v");
        return made;
    }();
    return *s;
}

void BM_TraceRecords(benchmark::State& state) {
    TraceSetup& s = traceSetup();
    const int records = static_cast<int>(state.range(0));
    int i = 0;
    benchpair::rounds(
        state, 1,
        [&] {
            for (int k = 0; k < records; ++k)
                DmrLogDebugMin(s.logger, "bench.cpp", "send", 42, "sent %1$d bytes", DMR_PARM_INT, ++i, 0);
        },
        [&] {
            for (int k = 0; k < records; ++k)
                s.peer->log(spdlog::source_loc{"bench.cpp", 42, "send"}, spdlog::level::debug, "sent {} bytes", ++i);
        });
    // The counters hold the time of a whole batch; dividing makes them per record, so 5000000 ns
    // for 1000 records becomes 5000.
    for (const char* name : {"ours_ns", "peer_ns"}) {
        if (state.counters.count(name) != 0) state.counters[name].value /= records;
    }
}

BENCHMARK(BM_TraceRecords)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// ---- Below the threshold ----

void BM_BelowThreshold(benchmark::State& state) {
    const int loggers = static_cast<int>(state.range(0));
    DmrOpenToolkit(nullptr);
    std::vector<DmrObject*> all;
    for (int i = 0; i < loggers; ++i) {
        DmrObject* l = DmrGetObject(("below.logger" + std::to_string(i)).c_str(), "dmr_basiclogger");
        // INFO puts the threshold above the debug call timed below.
        DmrSetObjProp(l, "level", "INFO");
        all.push_back(l);
    }
    // The last logger created is the one timed, so there must be at least one.
    DmrObject* logger = all.back();
    int i = 0;
    for (auto _ : state) {
        DmrLogDebugMin(logger, __FILE__, "bench", __LINE__, "value %1$d", DMR_PARM_INT, ++i, 0);
        benchmark::DoNotOptimize(i);
    }
    for (DmrObject* l : all) DmrReleaseObject(l);
}

BENCHMARK(BM_BelowThreshold)->Arg(12)->Arg(120)->Arg(1200);

}  // namespace

BENCHMARK_MAIN();
