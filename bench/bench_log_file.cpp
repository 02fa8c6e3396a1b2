// Trace records per second through the trace-line formatter into a rotating
// file handler, beside spdlog's synchronous rotating file sink writing the
// same bytes, on 1 and 8 threads. Both rotate at 16 MiB over 3 files. The
// paired benchmark runs ours and the sink flushed after every record (what
// the file handler does) in alternating batches and names both figures.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <regex>
#include <string>

#define SPDLOG_HEADER_ONLY
#define FMT_HEADER_ONLY
#include <spdlog/logger.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include "bench_paired.h"
#include "dmr.h"
#include "qamtest.h"

namespace {

constexpr size_t kMaxBytes = 16 * 1024 * 1024;

struct Setup {
    qamtest::TempTree tree;
    DmrObject* logger = nullptr;
    std::shared_ptr<spdlog::logger> peer;
    std::shared_ptr<spdlog::logger> peerFlushed;  // every record written out at once, as ours
};

// The toolkit opened once from a properties file, and the peer logger. The
// handler has a root of its own, as the agent's handlers do: one named under
// the logger would inherit the logger's listenerNames, list itself as its
// own listener and write every record twice.
Setup& setup() {
    static Setup* s = [] {
        setenv("TZ", "UTC", 1);
        auto* made = new Setup;
        const std::string properties =
            "bench.className = dmr_pdlogger\nbench.level = ALL\nbench.server = host.example.com\n"
            "bench.listenerNames = benchHandler.file\nbenchHandler.file.className = dmr_filehandler\n"
            "benchHandler.file.fileName = " + made->tree.path() + "/ours.log\n"
            "benchHandler.file.maxFileBytes = " + std::to_string(kMaxBytes) + "\nbenchHandler.file.maxFiles = 3\n"
            "benchHandler.file.formatterName = bench.trace\nbench.trace.className = dmr_zeltraceformatter\n";
        if (DmrOpenToolkit(made->tree.write("bench.properties", properties).c_str()) != 1) std::abort();
        made->logger = DmrGetObject("bench", nullptr);
        auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(made->tree.path() + "/peer.log",
                                                                           kMaxBytes, 2);
        made->peer = std::make_shared<spdlog::logger>("peer", sink);
        made->peer->set_level(spdlog::level::trace);
        made->peer->set_pattern("\x1e[%Y-%m-%d %H:%M:%S.%e%z] -  MIN  - host - p%P:t%t - %s:%!(%#) -  - %v");
        auto flushedSink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            made->tree.path() + "/peerflushed.log", kMaxBytes, 2);
        made->peerFlushed = std::make_shared<spdlog::logger>("peerFlushed", flushedSink);
        made->peerFlushed->set_level(spdlog::level::trace);
        made->peerFlushed->flush_on(spdlog::level::trace);
        made->peerFlushed->set_pattern(
            "\x1e[%Y-%m-%d %H:%M:%S.%e%z] -  MIN  - host - p%P:t%t - %s:%!(%#) -  - %v");
        return made;
    }();
    return *s;
}

void ours(int i) { DmrLogDebugMin(setup().logger, "bench.cpp", "send", 42, "sent %1$d bytes", DMR_PARM_INT, i, 0); }

void peer(spdlog::logger& logger, int i) {
    logger.log(spdlog::source_loc{"bench.cpp", 42, "send"}, spdlog::level::debug, "sent {} bytes", i);
}

// The last line each wrote, with the date taken out, must be the same.
std::string lastLine(const std::string& path) {
    const std::string text = qamtest::readFile(path);
    const size_t start = text.rfind('\x1e');
    static const std::regex date(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\+00:00)");
    return std::regex_replace(text.substr(start == std::string::npos ? 0 : start), date, "DATE");
}

void checkSameBytes(benchmark::State& state) {
    static std::once_flag once;
    static bool same = false;
    std::call_once(once, [] {
        ours(7);
        peer(*setup().peer, 7);
        setup().peer->flush();
        same = lastLine(setup().tree / "ours.log") == lastLine(setup().tree / "peer.log");
        if (!same) {
            fprintf(stderr, "ours: %s\npeer: %s\n", lastLine(setup().tree / "ours.log").c_str(),
                    lastLine(setup().tree / "peer.log").c_str());
        }
    });
    if (!same) state.SkipWithError("the two files differ");
}

void BM_TraceLineFileHandler(benchmark::State& state) {
    checkSameBytes(state);
    int i = 0;
    for (auto _ : state) ours(++i);
    state.SetItemsProcessed(state.iterations());
}

// spdlog's sink writes through a stdio buffer: records reach the file in
// blocks, and those in the buffer are lost when the process dies.
void BM_SpdlogRotatingFileSink(benchmark::State& state) {
    checkSameBytes(state);
    int i = 0;
    for (auto _ : state) peer(*setup().peer, ++i);
    state.SetItemsProcessed(state.iterations());
}

// The same sink flushed after every record, which is what the toolkit's
// file handler does.
void BM_SpdlogRotatingFileSinkFlushed(benchmark::State& state) {
    checkSameBytes(state);
    int i = 0;
    for (auto _ : state) peer(*setup().peerFlushed, ++i);
    state.SetItemsProcessed(state.iterations());
}

// Ours beside the flushed sink in rounds of 64 records each.
void BM_TraceLine_vs_SpdlogFlushed(benchmark::State& state) {
    checkSameBytes(state);
    int i = 0;
    benchpair::rounds(state, 64, [&] { ours(++i); }, [&] { peer(*setup().peerFlushed, ++i); });
}

BENCHMARK(BM_TraceLineFileHandler)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_TraceLine_vs_SpdlogFlushed)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_SpdlogRotatingFileSink)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_SpdlogRotatingFileSinkFlushed)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
